// The phone side of RemoteXPC for tests: accepts the client's opening sequence,
// reads XPC messages off any stream and answers them through handlers.
//
//   RemoteXpcPeer peer(std::move(phone_end));
//   CoreDeviceFeatures features;
//   features.on_feature("com.apple.coredevice.feature.listapps", [](const XPCDictionary& input) {
//     return XPCObject(XPCArray{});
//   });
//   spawn(peer.serve(features.handler()));       // accept, then answer until the client hangs up
//
// A handler sees each message with content and gives the replies to send (stream and message).
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "tools/phone/http2/h2_wire.hpp"
#include "tools/phone/xpc/core_device_invocation.hpp"
#include "xpc/format.hpp"
#include "xpc/remote_xpc_client.hpp"

namespace pelorus::xpc::testing {

using http2::testing::h2_bytes;
using http2::testing::H2Frame;
using http2::testing::kData;
using http2::testing::read_h2_frame;
using http2::testing::settings_frame;
using http2::testing::window_update_frame;

struct PeerMessage {
  std::uint32_t stream = 0;
  XPCMessage message;
};

struct PeerReply {
  std::uint32_t stream = kReplyStream;
  XPCMessage message;
};

// Replies of the phone carry these flags (the client does not examine them).
XPCMessage reply_message(XPCObject object);

using PeerHandler = std::function<std::vector<PeerReply>(const PeerMessage&)>;

class RemoteXpcPeer {
 public:
  explicit RemoteXpcPeer(ReadWritePtr stream) : stream_(std::move(stream)) {}

  ReadWrite& stream() { return *stream_; }
  // Every frame the client sent, in order (the preface is checked, not kept).
  const std::vector<H2Frame>& frames() const { return frames_; }
  // The raw bytes of the client's opening sequence after the preface.
  const Bytes& opening_bytes() const { return opening_; }
  const std::vector<PeerMessage>& received() const { return received_; }
  // Whether the phone announces its own SETTINGS and window before reading.
  void announce_settings(bool on) { announce_ = on; }

  // Reads the preface and the client's three opening messages.
  asio::awaitable<void> accept();

  // The next complete message on any stream (with or without content).
  asio::awaitable<PeerMessage> receive();

  asio::awaitable<void> send(std::uint32_t stream, const XPCMessage& message);

  // DATA frames of at most 16384 bytes carrying `bytes`.
  asio::awaitable<void> send_raw(std::uint32_t stream, ByteView bytes);

  // accept, then answer every message with content until the client hangs up.
  asio::awaitable<void> serve(PeerHandler handler);

  // One frame of the client's opening after the preface, as the Mac sends it (acknowledgements of
  // the phone's own SETTINGS may come between them); checked as it arrives.
  static void check_opening_frame(std::size_t index, const H2Frame& f);

  // The opening's bytes, as the RemoteXPC client writes them.
  static const std::vector<H2Frame>& expected_opening();

  // A message the Mac sends with content: `send_object`'s flags, with or without a wanted reply,
  // and the client's one message id.
  static void check_sent_object(const XPCMessage& m);

 private:
  asio::awaitable<PeerMessage> next_message(bool opening);

  ReadWritePtr stream_;
  std::vector<H2Frame> frames_;
  std::vector<PeerMessage> received_;
  std::map<std::uint32_t, Bytes> buffers_;
  Bytes opening_;
  bool recording_ = false;
  std::size_t opening_frames_ = 0;
  bool announce_ = true;
};

// A CoreDevice service: answers feature invocations by their "CoreDevice.featureIdentifier". An
// invocation whose envelope or input differs from what the Mac sends is answered with an error and
// a log line naming the field.
class CoreDeviceFeatures {
 public:
  using Log = std::function<void(const std::string&)>;
  explicit CoreDeviceFeatures(Log log = &CoreDeviceFeatures::to_standard_error) : log_(std::move(log)) {}
  // The log a service has unless it is given one.
  static void to_standard_error(const std::string& line);

  using Output = std::function<XPCObject(const XPCDictionary& input)>;
  // The whole reply object, for replies of unusual shape.
  using Raw = std::function<XPCObject(const XPCDictionary& request)>;

  // Features may be set while the phone serves on a thread of its own.
  // Replies {"CoreDevice.output": output(input)}.
  void on_feature(std::string feature, Output output);
  // Replies {"CoreDevice.error": error}.
  void on_feature_error(std::string feature, XPCObject error);
  void on_feature_raw(std::string feature, Raw raw);

  // Every invocation request seen so far, in order.
  std::vector<XPCDictionary> requests() const;

  PeerHandler handler();

  // The error the phone answers a refused request with.
  static XPCObject refusal(const Refused& refused);

 private:
  // Keeps the request and gives the answer of its feature (empty when none is set).
  Raw recorded(const XPCDictionary& request, const std::string& feature);

  Log log_;
  mutable std::mutex mutex_;
  std::map<std::string, Raw> raw_;
  std::vector<XPCDictionary> requests_;
};

// An RSD service entry as the phone announces it.
XPCObject rsd_service_entry(std::string port, std::string entitlement = "com.apple.private.test",
                            std::optional<XPCDictionary> properties = XPCDictionary{
                                {"UsesRemoteXPC", XPCObject(true)}});

// The RSD directory's handshake answer.
XPCObject rsd_answer(XPCDictionary services, std::string uuid = "0A0B0C0D-0000-4000-8000-000000000001");

// The Mac's handshake request to the RSD directory, every field of it; refused otherwise.
void check_rsd_request(const XPCDictionary& request);

// The RSD directory: answers the handshake request on the root stream; a request that differs
// from the Mac's ends the connection.
PeerHandler rsd_directory(XPCObject answer);

}  // namespace pelorus::xpc::testing
