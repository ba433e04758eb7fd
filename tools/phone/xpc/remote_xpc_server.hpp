// The phone's side of RemoteXPC: accepts the client's opening sequence, reads XPC messages off
// any stream and answers them through handlers.
//
//   RemoteXpcServer server(std::move(phone_end));
//   CoreDeviceFeatures features;
//   features.on_feature("com.apple.coredevice.feature.listapps", [](const XPCDictionary& input) {
//     return XPCObject(XPCArray{});
//   });
//   spawn(server.serve(features.handler()));     // accept, then answer until the client hangs up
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

namespace tools::phone::xpc {

struct ClientMessage {
  std::uint32_t stream = 0;
  pelorus::xpc::XPCMessage message;
};

struct ServerReply {
  std::uint32_t stream = pelorus::xpc::kReplyStream;
  pelorus::xpc::XPCMessage message;
};

// Replies of the phone carry these flags (the client does not examine them).
pelorus::xpc::XPCMessage reply_message(pelorus::xpc::XPCObject object);

using ServerHandler = std::function<std::vector<ServerReply>(const ClientMessage&)>;

class RemoteXpcServer {
 public:
  explicit RemoteXpcServer(pelorus::ReadWritePtr stream) : stream_(std::move(stream)) {}

  pelorus::ReadWrite& stream() { return *stream_; }
  // Every frame the client sent, in order (the preface is checked, not kept).
  const std::vector<http2::H2Frame>& frames() const { return frames_; }
  // The raw bytes of the client's opening sequence after the preface.
  const pelorus::Bytes& opening_bytes() const { return opening_; }
  const std::vector<ClientMessage>& received() const { return received_; }
  // Whether the phone announces its own SETTINGS and window before reading.
  void announce_settings(bool on) { announce_ = on; }

  // Reads the preface and the client's three opening messages.
  asio::awaitable<void> accept();

  // The next complete message on any stream (with or without content).
  asio::awaitable<ClientMessage> receive();

  asio::awaitable<void> send(std::uint32_t stream, const pelorus::xpc::XPCMessage& message);

  // DATA frames of at most 16384 bytes carrying `bytes`.
  asio::awaitable<void> send_raw(std::uint32_t stream, pelorus::ByteView bytes);

  // accept, then answer every message with content until the client hangs up. A client that sends
  // more after a reply it waited for, without having acknowledged the phone's SETTINGS, is refused.
  asio::awaitable<void> serve(ServerHandler handler);

  // One frame of the client's opening after the preface, as the Mac sends it (acknowledgements of
  // the phone's own SETTINGS may come between them); checked as it arrives.
  static void check_opening_frame(std::size_t index, const http2::H2Frame& f);

  // The opening's bytes, as the RemoteXPC client writes them.
  static const std::vector<http2::H2Frame>& expected_opening();

  // A message the Mac sends with content: `send_object`'s flags, with or without a wanted reply,
  // and the client's one message id.
  static void check_sent_object(const pelorus::xpc::XPCMessage& m);

 private:
  asio::awaitable<ClientMessage> next_message(bool opening);

  pelorus::ReadWritePtr stream_;
  std::vector<http2::H2Frame> frames_;
  std::vector<ClientMessage> received_;
  std::map<std::uint32_t, pelorus::Bytes> buffers_;
  pelorus::Bytes opening_;
  bool recording_ = false;
  std::size_t opening_frames_ = 0;
  bool announce_ = true;
  bool acknowledged_ = false;  // the Mac acknowledged the phone's SETTINGS
  bool answered_ = false;      // a message that wanted a reply has had one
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

  using Output = std::function<pelorus::xpc::XPCObject(const pelorus::xpc::XPCDictionary& input)>;
  // The whole reply object, for replies of unusual shape.
  using Raw = std::function<pelorus::xpc::XPCObject(const pelorus::xpc::XPCDictionary& request)>;

  // Features may be set while the phone serves on a thread of its own.
  // Replies {"CoreDevice.output": output(input)}.
  void on_feature(std::string feature, Output output);
  // Replies {"CoreDevice.error": error}.
  void on_feature_error(std::string feature, pelorus::xpc::XPCObject error);
  void on_feature_raw(std::string feature, Raw raw);

  // Every invocation request seen so far, in order.
  std::vector<pelorus::xpc::XPCDictionary> requests() const;

  ServerHandler handler();

  // The error the phone answers a refused request with.
  static pelorus::xpc::XPCObject refusal(const Refused& refused);

 private:
  // Keeps the request and gives the answer of its feature (empty when none is set).
  Raw recorded(const pelorus::xpc::XPCDictionary& request, const std::string& feature);

  Log log_;
  mutable std::mutex mutex_;
  std::map<std::string, Raw> raw_;
  std::vector<pelorus::xpc::XPCDictionary> requests_;
};

// An RSD service entry as the phone announces it.
pelorus::xpc::XPCObject rsd_service_entry(
    std::string port, std::string entitlement = "com.apple.private.test",
    std::optional<pelorus::xpc::XPCDictionary> properties = pelorus::xpc::XPCDictionary{
        {"UsesRemoteXPC", pelorus::xpc::XPCObject(true)}});

// The RSD directory's handshake answer.
pelorus::xpc::XPCObject rsd_answer(pelorus::xpc::XPCDictionary services,
                                   std::string uuid = "0A0B0C0D-0000-4000-8000-000000000001");

// The Mac's handshake request to the RSD directory, every field of it; refused otherwise.
void check_rsd_request(const pelorus::xpc::XPCDictionary& request);

// The RSD directory: answers the handshake request on the root stream; a request that differs
// from the Mac's ends the connection.
ServerHandler rsd_directory(pelorus::xpc::XPCObject answer);

}  // namespace tools::phone::xpc
