// Reading the stored records' JSON as strictly as they are written: each
// field of its own JSON type, numbers in range, null counting as absent.
// Failures are nlohmann::json's own errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace valtric::phone::record {

// The member `key` of `object`, which must be an object.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw nlohmann::json::type_error::create(302, "a record must be an object", &object);
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

template <class T>
bool holds(const nlohmann::json& value) {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool>);
  if constexpr (std::is_same_v<T, std::string>)
    return value.is_string();
  else
    return value.is_boolean();
}

template <class T>
std::optional<T> optional(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!holds<T>(*value)) throw nlohmann::json::type_error::create(302, std::string("wrong type of ") + key, value);
  return value->get<T>();
}

template <class T>
T required(const nlohmann::json& object, const char* key) {
  auto value = optional<T>(object, key);
  if (!value) throw nlohmann::json::out_of_range::create(403, std::string("missing ") + key, &object);
  return *value;
}

// A whole number from 0 to 65535.
inline std::uint16_t port(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) throw nlohmann::json::out_of_range::create(403, std::string("missing ") + key, &object);
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 65535)
    throw nlohmann::json::type_error::create(302, std::string("not a port: ") + key, value);
  return static_cast<std::uint16_t>(value->get<std::uint64_t>());
}

}  // namespace valtric::phone::record
