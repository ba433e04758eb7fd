// OPACK: Apple's compact binary object encoding, to and from property-list
// values. Integers and lengths are little-endian, reals big-endian.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "plist/value.hpp"

namespace pelorus::remote_pairing::opack {

// A malformed OPACK payload; what() is the description callers embed in
// their own messages.
class OpackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Containers nested deeper than this are refused.
inline constexpr std::size_t kMaxDepth = 64;

// Decodes exactly one value covering all of `bytes`; throws OpackError.
plist::Value opack_to_plist(std::span<const std::uint8_t> bytes);

// Encodes one value; never writes back-references. Negative integers, dates
// and UIDs have no OPACK form here and throw PelorusError (InvalidArgument).
std::vector<std::uint8_t> plist_to_opack(const plist::Value& value);

}  // namespace pelorus::remote_pairing::opack
