// Value conversions used when building request dictionaries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/bytes.hpp"
#include "xpc/format.hpp"

namespace pelorus::xpc {

inline XPCObject to_xpc_value(std::string_view text) { return std::string(text); }
inline XPCObject to_xpc_value(ByteView bytes) { return XPCData{{bytes.begin(), bytes.end()}}; }
inline XPCObject to_xpc_value(const Bytes& bytes) { return to_xpc_value(ByteView(bytes)); }
inline XPCObject to_xpc_value(const Uuid& id) { return XPCUuid(id); }
inline XPCObject to_xpc_value(std::int64_t value) { return value; }

// Types with a copying conversion to an XPC value.
template <typename T>
concept XpcConvertible = requires(const T& v) {
  { to_xpc_value(v) } -> std::same_as<XPCObject>;
};

// A list becomes an array of its converted elements, in order (a byte vector is data, above).
template <XpcConvertible T>
requires(!std::is_same_v<T, std::uint8_t>) XPCObject to_xpc_value(const std::vector<T>& list) {
  XPCArray array;
  array.reserve(list.size());
  for (const T& element : list) array.push_back(to_xpc_value(element));
  return array;
}

inline XPCObject xpc_to_value(XPCObject value) { return value; }
inline XPCObject xpc_to_value(std::uint64_t value) { return value; }
inline XPCObject xpc_to_value(std::string_view text) { return std::string(text); }
inline XPCObject xpc_to_value(const char* text) { return std::string(text); }

}  // namespace pelorus::xpc
