// What the phone demands of an XPC dictionary from the Mac: exactly these keys in this order, each
// value of its type. A request that differs is refused with an error naming the field, which ends
// that connection.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tools/phone/remote_pairing/mac_checks.hpp"
#include "xpc/format.hpp"

namespace valtric::phone_tool {

using pelorus::remote_pairing::testing::MacMessageRefused;

void expectXpcKeys(const pelorus::xpc::XPCDictionary& dictionary, const std::string& path,
                   std::initializer_list<std::string_view> keys);

// The value under `key`, which must be a T (`type` names it in the refusal).
template <class T>
const T& expectXpc(const pelorus::xpc::XPCDictionary& dictionary, const std::string& path, std::string_view key,
                   const char* type) {
  const std::string field = pelorus::remote_pairing::testing::joined(path, std::string(key));
  const pelorus::xpc::XPCObject* value = dictionary.find(key);
  if (!value) throw MacMessageRefused(field, "is missing");
  const T* typed = value->get<T>();
  if (!typed) throw MacMessageRefused(field, std::string("is not ") + type);
  return *typed;
}

const std::string& expectXpcString(const pelorus::xpc::XPCDictionary& dictionary, const std::string& path,
                                   std::string_view key);
// A string that must be `want`.
void expectXpcText(const pelorus::xpc::XPCDictionary& dictionary, const std::string& path, std::string_view key,
                   std::string_view want);
std::uint64_t expectXpcUnsigned(const pelorus::xpc::XPCDictionary& dictionary, const std::string& path,
                                std::string_view key);
const pelorus::xpc::XPCDictionary& expectXpcDictionary(const pelorus::xpc::XPCDictionary& dictionary,
                                                       const std::string& path, std::string_view key);

}  // namespace valtric::phone_tool
