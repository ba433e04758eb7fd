/*
 * Reads typed fields from a plist dictionary, with every mismatch ending in an exception. The
 * keyed readers look up a value and pass it to the static as_ converters, which can also be used
 * alone on values from elsewhere, such as array elements.
 */
#include "services/core_device/struct_reader.hpp"

#include <limits>

#include "core/pelorus_error.hpp"
#include "plist/structure_texts.hpp"

namespace pelorus::services::core_device {
namespace {

// Since this never returns, callers can dereference their pointer or optional right after the
// check.
[[noreturn]] void refuse(const plist::Value& found, const std::string& expected) {
  throw PelorusError::plist(plist::invalid_type(found, expected));
}

}  // namespace

// Only a pointer into the value is kept, so the value must outlive the reader and any reference
// that required returns.
StructReader::StructReader(const plist::Value& value, const char* name) : dictionary_(value.as_dictionary()) {
  if (!dictionary_) refuse(value, std::string("struct ") + name);
}

const plist::Value& StructReader::required(const char* key) const {
  const plist::Value* value = dictionary_->get(key);
  if (!value) throw PelorusError::plist(plist::missing_field(key));
  return *value;
}

std::optional<std::string> StructReader::optional_text(const char* key) const {
  const plist::Value* value = optional(key);
  if (!value) return std::nullopt;
  return as_text(*value);
}

std::uint32_t StructReader::as_u32(const plist::Value& value) {
  const auto number = value.as_unsigned();
  // The range is checked before the cast, which would otherwise turn 4294967296 into 0.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) refuse(value, "u32");
  return static_cast<std::uint32_t>(*number);
}

std::uint64_t StructReader::as_u64(const plist::Value& value) {
  const auto number = value.as_unsigned();
  if (!number) refuse(value, "u64");
  return *number;
}

std::string StructReader::as_text(const plist::Value& value) {
  if (!value.as_string()) refuse(value, "a string");
  return *value.as_string();
}

Bytes StructReader::as_data(const plist::Value& value) {
  if (!value.as_data()) refuse(value, "a byte array");
  return *value.as_data();
}

plist::Date StructReader::as_date(const plist::Value& value) {
  const auto date = value.as_date();
  if (!date) refuse(value, "a date");
  return *date;
}

// Unlike as_text and as_data, which return copies, this returns a reference into value.
const plist::Array& StructReader::as_array(const plist::Value& value) {
  if (!value.as_array()) refuse(value, "a sequence");
  return *value.as_array();
}

}  // namespace pelorus::services::core_device
