// What the phone demands of each RemotePairing message from the Mac, field by field: the keys of
// each object in their order, each value's type and value. A message that differs is refused
// with an error naming the field, which ends that connection.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.hpp"
#include "core/bytes.hpp"

namespace pelorus::remote_pairing::testing {

using ordered_json = nlohmann::ordered_json;

// A message of the Mac refused; `field` is the dotted path of the first field that differs.
class MacMessageRefused : public std::runtime_error {
 public:
  MacMessageRefused(std::string field, const std::string& why)
      : std::runtime_error("phone: refused the Mac's message: " + field + " " + why), field_(std::move(field)) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

inline std::string joined(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

// `object` is an object holding exactly `keys`, in this order.
inline void expect_keys(const ordered_json& object, const std::string& path, std::initializer_list<const char*> keys) {
  if (!object.is_object()) throw MacMessageRefused(path.empty() ? "message" : path, "is not an object");
  std::vector<std::string> want(keys.begin(), keys.end());
  std::vector<std::string> got;
  for (const auto& item : object.items()) got.push_back(item.key());
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (i >= got.size()) throw MacMessageRefused(joined(path, want[i]), "is missing");
    if (got[i] != want[i])
      throw MacMessageRefused(joined(path, got[i]), object.contains(want[i]) ? "is out of order" : "is not expected");
  }
  if (got.size() > want.size()) throw MacMessageRefused(joined(path, got[want.size()]), "is not expected");
}

// A chain of one-key objects down to the innermost value, e.g. {"request":{"_0":{...}}}.
inline const ordered_json& expect_path(const ordered_json& object, std::string& path,
                                       std::initializer_list<const char*> keys) {
  const ordered_json* at = &object;
  for (const char* key : keys) {
    expect_keys(*at, path, {key});
    path = joined(path, key);
    at = &(*at)[key];
  }
  return *at;
}

inline void expect_true(const ordered_json& value, const std::string& path, bool want) {
  if (!value.is_boolean()) throw MacMessageRefused(path, "is not a boolean");
  if (value.get<bool>() != want) throw MacMessageRefused(path, std::string("is not ") + (want ? "true" : "false"));
}

inline void expect_unsigned(const ordered_json& value, const std::string& path, std::uint64_t want) {
  if (!value.is_number_unsigned()) throw MacMessageRefused(path, "is not an unsigned integer");
  if (value.get<std::uint64_t>() != want)
    throw MacMessageRefused(path, "is " + value.dump() + ", expected " + std::to_string(want));
}

inline void expect_text(const ordered_json& value, const std::string& path, const std::string& want) {
  if (!value.is_string()) throw MacMessageRefused(path, "is not a string");
  if (value.get<std::string>() != want)
    throw MacMessageRefused(path, "is " + value.dump() + ", expected \"" + want + "\"");
}

inline Bytes expect_base64(const ordered_json& value, const std::string& path) {
  if (!value.is_string()) throw MacMessageRefused(path, "is not a string");
  std::optional<Bytes> bytes = base64_decode(value.get<std::string>());
  if (!bytes) throw MacMessageRefused(path, "is not Base64");
  return *bytes;
}

// One TLV8 entry the phone expects: its type and, when not 0, its exact length.
struct ExpectedEntry {
  std::uint8_t type;
  const char* name;
  std::size_t length = 0;
};

// The entries of a TLV8 buffer, fragments of one entry joined, in exactly the expected order.
inline std::vector<Bytes> expect_tlv(ByteView bytes, const std::string& path,
                                     std::initializer_list<ExpectedEntry> want) {
  std::vector<std::pair<std::uint8_t, Bytes>> entries;
  for (std::size_t at = 0; at < bytes.size();) {
    if (at + 2 > bytes.size() || at + 2 + bytes[at + 1] > bytes.size()) throw MacMessageRefused(path, "is cut short");
    const std::uint8_t type = bytes[at];
    const std::size_t n = bytes[at + 1];
    // A 255-byte fragment continues in the next entry of the same type.
    const bool continues = !entries.empty() && entries.back().first == type &&
                           entries.back().second.size() % 255 == 0 && !entries.back().second.empty();
    if (continues)
      entries.back().second.insert(entries.back().second.end(), bytes.begin() + at + 2, bytes.begin() + at + 2 + n);
    else
      entries.push_back({type, Bytes(bytes.begin() + at + 2, bytes.begin() + at + 2 + n)});
    at += 2 + n;
  }
  std::vector<Bytes> out;
  std::size_t i = 0;
  for (const ExpectedEntry& e : want) {
    const std::string field = path + "." + e.name;
    if (i >= entries.size()) throw MacMessageRefused(field, "is missing");
    if (entries[i].first != e.type)
      throw MacMessageRefused(path + ".entry" + std::to_string(i),
                              "has type " + std::to_string(entries[i].first) + ", expected " + e.name);
    if (e.length && entries[i].second.size() != e.length)
      throw MacMessageRefused(
          field, "is " + std::to_string(entries[i].second.size()) + " bytes, expected " + std::to_string(e.length));
    out.push_back(std::move(entries[i].second));
    ++i;
  }
  if (i < entries.size())
    throw MacMessageRefused(path + ".entry" + std::to_string(i),
                            "of type " + std::to_string(entries[i].first) + " is not expected");
  return out;
}

}  // namespace pelorus::remote_pairing::testing
