// Reading property lists of any encoding, and writing XML and binary ones.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.hpp"
#include "plist/value.hpp"

namespace pelorus::plist {

// Nesting deeper than this is refused by the reader.
inline constexpr std::size_t kMaxDepth = 256;
// A read list may hold at most this many values, a binary one with its shared objects counted
// each time they are used.
inline constexpr std::uint64_t kMaxValues = 1u << 20;

// Reads an XML or binary property list. Throws Error on anything malformed, including an empty
// input, nesting beyond kMaxDepth and a binary list whose shared objects would expand without bound.
Value from_bytes(ByteView data);
// from_bytes whose top value must be a dictionary (Error otherwise).
Dictionary dictionary_from_bytes(ByteView data);

// The XML form: Apple's header, one tab of indentation per nesting level, keys in insertion order,
// a final newline. Throws InvalidUtf8 for a string or key that is not UTF-8, Error for characters
// XML cannot carry.
std::string to_xml(const Value& value);
std::string to_xml(const Dictionary& dictionary);
// The binary form ("bplist00"), objects written once each in depth-first order, no sharing.
Bytes to_binary(const Value& value);

}  // namespace pelorus::plist
