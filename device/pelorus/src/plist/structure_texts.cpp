#include "plist/structure_texts.hpp"

namespace pelorus::plist {

std::string_view found_kind(const Value& value) {
  switch (value.type()) {
    case Type::Array:
      return "sequence";
    case Type::Dictionary:
      return "map";
    case Type::Boolean:
      return "boolean";
    case Type::Data:
      return "byte array";
    case Type::Date:
      return "date";
    case Type::Real:
      return "floating point";
    case Type::Integer:
      return "integer";
    case Type::String:
      return "string";
    case Type::Uid:
      return "uid";
  }
  return "value";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + std::string(found_kind(found)) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string unreadable_key(std::string_view expected) {
  return "invalid type: byte array, expected " + std::string(expected);
}

std::string invalid_integer(const Integer& found, std::string_view expected) {
  return "invalid value: integer `" + found.to_string() + "`, expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) text += (i ? ", `" : "`") + std::string(variants[i]) + "`";
  return text;
}

}  // namespace pelorus::plist
