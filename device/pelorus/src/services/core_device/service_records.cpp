/*
 * Each from_value wraps the property-list value in a StructReader and fills the record field by
 * field, so a missing key or a wrong type throws before a record exists.
 */
#include "services/core_device/service_records.hpp"

#include "core/pelorus_error.hpp"
#include "services/core_device/struct_reader.hpp"

namespace pelorus::services::core_device {

AppIcon AppIcon::from_value(const plist::Value& value) {
  const StructReader r(value, "AppIcon");
  // Braced initializers run left to right, so when several keys are bad the error names the first,
  // here "width".
  return {r.u64("width"), r.u64("height"), StructReader::as_data(r.required("data"))};
}

// An absent "name" gives nullopt, but a "name" that is not a string still fails.
LocationScenario LocationScenario::from_value(const plist::Value& value) {
  const StructReader r(value, "LocationScenario");
  return {r.text("identifier"), r.optional_text("name")};
}

SysdiagnoseResponse SysdiagnoseResponse::from_value(const plist::Value& value) {
  const StructReader r(value, "SysdiagnoseResponse");
  return {r.text("preferredFilename"), r.u64("expectedLength")};
}

std::string SysdiagnoseResponse::debug() const {
  return "SysdiagnoseResponse { preferred_filename: " + debug_quote(preferred_filename) +
         ", expected_length: " + std::to_string(expected_length) + " }";
}

}  // namespace pelorus::services::core_device
