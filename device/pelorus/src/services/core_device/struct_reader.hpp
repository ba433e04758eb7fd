// Reading a record out of a property-list dictionary, failing as the property-list structure
// readers do: Plist, "invalid type: ..., expected struct Name" or "missing field `key`".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "plist/value.hpp"

namespace pelorus::services::core_device {

class StructReader {
 public:
  // Keys other than the ones asked for are ignored.
  StructReader(const plist::Value& value, const char* name);

  const plist::Value& required(const char* key) const;
  const plist::Value* optional(const char* key) const { return dictionary_->get(key); }

  std::uint32_t u32(const char* key) const { return as_u32(required(key)); }
  std::uint64_t u64(const char* key) const { return as_u64(required(key)); }
  std::string text(const char* key) const { return as_text(required(key)); }
  std::optional<std::string> optional_text(const char* key) const;

  static std::uint32_t as_u32(const plist::Value& value);
  static std::uint64_t as_u64(const plist::Value& value);
  static std::string as_text(const plist::Value& value);
  static Bytes as_data(const plist::Value& value);
  static plist::Date as_date(const plist::Value& value);
  static const plist::Array& as_array(const plist::Value& value);

 private:
  const plist::Dictionary* dictionary_;
};

}  // namespace pelorus::services::core_device
