#include "connection/connection_error.hpp"

#include <string>

#include "core/log.hpp"

namespace pelorus {

using Kind = PelorusError::Kind;

std::optional<PelorusError> from_device_error_type(std::string_view error, const plist::Dictionary& reply) {
  auto string_or = [&](std::string_view key) {
    const std::string* value = reply.get_string(key);
    return value ? *value : std::string("No context");
  };
  if (error.find("NSDebugDescription=Canceled by user.") != std::string_view::npos)
    return PelorusError(Kind::CanceledByUser);
  if (error.find("Developer mode is not enabled.") != std::string_view::npos)
    return PelorusError(Kind::DeveloperModeNotEnabled);
  if (error == "DeviceLocked") return PelorusError(Kind::DeviceLocked);
  if (error == "GetProhibited") return PelorusError(Kind::GetProhibited);
  if (error == "InvalidHostID") return PelorusError(Kind::InvalidHostID);
  if (error == "InternalError") {
    std::string detail = string_or("DetailedError");
    if (detail.find("There is no matching entry in the device map for") != std::string::npos)
      return PelorusError(Kind::ImageNotMounted);
    return PelorusError(Kind::InternalError, std::move(detail));
  }
  if (error == "SessionInactive") return PelorusError(Kind::SessionInactive);
  if (error == "MalformedCommand") return PelorusError(Kind::MalformedCommand);
  if (error == "UnsupportedWatchKey") return PelorusError(Kind::UnsupportedWatchKey);
  if (error == "ApplicationVerificationFailed")
    return PelorusError(Kind::ApplicationVerificationFailed, string_or("ErrorDescription"));
  return std::nullopt;
}

void raise_device_error(const plist::Dictionary& reply) {
  const plist::Value* error = reply.get("Error");
  if (!error) return;
  std::string text;
  if (const std::string* s = error->as_string()) {
    text = *s;
  } else if (const plist::Integer* i = error->as_integer()) {
    const std::string* named = reply.get_string("ErrorString");
    text = named ? *named : i->to_string();
  } else {
    log().error("Error is not a string or integer from read_plist: {}", plist::debug(*error));
    throw PelorusError::unexpected_response("error value is not a string or integer");
  }
  if (auto known = from_device_error_type(text, reply)) throw *known;
  if (const std::string* description = reply.get_string("ErrorDescription"))
    throw PelorusError(PelorusError::Kind::UnknownErrorType, text + " (" + *description + ")");
  throw PelorusError(PelorusError::Kind::UnknownErrorType, text);
}

}  // namespace pelorus
