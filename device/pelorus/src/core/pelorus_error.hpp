// The device library's one error type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pelorus {

// A lower-level error that a failure carries, in its display and debug forms.
struct ErrorSource {
  std::string display;
  std::string debug;
  friend bool operator==(const ErrorSource&, const ErrorSource&) = default;
};

// Base of each protocol module's own error type, carried by the wrapping variants of PelorusError.
class ProtocolError {
 public:
  virtual ~ProtocolError() = default;
  virtual std::string display() const = 0;
  // The variant name, with its payloads in parentheses where there are any.
  virtual std::string debug() const = 0;
  // The lower-level error this one wraps; nothing for the kinds that wrap none.
  virtual std::optional<ErrorSource> source() const { return std::nullopt; }
  // The kind's position in its module's list of kinds, counted from 1 (AFC counts its codes from 0).
  virtual std::uint32_t sub_code() const { return 0; }
};

// Failures of CDTunnel packet framing.
enum class CdTunnelError { PacketTooShort, InvalidMagic, SizeMismatch };
// Failures of a device heartbeat.
enum class HeartbeatError { SleepyTime, Timeout };

std::string display(CdTunnelError error);
std::string debug(CdTunnelError error);
std::string display(HeartbeatError error);
std::string debug(HeartbeatError error);

// The early end of a stream, as a Socket payload (debug form "Kind(UnexpectedEof)").
std::error_code unexpected_eof();

class PelorusError : public std::exception {
 public:
  enum class Kind {
    Socket,
    PemParseFailed,
    Tls,
    TlsBuilderFailed,
    Timeout,
    Plist,
    Utf8,
    Utf8Error,
    Json,
    AddrParseError,
    NotEnoughBytes,
    IntegerOverflow,
    UnexpectedResponse,
    GetProhibited,
    UnknownErrorType,
    InternalError,
    SessionInactive,
    InvalidHostID,
    NoEstablishedConnection,
    NotFound,
    ServiceNotFound,
    DeviceNotFound,
    DeviceLocked,
    DeveloperModeNotEnabled,
    UnsupportedWatchKey,
    MalformedCommand,
    CanceledByUser,
    BadBuildManifest,
    ImageNotMounted,
    FfiInvalidArg,
    FfiInvalidString,
    FfiBufferTooSmall,
    InvalidArgument,
    Heartbeat,
    CdTunnel,
    Usbmuxd,
    RemotePairing,
    Xpc,
    Dvt,
    Afc,
    InstallationProxy,
    CoreDevice,
    ApplicationVerificationFailed,
  };

  // A variant without payload (Timeout, GetProhibited, NoEstablishedConnection, ...).
  // A variant that needs a payload given here is a programming error (std::invalid_argument).
  explicit PelorusError(Kind kind);

  // Variants with a text payload: PemParseFailed, Tls, TlsBuilderFailed, Plist, Utf8, Json,
  // AddrParseError (the underlying error's message), UnexpectedResponse, UnknownErrorType,
  // InternalError, ApplicationVerificationFailed.
  PelorusError(Kind kind, std::string text);

  static PelorusError socket(std::error_code io_error);
  static PelorusError not_enough_bytes(std::size_t received, std::size_t expected);
  static PelorusError ffi_buffer_too_small(std::size_t needed, std::size_t received);
  static PelorusError cd_tunnel(CdTunnelError error);
  static PelorusError heartbeat(HeartbeatError error);
  // One of the seven wrapping variants (Usbmuxd, RemotePairing, Xpc, Dvt, Afc, InstallationProxy,
  // CoreDevice) around its protocol's error.
  static PelorusError wrap(Kind kind, std::shared_ptr<const ProtocolError> error);

  // Shorthands for the variants raised most.
  static PelorusError unexpected_response(std::string text) { return {Kind::UnexpectedResponse, std::move(text)}; }
  static PelorusError internal_error(std::string text) { return {Kind::InternalError, std::move(text)}; }
  static PelorusError plist(std::string text) { return {Kind::Plist, std::move(text)}; }
  static PelorusError json(std::string text) { return {Kind::Json, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The text payload; empty for variants without one.
  const std::string& text() const { return text_; }
  // Socket's I/O error; empty for other variants.
  std::error_code io_error() const { return io_error_; }
  // NotEnoughBytes: received, expected. FfiBufferTooSmall: needed, received.
  std::size_t received() const { return kind_ == Kind::FfiBufferTooSmall ? second_ : first_; }
  std::size_t expected() const { return second_; }
  std::size_t needed() const { return first_; }
  std::optional<CdTunnelError> cd_tunnel_error() const;
  std::optional<HeartbeatError> heartbeat_error() const;
  // The wrapped protocol error, or nullptr.
  const ProtocolError* protocol_error() const { return wrapped_.get(); }
  template <class T>
  const T* wrapped() const {
    return dynamic_cast<const T*>(wrapped_.get());
  }

  std::string display() const;
  std::string debug() const;
  const char* what() const noexcept override { return what_.c_str(); }

  // The lower-level error: the I/O error of Socket, the underlying error of the text-carrying
  // wrappers (PemParseFailed, Tls, TlsBuilderFailed, Plist, Utf8, Json, AddrParseError), the AFC
  // status of Afc, and the wrapped error's own source for RemotePairing, Dvt and InstallationProxy.
  std::optional<ErrorSource> source() const;
  // The position of the wrapped error's kind in its module's list (Heartbeat, CdTunnel and the
  // wrapping variants; see ProtocolError::sub_code); 0 for every other variant.
  std::uint32_t sub_code() const;

 private:
  PelorusError(Kind kind, std::string text, std::error_code io_error, std::size_t first, std::size_t second, int small,
               std::shared_ptr<const ProtocolError> wrapped);

  Kind kind_;
  std::string text_;
  std::error_code io_error_;
  std::size_t first_ = 0;
  std::size_t second_ = 0;
  int small_ = 0;  // CdTunnelError or HeartbeatError
  std::shared_ptr<const ProtocolError> wrapped_;
  std::string what_;
};

// The variant's name ("NoEstablishedConnection").
std::string_view kind_name(PelorusError::Kind kind);

// A text in double quotes with the usual escapes (\", \\, \n, \0, \u{1b}), as debug forms show text
// payloads; other bytes, UTF-8 included, stay as they are.
std::string debug_quote(std::string_view text);

// The debug form of an I/O error: "Os { code: 104, kind: ConnectionReset, message: \"...\" }",
// "Kind(UnexpectedEof)", or "Custom { kind: Other, error: \"...\" }".
std::string debug_io_error(std::error_code error);

}  // namespace pelorus
