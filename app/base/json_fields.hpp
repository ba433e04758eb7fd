// Reading the fields of JSON objects. The plain readers take a field only when it has the expected
// type and answer none otherwise (messages of peers, replies of programs); the stored-record readers
// read a record as strictly as it is written, each field of its own type, null counting as absent,
// and throw nlohmann::json's own errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace valtric::base {

// The field `key` of `object` when `object` is an object and the field a string.
std::optional<std::string> textField(const nlohmann::json& object, const char* key);
// ... a finite number.
std::optional<double> numberField(const nlohmann::json& object, const char* key);
// ... an unsigned whole number.
std::optional<std::uint64_t> unsignedField(const nlohmann::json& object, const char* key);
// ... a boolean.
std::optional<bool> flagField(const nlohmann::json& object, const char* key);

// The member `key` of the stored record `object`, which must be an object; null when absent or null.
const nlohmann::json* storedMember(const nlohmann::json& object, const char* key);

// A string or boolean member of a stored record, none when absent; another type throws.
template <class T>
std::optional<T> storedOptional(const nlohmann::json& object, const char* key) {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool>);
  const nlohmann::json* value = storedMember(object, key);
  if (value == nullptr) return std::nullopt;
  if (!(std::is_same_v<T, std::string> ? value->is_string() : value->is_boolean()))
    throw nlohmann::json::type_error::create(302, std::string("wrong type of ") + key, value);
  return value->get<T>();
}

// The same member, which must be there.
template <class T>
T storedRequired(const nlohmann::json& object, const char* key) {
  auto value = storedOptional<T>(object, key);
  if (!value) throw nlohmann::json::out_of_range::create(403, std::string("missing ") + key, &object);
  return *value;
}

// A member of a stored record that must be a whole number from 0 to 65535.
std::uint16_t storedPort(const nlohmann::json& object, const char* key);

}  // namespace valtric::base
