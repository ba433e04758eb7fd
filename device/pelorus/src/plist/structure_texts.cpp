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

}  // namespace pelorus::plist
