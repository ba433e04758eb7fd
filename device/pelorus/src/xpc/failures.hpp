// How the XPC codec raises its failures.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.hpp"
#include "xpc/errors.hpp"

namespace pelorus::xpc {

[[noreturn]] inline void raise(XpcError error) { throw to_pelorus_error(std::move(error)); }

[[noreturn]] inline void raise_not_enough_bytes(std::size_t got, std::size_t expected) {
  throw PelorusError::not_enough_bytes(got, expected);
}

// A message body that is not complete yet.
[[noreturn]] inline void raise_size_mismatch() { throw PelorusError::cd_tunnel(CdTunnelError::SizeMismatch); }

// An object cut off by the end of its input.
[[noreturn]] inline void raise_end_of_input() { throw PelorusError::socket(unexpected_eof()); }

[[noreturn]] inline void raise_unexpected_response(std::string text) {
  throw PelorusError::unexpected_response(std::move(text));
}

}  // namespace pelorus::xpc
