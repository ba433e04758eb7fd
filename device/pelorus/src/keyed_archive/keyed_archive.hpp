// Keyed archives (the NSKeyedArchiver format) of property-list values, as binary property lists.
#pragma once

#include <cstddef>

#include "core/bytes.hpp"
#include "keyed_archive/keyed_archive_error.hpp"
#include "plist/value.hpp"

namespace pelorus::keyed_archive {

// Object references followed deeper than this are refused.
inline constexpr std::size_t kMaxDepth = 64;
// Decoding that would produce more values than this is refused (shared references can
// otherwise expand a small archive without bound).
inline constexpr std::size_t kMaxValues = 1 << 20;
// Decoding that would copy more than this many bytes (text, data and the values holding them) is
// refused: a large leaf shared many times would otherwise cost far more memory than the archive.
inline constexpr std::size_t kMaxBytes = 128 * 1024 * 1024;

// Arrays become NSArray, dictionaries NSDictionary, dates NSDate; strings, numbers, booleans
// and data are stored inline. A UID, or nesting deeper than kMaxDepth, throws KeyedArchiveError.
Bytes archive(const plist::Value& value);

// The value at the archive's root. NSArray, NSSet and NSOrderedSet (and their mutable forms)
// become arrays, NSDictionary a dictionary with text keys, NSString, NSData and NSDate their plain
// values; members that are nil are left out. An object of any other class becomes a dictionary of
// its members with its class name under "$classname". Throws KeyedArchiveError on anything malformed.
plist::Value unarchive(ByteView bytes);

}  // namespace pelorus::keyed_archive
