/*
 * Turns the exception that ended an exchange into words, along one route for the time before a
 * code was shown and another for the time after. The two public functions rethrow the stored
 * exception to learn its type, then pass a `PelorusError` to the overload of the same name above.
 * Any other type becomes the general unexpected text.
 */
#include "pairing/pairing_failures.hpp"

#include "core/pelorus_error.hpp"
#include "frame/replies.hpp"
#include "remote_pairing/remote_pairing_error.hpp"

namespace brindle_device::pairing {

using namespace frame;

namespace {

using pelorus::PelorusError;
using pelorus::remote_pairing::RemotePairingError;

// Searching backwards from position 0 can only match at the very start.
bool begins(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

// Nothing for other kinds of error; comparing that empty result with a kind is simply false, so
// callers need no check first.
std::optional<RemotePairingError::Kind> pairing_kind(const PelorusError& error) {
  if (error.kind() != PelorusError::Kind::RemotePairing) return std::nullopt;
  const auto* inner = error.wrapped<RemotePairingError>();
  return inner ? std::optional(inner->kind()) : std::nullopt;
}

std::string before_code(const PelorusError& error) {
  switch (error.kind()) {
    case PelorusError::Kind::Socket:
      // An orderly close gets words of its own; other socket errors keep the system's message.
      if (error.io_error() == pelorus::unexpected_eof()) return "it closed the connection";
      return error.io_error().message();
    case PelorusError::Kind::Json:
      return "what it sent isn't JSON (" + error.text() + ")";
    case PelorusError::Kind::UnexpectedResponse:
      if (begins(error.text(), "device requested pair-verify"))
        return "it asked to verify an earlier pairing, not to make one";
      return error.text();
    default:
      return error.display();
  }
}

NotPaired after_code(const PelorusError& error) {
  const auto kind = pairing_kind(error);
  // A refusal comes in two forms, a response text or a rejected kind, and both give the same
  // answer.
  if ((error.kind() == PelorusError::Kind::UnexpectedResponse &&
       begins(error.text(), "device returned pairing error")) ||
      kind == RemotePairingError::Kind::PairingRejected)
    return {kRefused, true};
  if (kind == RemotePairingError::Kind::SrpAuthFailed) return {kWrongCode, true};
  return NotPaired(
      "the pairing didn't complete: the connection ended after the code was shown \u2014 its screen closed on the "
      "device, or the network dropped (" +
      error.debug() + ")");
}

}  // namespace

// `error` must hold an exception, as rethrowing an empty pointer is undefined; the exchange calls
// this only with one it caught.
std::string before_code(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PelorusError& failure) {
    return before_code(failure);
  } catch (...) {
    return std::string(kUnexpected);
  }
}

NotPaired after_code(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PelorusError& failure) {
    return after_code(failure);
  } catch (...) {
    return NotPaired(std::string(kUnexpected));
  }
}

}  // namespace brindle_device::pairing
