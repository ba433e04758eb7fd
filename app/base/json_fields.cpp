/*
 * Looks up one member of a JSON object and hands it out in one of two manners. The plain readers
 * share one lookup that takes a type test, and a failed test becomes an empty optional, so an
 * absent field and one of another type look the same to the caller. The stored-record readers
 * throw for a wrong type instead, and storedPort builds on storedMember, which folds null into
 * absence.
 */
#include "base/json_fields.hpp"

#include <cmath>

namespace valtric::base {

namespace {

// The field `key` of `object` when `object` is an object and `has` holds for the field.
template <class Has>
const nlohmann::json* field(const nlohmann::json& object, const char* key, Has has) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer leads into `object` itself, so it holds only while that object lives unchanged.
  return it != object.end() && has(*it) ? &*it : nullptr;
}

}  // namespace

std::optional<std::string> textField(const nlohmann::json& object, const char* key) {
  const auto* v = field(object, key, [](const nlohmann::json& f) { return f.is_string(); });
  return v ? std::optional(v->get<std::string>()) : std::nullopt;
}

std::optional<double> numberField(const nlohmann::json& object, const char* key) {
  // The type is tested before get<double>, which throws on a string or null.
  const auto* v =
      field(object, key, [](const nlohmann::json& f) { return f.is_number() && std::isfinite(f.get<double>()); });
  return v ? std::optional(v->get<double>()) : std::nullopt;
}

std::optional<std::uint64_t> unsignedField(const nlohmann::json& object, const char* key) {
  // A parsed 7 passes; -7 is stored as signed and 7.0 as floating point, so both give none.
  const auto* v = field(object, key, [](const nlohmann::json& f) { return f.is_number_unsigned(); });
  return v ? std::optional(v->get<std::uint64_t>()) : std::nullopt;
}

std::optional<bool> flagField(const nlohmann::json& object, const char* key) {
  const auto* v = field(object, key, [](const nlohmann::json& f) { return f.is_boolean(); });
  return v ? std::optional(v->get<bool>()) : std::nullopt;
}

const nlohmann::json* storedMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw nlohmann::json::type_error::create(302, "a record must be an object", &object);
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::uint16_t storedPort(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = storedMember(object, key);
  if (value == nullptr) throw nlohmann::json::out_of_range::create(403, std::string("missing ") + key, &object);
  // The range is checked at 64 bits, before the cast, which would turn 65536 into 0.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 65535)
    throw nlohmann::json::type_error::create(302, std::string("not a port: ") + key, value);
  return static_cast<std::uint16_t>(value->get<std::uint64_t>());
}

}  // namespace valtric::base
