/*
 * Holds the Mac's messages to an exact shape and throws MacMessageRefused at the first difference.
 * Callers pass the dotted path down to where they stand, and it becomes the field named in the
 * error. Shape is checked before values are read, so indexing a key afterwards finds it present.
 */
#include "tools/phone/remote_pairing/mac_checks.hpp"

#include <optional>
#include <utility>

#include "core/base64.hpp"

namespace tools::phone::remote_pairing {

using pelorus::base64_decode;
using pelorus::Bytes;
using pelorus::ByteView;

std::string joined(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// Compares by position; ordered_json keeps the keys as they were sent. Wanting a, b and getting b,
// a reports b as out of order, because a is there but later; getting x, b reports x as not
// expected.
void expect_keys(const ordered_json& object, const std::string& path, std::initializer_list<const char*> keys) {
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

// Extends `path` at each step, so it names the returned value afterwards and the caller can build
// on it. The reference points into `object`, which must outlive it.
const ordered_json& expect_path(const ordered_json& object, std::string& path,
                                std::initializer_list<const char*> keys) {
  const ordered_json* at = &object;
  for (const char* key : keys) {
    expect_keys(*at, path, {key});
    path = joined(path, key);
    at = &(*at)[key];
  }
  return *at;
}

void expect_true(const ordered_json& value, const std::string& path, bool want) {
  if (!value.is_boolean()) throw MacMessageRefused(path, "is not a boolean");
  if (value.get<bool>() != want) throw MacMessageRefused(path, std::string("is not ") + (want ? "true" : "false"));
}

void expect_unsigned(const ordered_json& value, const std::string& path, std::uint64_t want) {
  // The parser marks non-negative integers as unsigned, so -1 and 1.0 are refused here, whatever
  // number is wanted.
  if (!value.is_number_unsigned()) throw MacMessageRefused(path, "is not an unsigned integer");
  if (value.get<std::uint64_t>() != want)
    throw MacMessageRefused(path, "is " + value.dump() + ", expected " + std::to_string(want));
}

void expect_text(const ordered_json& value, const std::string& path, const std::string& want) {
  if (!value.is_string()) throw MacMessageRefused(path, "is not a string");
  if (value.get<std::string>() != want)
    throw MacMessageRefused(path, "is " + value.dump() + ", expected \"" + want + "\"");
}

Bytes expect_base64(const ordered_json& value, const std::string& path) {
  if (!value.is_string()) throw MacMessageRefused(path, "is not a string");
  std::optional<Bytes> bytes = base64_decode(value.get<std::string>());
  if (!bytes) throw MacMessageRefused(path, "is not Base64");
  return *bytes;
}

// Works in two passes: first the buffer is cut into entries and fragments are joined, then the
// entries are matched one by one with the expected list.
std::vector<Bytes> expect_tlv(ByteView bytes, const std::string& path, std::initializer_list<ExpectedEntry> want) {
  std::vector<std::pair<std::uint8_t, Bytes>> entries;
  for (std::size_t at = 0; at < bytes.size();) {
    // The first test makes sure that the length byte exists before the second reads it.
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
    // An expected length of 0 accepts any length, including an empty value.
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

}  // namespace tools::phone::remote_pairing
