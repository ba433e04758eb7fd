// A decoder's refusal of malformed input is an expected outcome of a fuzz input; any other
// exception escapes and aborts the program, which the fuzzer reports as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "core/bytes.hpp"
#include "core/pelorus_error.hpp"

namespace valtric::fuzz {

template <class Refusal>
bool is_refusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Refusal&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Runs `decode`; PelorusError and the listed types count as refusals.
template <class... Refusals, class Decode>
void decode_or_refuse(Decode&& decode) {
  try {
    decode();
  } catch (const pelorus::PelorusError&) {
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!(is_refusal<Refusals>(error) || ...)) throw;
  }
}

inline pelorus::ByteView input(const std::uint8_t* data, std::size_t size) { return {data, size}; }

}  // namespace valtric::fuzz
