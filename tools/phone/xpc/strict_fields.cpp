/*
 * Checks dictionaries field by field and throws Refused at the first difference, naming the field
 * by its dotted path. Callers normally settle the keys with expect_keys or expect_plist_keys and
 * then read values through the typed readers, which share the member template for XPC
 * dictionaries. The `at` argument is the path of the enclosing dictionary, empty at the root.
 */
#include "tools/phone/xpc/strict_fields.hpp"

#include "core/uuid.hpp"

namespace tools::phone::xpc {

namespace plist = pelorus::plist;
using pelorus::Uuid;
using pelorus::xpc::XPCArray;
using pelorus::xpc::XPCData;
using pelorus::xpc::XPCDictionary;

// "CoreDevice.input" and "options" give "CoreDevice.input.options"; an empty `at` gives the key
// alone, without a leading dot.
std::string field_path(const std::string& at, std::string_view key) {
  return at.empty() ? std::string(key) : at + "." + std::string(key);
}

// Walks both lists in step and stops at the first mismatch. With A, B, C wanted, a dictionary of
// A, C is refused for B as missing, and A, C, B for B as out of order. An unknown key in the
// middle is reported through the wanted key it displaces; only one at the end is named itself.
void expect_keys(const XPCDictionary& d, std::initializer_list<std::string_view> keys, const std::string& at) {
  std::size_t i = 0;
  for (const std::string_view key : keys) {
    if (i >= d.size()) throw Refused(field_path(at, key), "missing");
    const std::string& found = d.entries()[i].first;
    if (found != key) {
      if (d.find(key)) throw Refused(field_path(at, key), "out of order (\"" + found + "\" stands in its place)");
      throw Refused(field_path(at, key), "missing (\"" + found + "\" stands in its place)");
    }
    ++i;
  }
  if (i < d.size()) throw Refused(field_path(at, d.entries()[i].first), "not expected");
}

// The reference points into `d`, which must outlive it. The same holds for the other readers here
// that return references.
const std::string& text_member(const XPCDictionary& d, std::string_view key, const std::string& at) {
  return member<std::string>(d, key, at, "a string");
}
const XPCDictionary& dictionary_member(const XPCDictionary& d, std::string_view key, const std::string& at) {
  return member<XPCDictionary>(d, key, at, "a dictionary");
}
const XPCArray& array_member(const XPCDictionary& d, std::string_view key, const std::string& at) {
  return member<XPCArray>(d, key, at, "an array");
}
bool bool_member(const XPCDictionary& d, std::string_view key, const std::string& at) {
  return member<bool>(d, key, at, "a boolean");
}
std::int64_t signed_member(const XPCDictionary& d, std::string_view key, const std::string& at) {
  return member<std::int64_t>(d, key, at, "a signed 64-bit integer");
}
std::uint64_t unsigned_member(const XPCDictionary& d, std::string_view key, const std::string& at) {
  return member<std::uint64_t>(d, key, at, "an unsigned 64-bit integer");
}
const XPCData& data_member(const XPCDictionary& d, std::string_view key, const std::string& at) {
  return member<XPCData>(d, key, at, "data");
}

const std::string& text_is(const XPCDictionary& d, std::string_view key, const std::string& at,
                           std::string_view wanted) {
  // A missing key or a wrong type is refused here, before the text is compared.
  const std::string& found = text_member(d, key, at);
  if (found != wanted) throw Refused(field_path(at, key), "not \"" + std::string(wanted) + "\"");
  return found;
}

void expect_uuid_text(const std::string& text, const std::string& field) {
  const auto parsed = Uuid::parse(text);
  // Formatting the parsed value again and comparing catches spellings the parser may accept but
  // the Mac does not write, such as upper-case digits. It also fixes the length, so the two
  // indexes below are within the text.
  if (!parsed || parsed->to_string() != text) throw Refused(field, "not a lower-case hyphenated UUID");
  // In "0a0b0c0d-0000-4000-8000-000000000001", position 14 is the 4 that opens the third group and
  // position 19 the 8 that opens the fourth. Upper-case A and B need no test after the comparison
  // above.
  const char version = text[14];
  const char variant = text[19];
  if (version != '4' || (variant != '8' && variant != '9' && variant != 'a' && variant != 'b'))
    throw Refused(field, "not a random (version 4) UUID");
}

// Follows the dictionary's own iteration order. Unlike expect_keys, it does not tell a missing key
// from a misplaced one unless the dictionary has run out.
void expect_plist_keys(const plist::Dictionary& d, std::initializer_list<std::string_view> keys,
                       const std::string& at) {
  auto entry = d.begin();
  for (const std::string_view key : keys) {
    if (entry == d.end()) throw Refused(field_path(at, key), "missing");
    if (entry->first != key) throw Refused(field_path(at, key), "not in its place");
    ++entry;
  }
  if (entry != d.end()) throw Refused(field_path(at, entry->first), "not expected");
}

const std::string& plist_text(const plist::Dictionary& d, std::string_view key, const std::string& at) {
  const std::string* text = d.get_string(key);
  // A null from get_string leads to this one refusal, so the message does not say whether the key
  // was there.
  if (!text) throw Refused(field_path(at, key), "not a string");
  return *text;
}

}  // namespace tools::phone::xpc
