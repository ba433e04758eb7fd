// A lenient reader of the keyed archives the remote server's instrument channels reply with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.hpp"
#include "plist/value.hpp"

namespace pelorus::services::dvt {

// A UID that leads to another UID more often than this loops.
inline constexpr std::size_t kMaxUidChain = 1024;
// Archived objects nested deeper than this are refused: an object may contain itself.
inline constexpr std::size_t kMaxArchiveDepth = 64;
// Decoding that would produce more values than this is refused: shared objects may expand without bound.
inline constexpr std::size_t kMaxArchiveValues = 1 << 16;
// Decoding that would copy more bytes than this (the values and the text and data they hold) is
// refused: a large object shared many times would otherwise cost far more than the archive.
inline constexpr std::size_t kMaxArchiveBytes = 16 * 1024 * 1024;

// The archive's root object, resolved through "$top"."root". Failures are UnexpectedResponse.
plist::Value decode_nka_int_keys(ByteView bytes);
// Object `index` of "$objects", resolved recursively: NS dictionaries become dictionaries with text
// keys, NS arrays and sets arrays, "$null" an empty dictionary, any other object itself.
plist::Value decode_nka_object(const plist::Array& objects, std::uint64_t index);

}  // namespace pelorus::services::dvt
