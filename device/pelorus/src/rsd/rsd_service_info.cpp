// The RSD service record from its structured form.
#include <limits>

#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "plist/structure_texts.hpp"
#include "rsd/rsd_handshake.hpp"

namespace pelorus::rsd {
namespace {

[[noreturn]] void refuse(std::string text) { throw PelorusError::plist(std::move(text)); }

const plist::Value& required(const plist::Dictionary& fields, const char* name) {
  const plist::Value* value = fields.get(name);
  if (!value) refuse(plist::missing_field(name));
  return *value;
}

std::string text_of(const plist::Value& value) {
  if (const std::string* text = value.as_string()) return *text;
  refuse(plist::invalid_type(value, "a string"));
}

}  // namespace

RsdServiceInfo RsdServiceInfo::from_structure(const plist::Value& value) {
  const plist::Dictionary* fields = value.as_dictionary();
  if (!fields) refuse(plist::invalid_type(value, "struct RsdService"));
  for (const auto& [key, field] : *fields)
    if (!valid_utf8(key)) refuse(plist::unreadable_key("field identifier"));
  RsdServiceInfo info;
  info.entitlement = text_of(required(*fields, "entitlement"));
  const plist::Value& port = required(*fields, "port");
  const plist::Integer* number = port.as_integer();
  if (!number) refuse(plist::invalid_type(port, "u16"));
  const auto unsigned_port = number->as_unsigned();
  if (!unsigned_port || *unsigned_port > std::numeric_limits<std::uint16_t>::max())
    refuse(plist::invalid_integer(*number, "u16"));
  info.port = static_cast<std::uint16_t>(*unsigned_port);
  const plist::Value& remote_xpc = required(*fields, "uses_remote_xpc");
  if (!remote_xpc.as_boolean()) refuse(plist::invalid_type(remote_xpc, "a boolean"));
  info.uses_remote_xpc = *remote_xpc.as_boolean();
  if (const plist::Value* features = fields->get("features")) {
    const plist::Array* items = features->as_array();
    if (!items) refuse(plist::invalid_type(*features, "a sequence"));
    info.features.emplace();
    for (const plist::Value& item : *items) info.features->push_back(text_of(item));
  }
  if (const plist::Value* version = fields->get("service_version")) {
    const plist::Integer* integer = version->as_integer();
    if (!integer) refuse(plist::invalid_type(*version, "i64"));
    if (!integer->as_signed()) refuse(plist::invalid_integer(*integer, "i64"));
    info.service_version = *integer->as_signed();
  }
  return info;
}

}  // namespace pelorus::rsd
