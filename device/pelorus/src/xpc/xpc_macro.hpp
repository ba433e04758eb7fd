// Value conversions used when building request dictionaries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "xpc/format.hpp"

namespace pelorus::xpc {

inline XPCObject to_xpc_value(std::string_view text) { return std::string(text); }
inline XPCObject to_xpc_value(ByteView bytes) { return XPCData{{bytes.begin(), bytes.end()}}; }

// Types with a copying conversion to an XPC value.
template <typename T>
concept XpcConvertible = requires(const T& v) {
  { to_xpc_value(v) } -> std::same_as<XPCObject>;
};

inline XPCObject xpc_to_value(XPCObject value) { return value; }
inline XPCObject xpc_to_value(std::uint64_t value) { return value; }
inline XPCObject xpc_to_value(std::string_view text) { return std::string(text); }
inline XPCObject xpc_to_value(const char* text) { return std::string(text); }

}  // namespace pelorus::xpc
