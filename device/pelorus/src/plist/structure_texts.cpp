#include "plist/structure_texts.hpp"

#include "core/pelorus_error.hpp"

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

void refuse_type(const Value& found, std::string_view expected) {
  throw PelorusError::plist(invalid_type(found, expected));
}

const Value& required_field(const Dictionary& fields, std::string_view key) {
  const Value* value = fields.get(key);
  if (!value) throw PelorusError::plist(missing_field(key));
  return *value;
}

std::string text_of(const Value& value) {
  if (const std::string* text = value.as_string()) return *text;
  refuse_type(value, "a string");
}

std::int64_t signed_of(const Value& value, std::string_view expected) {
  const Integer* integer = value.as_integer();
  if (!integer) refuse_type(value, expected);
  if (const auto number = integer->as_signed()) return *number;
  throw PelorusError::plist(invalid_integer(*integer, expected));
}

std::uint64_t unsigned_of(const Value& value, std::string_view expected) {
  const Integer* integer = value.as_integer();
  if (!integer) refuse_type(value, expected);
  if (const auto number = integer->as_unsigned()) return *number;
  throw PelorusError::plist(invalid_integer(*integer, expected));
}

}  // namespace pelorus::plist
