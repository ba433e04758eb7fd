// XPC values from their structured form: every kind tagged by its name, as a property list.
#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "plist/structure_texts.hpp"
#include "xpc/format.hpp"

namespace pelorus::xpc {
namespace {

constexpr std::array<std::string_view, 12> kKinds = {"Null",   "Bool", "Dictionary", "Array", "Double", "Int64",
                                                     "UInt64", "Date", "String",     "Data",  "Uuid",   "FileTransfer"};
constexpr std::array<std::string_view, 2> kTransferFields = {"msg_id", "data"};

[[noreturn]] void refuse(std::string text) { throw PelorusError::plist(std::move(text)); }

const std::string& identifier(const std::string& key, std::string_view expected) {
  if (!valid_utf8(key)) refuse(plist::unreadable_key(expected));
  return key;
}

XPCObject structured(const plist::Value& value, std::size_t depth);

XPCObject file_transfer(const plist::Value& content, std::size_t depth) {
  const plist::Dictionary* fields = content.as_dictionary();
  if (!fields) plist::refuse_type(content, "struct variant XPCObject::FileTransfer");
  std::optional<std::uint64_t> msg_id;
  std::optional<XPCObject> data;
  for (const auto& [key, field] : *fields) {
    const std::string& name = identifier(key, "field identifier");
    if (name == kTransferFields[0]) msg_id = plist::unsigned_of(field, "u64");
    if (name == kTransferFields[1]) data = structured(field, depth + 1);
  }
  if (!msg_id) refuse(plist::missing_field(kTransferFields[0]));
  if (!data) refuse(plist::missing_field(kTransferFields[1]));
  return XPCFileTransfer(*msg_id, std::move(*data));
}

XPCObject tagged(std::string_view kind, const plist::Value& content, std::size_t depth) {
  if (kind == "Bool") {
    if (const auto value = content.as_boolean()) return *value;
    plist::refuse_type(content, "a boolean");
  }
  if (kind == "Dictionary") {
    const plist::Dictionary* members = content.as_dictionary();
    if (!members) plist::refuse_type(content, "a map");
    XPCDictionary out;
    for (const auto& [key, member] : *members) out.insert(identifier(key, "a string"), structured(member, depth + 1));
    return out;
  }
  if (kind == "Array") {
    const plist::Array* items = content.as_array();
    if (!items) plist::refuse_type(content, "a sequence");
    XPCArray out;
    out.reserve(items->size());
    for (const plist::Value& item : *items) out.push_back(structured(item, depth + 1));
    return out;
  }
  if (kind == "Double") {
    if (const auto real = content.as_real()) return *real;
    if (const plist::Integer* integer = content.as_integer()) {
      if (const auto v = integer->as_signed()) return static_cast<double>(*v);
      return static_cast<double>(*integer->as_unsigned());
    }
    plist::refuse_type(content, "f64");
  }
  if (kind == "Int64") return plist::signed_of(content, "i64");
  if (kind == "UInt64") return plist::unsigned_of(content, "u64");
  if (kind == "Date") {
    const auto date = content.as_date();
    if (!date) plist::refuse_type(content, "a date");
    const auto since = std::chrono::duration<double>(date->unix_seconds());
    return XPCDate(std::chrono::duration_cast<std::chrono::nanoseconds>(since));
  }
  if (kind == "String") return plist::text_of(content);
  if (kind == "Data") {
    if (const Bytes* data = content.as_data()) return XPCData{*data};
    plist::refuse_type(content, "a byte array");
  }
  if (kind == "Uuid") {
    if (const std::string* text = content.as_string())
      if (const auto uuid = Uuid::parse(*text)) return *uuid;
    if (const Bytes* data = content.as_data(); data && data->size() == 16) {
      Uuid::Octets octets;
      std::copy(data->begin(), data->end(), octets.begin());
      return Uuid(octets);
    }
    plist::refuse_type(content, "a UUID");
  }
  if (kind == "FileTransfer") return file_transfer(content, depth);
  plist::refuse_type(content, "unit variant XPCObject::Null");
}

XPCObject structured(const plist::Value& value, std::size_t depth) {
  if (depth >= kMaxNestingDepth) refuse("the structure nests deeper than " + std::to_string(kMaxNestingDepth));
  const auto known = [](std::string_view kind) {
    return std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end();
  };
  // A text names the one kind without content.
  if (const std::string* text = value.as_string()) {
    if (*text == kKinds[0]) return XPCNull{};
    if (known(*text)) refuse("invalid type: unit variant, expected newtype variant");
    refuse(plist::unknown_variant(identifier(*text, "variant identifier"), kKinds));
  }
  const plist::Dictionary* tag = value.as_dictionary();
  if (!tag) plist::refuse_type(value, "enum XPCObject");
  if (tag->size() != 1) refuse(plist::invalid_length(tag->size(), "enum XPCObject"));
  const auto& [key, content] = *tag->begin();
  const std::string& kind = identifier(key, "variant identifier");
  if (!known(kind)) refuse(plist::unknown_variant(kind, kKinds));
  return tagged(kind, content, depth);
}

}  // namespace

XPCObject XPCObject::from_structure(const plist::Value& value) { return structured(value, 0); }

}  // namespace pelorus::xpc
