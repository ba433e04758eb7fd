#include "core/pelorus_error.hpp"

#include <asio/error.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace pelorus {

namespace {

using Kind = PelorusError::Kind;

struct KindInfo {
  std::string_view name;
  std::string_view display;
};

constexpr std::array<KindInfo, 43> kKinds{{
    {"Socket", "device socket io failed"},
    {"PemParseFailed", "PEM parse failed"},
    {"Tls", "TLS error"},
    {"TlsBuilderFailed", "TLS verification build failed"},
    {"Timeout", "Operation Timeout"},
    {"Plist", "io on plist"},
    {"Utf8", "can't convert bytes to utf8"},
    {"Utf8Error", "failed to parse bytes as valid utf8"},
    {"Json", "JSON serialization failed"},
    {"AddrParseError", "cannot parse string as IpAddr"},
    {"NotEnoughBytes", ""},
    {"IntegerOverflow", "integer overflow"},
    {"UnexpectedResponse", ""},
    {"GetProhibited", "this request was prohibited"},
    {"UnknownErrorType", ""},
    {"InternalError", "internal error"},
    {"SessionInactive", "no SSL session is active"},
    {"InvalidHostID", "device does not have pairing file"},
    {"NoEstablishedConnection", "no established connection"},
    {"NotFound", "not found"},
    {"ServiceNotFound", "service not found"},
    {"DeviceNotFound", "device not found"},
    {"DeviceLocked", "device locked"},
    {"DeveloperModeNotEnabled", "Developer mode is not enabled"},
    {"UnsupportedWatchKey", "unsupported watch key"},
    {"MalformedCommand", "malformed command"},
    {"CanceledByUser", "canceled by user"},
    {"BadBuildManifest", "bad build manifest"},
    {"ImageNotMounted", "image not mounted"},
    {"FfiInvalidArg", "invalid arguments were passed"},
    {"FfiInvalidString", "invalid string was passed"},
    {"FfiBufferTooSmall", ""},
    {"InvalidArgument", "invalid argument passed"},
    {"Heartbeat", ""},
    {"CdTunnel", ""},
    {"Usbmuxd", ""},
    {"RemotePairing", ""},
    {"Xpc", ""},
    {"Dvt", ""},
    {"Afc", ""},
    {"InstallationProxy", ""},
    {"CoreDevice", ""},
    {"ApplicationVerificationFailed", ""},
}};

static_assert(static_cast<std::size_t>(Kind::ApplicationVerificationFailed) + 1 == kKinds.size());

constexpr std::array<KindInfo, 3> kCdTunnelTexts{{
    {"PacketTooShort", "CDTunnel packet too short"},
    {"InvalidMagic", "CDTunnel packet invalid magic"},
    {"SizeMismatch", "proclaimed packet size does not match actual size"},
}};

static_assert(static_cast<std::size_t>(CdTunnelError::SizeMismatch) + 1 == kCdTunnelTexts.size());

KindInfo cd_tunnel_text(CdTunnelError error) {
  const auto index = static_cast<std::size_t>(error);
  return index < kCdTunnelTexts.size() ? kCdTunnelTexts[index] : KindInfo{};
}

bool has_text(Kind kind) {
  switch (kind) {
    case Kind::PemParseFailed:
    case Kind::Tls:
    case Kind::TlsBuilderFailed:
    case Kind::Plist:
    case Kind::Utf8:
    case Kind::Json:
    case Kind::AddrParseError:
    case Kind::UnexpectedResponse:
    case Kind::UnknownErrorType:
    case Kind::InternalError:
    case Kind::ApplicationVerificationFailed:
      return true;
    default:
      return false;
  }
}

bool is_wrapping(Kind kind) {
  switch (kind) {
    case Kind::Usbmuxd:
    case Kind::RemotePairing:
    case Kind::Xpc:
    case Kind::Dvt:
    case Kind::Afc:
    case Kind::InstallationProxy:
    case Kind::CoreDevice:
      return true;
    default:
      return false;
  }
}

bool has_no_payload(Kind kind) {
  return !has_text(kind) && !is_wrapping(kind) && kind != Kind::Socket && kind != Kind::NotEnoughBytes &&
         kind != Kind::FfiBufferTooSmall && kind != Kind::Heartbeat && kind != Kind::CdTunnel;
}

class EofCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "pelorus.eof"; }
  std::string message(int) const override { return "unexpected end of stream"; }
};

const EofCategory& eof_category() {
  static const EofCategory category;
  return category;
}

std::string_view errno_kind(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EPERM:
    case EACCES:
      return "PermissionDenied";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case EPIPE:
      return "BrokenPipe";
    case EEXIST:
      return "AlreadyExists";
    case EAGAIN:
      return "WouldBlock";
    case EINVAL:
      return "InvalidInput";
    case ETIMEDOUT:
      return "TimedOut";
    case EINTR:
      return "Interrupted";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ENETDOWN:
      return "NetworkDown";
    case ENOMEM:
      return "OutOfMemory";
    default:
      return "Other";
  }
}

}  // namespace

std::error_code unexpected_eof() { return {1, eof_category()}; }

std::string display(CdTunnelError error) { return std::string(cd_tunnel_text(error).display); }

std::string debug(CdTunnelError error) { return std::string(cd_tunnel_text(error).name); }

std::string display(HeartbeatError error) {
  return error == HeartbeatError::SleepyTime ? "device went to sleep" : "heartbeat timeout";
}

std::string debug(HeartbeatError error) { return error == HeartbeatError::SleepyTime ? "SleepyTime" : "Timeout"; }

std::string_view kind_name(Kind kind) { return kKinds.at(static_cast<std::size_t>(kind)).name; }

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_io_error(std::error_code error) {
  if (error.category() == eof_category() || error == asio::error::eof) return "Kind(UnexpectedEof)";
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return "Os { code: " + std::to_string(error.value()) + ", kind: " + std::string(errno_kind(error.value())) +
           ", message: " + debug_quote(error.message()) + " }";
  }
  return "Custom { kind: Other, error: " + debug_quote(error.message()) + " }";
}

PelorusError::PelorusError(Kind kind, std::string text, std::error_code io_error, std::size_t first, std::size_t second,
                           int small, std::shared_ptr<const ProtocolError> wrapped)
    : kind_(kind),
      text_(std::move(text)),
      io_error_(io_error),
      first_(first),
      second_(second),
      small_(small),
      wrapped_(std::move(wrapped)) {
  what_ = display();
}

PelorusError::PelorusError(Kind kind) : PelorusError(kind, {}, {}, 0, 0, 0, nullptr) {
  if (!has_no_payload(kind)) throw std::invalid_argument("PelorusError variant needs a payload");
}

PelorusError::PelorusError(Kind kind, std::string text) : PelorusError(kind, std::move(text), {}, 0, 0, 0, nullptr) {
  if (!has_text(kind)) throw std::invalid_argument("PelorusError variant has no text payload");
}

PelorusError PelorusError::socket(std::error_code io_error) {
  // Asio reports operating-system errors in a category of its own; callers compare with std::errc.
  if (io_error.category() == asio::system_category())
    io_error = std::error_code(io_error.value(), std::system_category());
  return {Kind::Socket, {}, io_error, 0, 0, 0, nullptr};
}

PelorusError PelorusError::not_enough_bytes(std::size_t received, std::size_t expected) {
  return {Kind::NotEnoughBytes, {}, {}, received, expected, 0, nullptr};
}

PelorusError PelorusError::ffi_buffer_too_small(std::size_t needed, std::size_t received) {
  return {Kind::FfiBufferTooSmall, {}, {}, needed, received, 0, nullptr};
}

PelorusError PelorusError::cd_tunnel(CdTunnelError error) {
  return {Kind::CdTunnel, {}, {}, 0, 0, static_cast<int>(error), nullptr};
}

PelorusError PelorusError::heartbeat(HeartbeatError error) {
  return {Kind::Heartbeat, {}, {}, 0, 0, static_cast<int>(error), nullptr};
}

PelorusError PelorusError::wrap(Kind kind, std::shared_ptr<const ProtocolError> error) {
  if (!is_wrapping(kind) || !error)
    throw std::invalid_argument("PelorusError::wrap needs a wrapping variant and an error");
  return {kind, {}, {}, 0, 0, 0, std::move(error)};
}

std::optional<CdTunnelError> PelorusError::cd_tunnel_error() const {
  if (kind_ != Kind::CdTunnel) return std::nullopt;
  return static_cast<CdTunnelError>(small_);
}

std::optional<HeartbeatError> PelorusError::heartbeat_error() const {
  if (kind_ != Kind::Heartbeat) return std::nullopt;
  return static_cast<HeartbeatError>(small_);
}

std::string PelorusError::display() const {
  switch (kind_) {
    case Kind::NotEnoughBytes:
      return "not enough bytes, expected " + std::to_string(second_) + ", got " + std::to_string(first_);
    case Kind::FfiBufferTooSmall:
      return "buffer passed is too small - needs " + std::to_string(first_) + ", got " + std::to_string(second_);
    case Kind::UnexpectedResponse:
      return "unexpected response from device: " + text_;
    case Kind::UnknownErrorType:
      return "unknown error `" + text_ + "` returned from device";
    case Kind::ApplicationVerificationFailed:
      return "Application verification failed: " + text_;
    case Kind::Heartbeat:
      return pelorus::display(static_cast<HeartbeatError>(small_));
    case Kind::CdTunnel:
      return pelorus::display(static_cast<CdTunnelError>(small_));
    case Kind::Afc:
      return "afc error: " + wrapped_->display();
    default:
      if (is_wrapping(kind_)) return wrapped_->display();
      return std::string(kKinds[static_cast<std::size_t>(kind_)].display);
  }
}

std::string PelorusError::debug() const {
  std::string name(kind_name(kind_));
  if (has_no_payload(kind_)) return name;
  if (has_text(kind_)) return name + "(" + debug_quote(text_) + ")";
  switch (kind_) {
    case Kind::Socket:
      return name + "(" + debug_io_error(io_error_) + ")";
    case Kind::NotEnoughBytes:
    case Kind::FfiBufferTooSmall:
      return name + "(" + std::to_string(first_) + ", " + std::to_string(second_) + ")";
    case Kind::Heartbeat:
      return name + "(" + pelorus::debug(static_cast<HeartbeatError>(small_)) + ")";
    case Kind::CdTunnel:
      return name + "(" + pelorus::debug(static_cast<CdTunnelError>(small_)) + ")";
    default:
      return name + "(" + wrapped_->debug() + ")";
  }
}

std::optional<ErrorSource> PelorusError::source() const {
  switch (kind_) {
    case Kind::Socket:
      return ErrorSource{io_error_.message(), debug_io_error(io_error_)};
    case Kind::PemParseFailed:
    case Kind::Tls:
    case Kind::TlsBuilderFailed:
    case Kind::Plist:
    case Kind::Utf8:
    case Kind::Json:
    case Kind::AddrParseError:
      return ErrorSource{text_, debug_quote(text_)};
    case Kind::Afc:
      return ErrorSource{wrapped_->display(), wrapped_->debug()};
    case Kind::RemotePairing:
    case Kind::Dvt:
    case Kind::InstallationProxy:
      return wrapped_->source();
    default:
      return std::nullopt;
  }
}

std::uint32_t PelorusError::sub_code() const {
  if (kind_ == Kind::Heartbeat || kind_ == Kind::CdTunnel) return static_cast<std::uint32_t>(small_) + 1;
  return wrapped_ ? wrapped_->sub_code() : 0;
}

}  // namespace pelorus
