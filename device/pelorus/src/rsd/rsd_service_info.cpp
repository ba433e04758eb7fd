// The RSD service record from its structured form.
#include <limits>

#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "plist/structure_texts.hpp"
#include "rsd/rsd_handshake.hpp"

namespace pelorus::rsd {
namespace {

[[noreturn]] void refuse(std::string text) { throw PelorusError::plist(std::move(text)); }

}  // namespace

RsdServiceInfo RsdServiceInfo::from_structure(const plist::Value& value) {
  const plist::Dictionary* fields = value.as_dictionary();
  if (!fields) plist::refuse_type(value, "struct RsdService");
  for (const auto& [key, field] : *fields)
    if (!valid_utf8(key)) refuse(plist::unreadable_key("field identifier"));
  RsdServiceInfo info;
  info.entitlement = plist::text_of(plist::required_field(*fields, "entitlement"));
  const plist::Value& port = plist::required_field(*fields, "port");
  const std::uint64_t number = plist::unsigned_of(port, "u16");
  if (number > std::numeric_limits<std::uint16_t>::max()) refuse(plist::invalid_integer(*port.as_integer(), "u16"));
  info.port = static_cast<std::uint16_t>(number);
  const plist::Value& remote_xpc = plist::required_field(*fields, "uses_remote_xpc");
  if (!remote_xpc.as_boolean()) plist::refuse_type(remote_xpc, "a boolean");
  info.uses_remote_xpc = *remote_xpc.as_boolean();
  if (const plist::Value* features = fields->get("features")) {
    const plist::Array* items = features->as_array();
    if (!items) plist::refuse_type(*features, "a sequence");
    info.features.emplace();
    for (const plist::Value& item : *items) info.features->push_back(plist::text_of(item));
  }
  if (const plist::Value* version = fields->get("service_version"))
    info.service_version = plist::signed_of(*version, "i64");
  return info;
}

}  // namespace pelorus::rsd
