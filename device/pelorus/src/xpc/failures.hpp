// How the XPC and HTTP/2 layers raise and log their failures.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.hpp"
#include "core/log.hpp"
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

inline void warn(const std::string& text) { log().warn("{}", text); }

// Builds the text only when debug logging is on.
template <typename F>
void debug_log(F&& make_text) {
  if (log().should_log(spdlog::level::debug)) log().debug("{}", make_text());
}

}  // namespace pelorus::xpc
