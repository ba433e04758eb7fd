// Strict reading of what the Mac sends, as a real phone reads it: every key in its place, every
// value of its type. What differs is refused with the path of the first field that differs
// ("CoreDevice.input.options.terminateExisting"), which the service logs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "plist/value.hpp"
#include "xpc/format.hpp"

namespace tools::phone::xpc {

class Refused : public std::runtime_error {
 public:
  Refused(const std::string& field, const std::string& why)
      : std::runtime_error("field " + field + ": " + why), field_(field) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

std::string field_path(const std::string& at, std::string_view key);

// The dictionary holds exactly `keys`, in this order.
void expect_keys(const pelorus::xpc::XPCDictionary& d, std::initializer_list<std::string_view> keys,
                 const std::string& at);

// The member `key` of `d`, of type T; `type` names T in the refusal.
template <class T>
const T& member(const pelorus::xpc::XPCDictionary& d, std::string_view key, const std::string& at, const char* type) {
  const pelorus::xpc::XPCObject* value = d.find(key);
  if (!value) throw Refused(field_path(at, key), "missing");
  const T* typed = value->get<T>();
  if (!typed) throw Refused(field_path(at, key), std::string("not ") + type);
  return *typed;
}

const std::string& text_member(const pelorus::xpc::XPCDictionary& d, std::string_view key, const std::string& at);
const pelorus::xpc::XPCDictionary& dictionary_member(const pelorus::xpc::XPCDictionary& d, std::string_view key,
                                                     const std::string& at);
const pelorus::xpc::XPCArray& array_member(const pelorus::xpc::XPCDictionary& d, std::string_view key,
                                           const std::string& at);
bool bool_member(const pelorus::xpc::XPCDictionary& d, std::string_view key, const std::string& at);
std::int64_t signed_member(const pelorus::xpc::XPCDictionary& d, std::string_view key, const std::string& at);
std::uint64_t unsigned_member(const pelorus::xpc::XPCDictionary& d, std::string_view key, const std::string& at);
const pelorus::xpc::XPCData& data_member(const pelorus::xpc::XPCDictionary& d, std::string_view key,
                                         const std::string& at);

template <class T>
void expect_value(const T& found, const T& wanted, const std::string& field, const std::string& shown) {
  if (!(found == wanted)) throw Refused(field, "not " + shown);
}

// The member `key` of `d`, a string that must be `wanted`.
const std::string& text_is(const pelorus::xpc::XPCDictionary& d, std::string_view key, const std::string& at,
                           std::string_view wanted);

// A fresh random identifier as the Mac writes one: version 4, lower-case, hyphenated.
void expect_uuid_text(const std::string& text, const std::string& field);

// The same for property lists (lockdown-style frames, DTX arguments).
void expect_plist_keys(const pelorus::plist::Dictionary& d, std::initializer_list<std::string_view> keys,
                       const std::string& at);

const std::string& plist_text(const pelorus::plist::Dictionary& d, std::string_view key, const std::string& at);

}  // namespace tools::phone::xpc
