/*
 * Pins down the observable forms of PelorusError: display text, debug text, payload accessors and
 * the exceptions thrown on misuse. Table rows build an error and compare its strings, while
 * smaller tests cover system errors, recovery of a wrapped protocol error and the quoting that
 * debug forms use for text. The strings are compared exactly, so a change of wording or
 * punctuation in an error shows up here.
 */
#include "core/pelorus_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pelorus {
namespace {

using Kind = PelorusError::Kind;

// Leaves source() and sub_code() at the base class defaults, since only the two text forms matter
// to these tests. The quotes inside debug() show that a wrapping variant inserts the inner form as
// it stands, without escaping it again.
class FakeProtocolError : public ProtocolError {
 public:
  std::string display() const override { return "fake failed"; }
  std::string debug() const override { return "Fake(\"x\")"; }
};

TEST(PelorusErrorForms, DisplayAndDebug) {
  struct Case {
    PelorusError error;
    const char* display;
    const char* debug;
  };
  // Display and debug deliberately differ in what they reveal: InternalError and Plist keep their
  // text out of display() and show it only in debug(). Of the wrapping variants here, Xpc displays
  // the inner text alone, while Afc puts "afc error: " in front of it.
  const Case cases[] = {
      {PelorusError(Kind::NoEstablishedConnection), "no established connection", "NoEstablishedConnection"},
      {PelorusError(Kind::Timeout), "Operation Timeout", "Timeout"},
      {PelorusError(Kind::DeveloperModeNotEnabled), "Developer mode is not enabled", "DeveloperModeNotEnabled"},
      {PelorusError(Kind::InvalidHostID), "device does not have pairing file", "InvalidHostID"},
      {PelorusError::not_enough_bytes(3, 8), "not enough bytes, expected 8, got 3", "NotEnoughBytes(3, 8)"},
      {PelorusError::ffi_buffer_too_small(16, 4), "buffer passed is too small - needs 16, got 4",
       "FfiBufferTooSmall(16, 4)"},
      {PelorusError::unexpected_response("missing Port in StartService response"),
       "unexpected response from device: missing Port in StartService response",
       "UnexpectedResponse(\"missing Port in StartService response\")"},
      {PelorusError(Kind::UnknownErrorType, "Nope (why \"not\")"),
       "unknown error `Nope (why \"not\")` returned from device", "UnknownErrorType(\"Nope (why \\\"not\\\")\")"},
      {PelorusError::internal_error("secret detail\n"), "internal error", "InternalError(\"secret detail\\n\")"},
      {PelorusError(Kind::ApplicationVerificationFailed, "No context"), "Application verification failed: No context",
       "ApplicationVerificationFailed(\"No context\")"},
      {PelorusError::cd_tunnel(CdTunnelError::SizeMismatch), "proclaimed packet size does not match actual size",
       "CdTunnel(SizeMismatch)"},
      {PelorusError::cd_tunnel(CdTunnelError::InvalidMagic), "CDTunnel packet invalid magic", "CdTunnel(InvalidMagic)"},
      {PelorusError::heartbeat(HeartbeatError::SleepyTime), "device went to sleep", "Heartbeat(SleepyTime)"},
      {PelorusError::plist("bad"), "io on plist", "Plist(\"bad\")"},
      {PelorusError::socket(unexpected_eof()), "device socket io failed", "Socket(Kind(UnexpectedEof))"},
      {PelorusError::wrap(Kind::Xpc, std::make_shared<FakeProtocolError>()), "fake failed", "Xpc(Fake(\"x\"))"},
      {PelorusError::wrap(Kind::Afc, std::make_shared<FakeProtocolError>()), "afc error: fake failed",
       "Afc(Fake(\"x\"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // what() returns a pointer into a string held by the error, so it has to carry the same text
    // as display().
    EXPECT_STREQ(c.error.what(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(PelorusErrorForms, SocketKeepsTheSystemError) {
  auto error = PelorusError::socket(std::error_code(ENOTCONN, std::system_category()));
  EXPECT_EQ(error.io_error(), std::errc::not_connected);
  // The number comes from the macro because errno values differ between platforms. A
  // system-category code takes the "Os { ... }" form, unlike the early end of a stream, which
  // shows as "Kind(UnexpectedEof)".
  EXPECT_EQ(error.debug(), "Socket(Os { code: " + std::to_string(ENOTCONN) +
                               ", kind: NotConnected, message: \"Transport endpoint is not connected\" })");
}

TEST(PelorusErrorForms, PayloadAccessorsAndWrappedRecovery) {
  // Both factories fill the same two fields, but in a different order of meaning. Here first is 3
  // (received) and second is 8 (expected); for the buffer below, first is 16 (needed) and second
  // is 4, so received() must pick its field by kind.
  auto bytes = PelorusError::not_enough_bytes(3, 8);
  EXPECT_EQ(bytes.received(), 3u);
  EXPECT_EQ(bytes.expected(), 8u);
  auto buffer = PelorusError::ffi_buffer_too_small(16, 4);
  EXPECT_EQ(buffer.needed(), 16u);
  EXPECT_EQ(buffer.received(), 4u);
  auto wrapped = PelorusError::wrap(Kind::Dvt, std::make_shared<FakeProtocolError>());
  EXPECT_NE(wrapped.wrapped<FakeProtocolError>(), nullptr);
  // With nothing wrapped, the dynamic_cast runs on a null pointer and yields null instead of
  // failing.
  EXPECT_EQ(PelorusError(Kind::Timeout).wrapped<FakeProtocolError>(), nullptr);
  EXPECT_EQ(kind_name(Kind::ApplicationVerificationFailed), "ApplicationVerificationFailed");
}

TEST(PelorusErrorForms, MisusedConstructorsAreRefused) {
  // The cast keeps this statement an expression, since a type followed by one parenthesised name
  // can parse as a declaration.
  EXPECT_THROW((void)PelorusError(Kind::UnexpectedResponse), std::invalid_argument);
  EXPECT_THROW(PelorusError(Kind::Timeout, "x"), std::invalid_argument);
  EXPECT_THROW(PelorusError::wrap(Kind::Timeout, std::make_shared<FakeProtocolError>()), std::invalid_argument);
}

TEST(DebugQuote, EscapesAsDebugFormsShowText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string_view("nul\0end", 7), "\"nul\\0end\""},
      {"\x1b[0m\x7f", "\"\\u{1b}[0m\\u{7f}\""},
      {"caf\xc3\xa9 \xe2\x86\x92", "\"caf\xc3\xa9 \xe2\x86\x92\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quote(text), quoted) << quoted;
}

}  // namespace
}  // namespace pelorus
