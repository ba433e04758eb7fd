/*
 * Plays the phone's end of a RemoteXPC connection on top of HTTP/2 frames. next_message is the
 * single reader: it gathers DATA payloads per stream and cuts whole XPC messages out of them, for
 * accept during the opening and for receive afterwards. serve runs accept, then hands messages
 * with content to a ServerHandler and sends back what it returns. CoreDeviceFeatures builds a
 * handler that turns a Refused into an error reply, while the one from rsd_directory lets it
 * escape and so ends serve. The feature table and request log sit behind a mutex; the server's own
 * buffers and flags do not.
 */
#include "tools/phone/xpc/remote_xpc_server.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "core/pelorus_error.hpp"

namespace tools::phone::xpc {

using http2::H2Frame;
using pelorus::append;
using pelorus::as_text;
using pelorus::Bytes;
using pelorus::ByteView;
using pelorus::PelorusError;
using pelorus::read_exact;
using pelorus::write_all_flush;
using pelorus::xpc::kConnectionPreface;
using pelorus::xpc::kMessageHeaderSize;
using pelorus::xpc::kReplyStream;
using pelorus::xpc::kRootStream;
using pelorus::xpc::xpc_body_len;
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCFlag;
using pelorus::xpc::XPCMessage;
using pelorus::xpc::XPCObject;
using pelorus::xpc::XPCUuid;

namespace {

constexpr std::uint8_t kSettingsType = 4;
constexpr std::uint8_t kAckFlag = 1;
constexpr std::uint32_t kObjectFlags = 0x00000101;
// A message longer than this is refused before it is buffered.
constexpr std::uint64_t kMaxMessage = 64u << 20;

}  // namespace

XPCMessage reply_message(XPCObject object) {
  return XPCMessage::make(XPCFlag::AlwaysSet() | XPCFlag::DataFlag() | XPCFlag::Reply(), std::move(object), 1);
}

// Must run once, before receive, because it consumes the preface and the fixed opening that
// next_message would otherwise take for ordinary traffic.
asio::awaitable<void> RemoteXpcServer::accept() {
  Bytes preface = co_await read_exact(*stream_, kConnectionPreface.size());
  if (as_text(preface) != kConnectionPreface) throw std::runtime_error("bad HTTP/2 connection preface");
  if (announce_) {
    // Setting 4 sizes the window of single streams only, so the connection's window needs its own
    // update on stream 0: the HTTP/2 default of 65535 plus 983041 gives the same 1048576.
    Bytes frames = http2::h2_bytes(http2::settings_frame({{3, 100}, {4, 1048576}}));
    append(frames, http2::h2_bytes(http2::window_update_frame(0, 983041)));
    co_await write_all_flush(*stream_, frames);
  }
  // While this is set, next_message copies incoming frames to opening_ and compares them with
  // expected_opening. It goes off after the third message, so later frames are not held to that
  // list.
  recording_ = true;
  for (int opening = 0; opening < 3;) {
    co_await next_message(true);
    ++opening;
  }
  recording_ = false;
  // Acknowledgements are not in this count. Had only five frames been counted, the refusal would
  // name opening frame 6, the first one lacking.
  if (opening_frames_ != expected_opening().size())
    throw Refused("opening frame " + std::to_string(opening_frames_ + 1), "missing");
}

asio::awaitable<ClientMessage> RemoteXpcServer::receive() { co_return co_await next_message(false); }

asio::awaitable<void> RemoteXpcServer::send(std::uint32_t stream, const XPCMessage& message) {
  co_await send_raw(stream, message.encode(message.message_id.value_or(1)));
}

// Splits at 16384 because that is the largest payload an HTTP/2 peer accepts unless it has
// announced more: 40000 bytes go out as 16384, 16384 and 7232. The flags stay 0, so the stream is
// not ended and can carry further messages. Empty input yields no frame.
asio::awaitable<void> RemoteXpcServer::send_raw(std::uint32_t stream, ByteView bytes) {
  Bytes out;
  for (std::size_t at = 0; at < bytes.size(); at += 16384) {
    const auto chunk = bytes.subspan(at, std::min<std::size_t>(16384, bytes.size() - at));
    append(out, http2::h2_bytes(H2Frame{http2::kData, 0, stream, {chunk.begin(), chunk.end()}}));
  }
  co_await write_all_flush(*stream_, out);
}

asio::awaitable<void> RemoteXpcServer::serve(ServerHandler handler) {
  co_await accept();
  for (;;) {
    // Declared outside the try so that the message outlives it; the handler then runs where its
    // own exceptions cannot be mistaken for a hang-up.
    std::optional<ClientMessage> in;
    try {
      in = co_await receive();
    } catch (const PelorusError& e) {
      // Just a socket error while waiting for the next message counts as a normal end. One raised
      // in accept or send reaches the caller.
      if (e.kind() == PelorusError::Kind::Socket) co_return;  // the client hung up
      throw;
    }
    // Handlers dereference the content without testing it, so they rely on this skip.
    if (!in->message.message) continue;
    check_sent_object(in->message);
    // The Mac reads the phone's SETTINGS while it waits for its first reply, and acknowledges them
    // before it asks anything more.
    if (announce_ && answered_ && !acknowledged_)
      throw Refused("SETTINGS", "not acknowledged before the request after a reply");
    const std::vector<ServerReply> replies = handler(*in);
    for (const auto& reply : replies) co_await send(reply.stream, reply.message);
    // Set only when the client wanted a reply and got one. A first request therefore passes the
    // acknowledgement check above, and so does one that follows messages the handler left
    // unanswered.
    if (!replies.empty() && (in->message.flags & XPCFlag::WantingReply().value())) answered_ = true;
  }
}

void RemoteXpcServer::check_opening_frame(std::size_t index, const H2Frame& f) {
  const std::vector<H2Frame>& wanted = expected_opening();
  const std::string at = "opening frame " + std::to_string(index + 1);
  // Has to come before the comparisons, which index into the list. The index counts from 0, the
  // refusal from 1.
  if (index >= wanted.size()) throw Refused(at, "extra");
  if (f.type != wanted[index].type) throw Refused(at + " type", "not " + std::to_string(wanted[index].type));
  if (f.flags != wanted[index].flags) throw Refused(at + " flags", "not " + std::to_string(wanted[index].flags));
  if (f.stream != wanted[index].stream) throw Refused(at + " stream", "not " + std::to_string(wanted[index].stream));
  if (f.payload != wanted[index].payload) throw Refused(at + " payload", "not the bytes the opening has there");
}

const std::vector<H2Frame>& RemoteXpcServer::expected_opening() {
  // Each entry is type, flags, stream and payload. Three of the seven are DATA frames, each a
  // whole message, which is why accept waits for three messages. The list is built on the first
  // call and shared by reference after that.
  static const std::vector<H2Frame> frames = {
      {4, 0, 0, {0x00, 0x03, 0x00, 0x00, 0x00, 0x64, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00}},
      {8, 0, 0, {0x00, 0x0F, 0x00, 0x01}},
      {1, 4, 1, {}},
      {0, 0, 1, {0x92, 0x0B, 0xB0, 0x29, 0x01, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x37, 0x13, 0x42, 0x05, 0x00,
                 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {1, 4, 3, {}},
      {0, 0, 3, {0x92, 0x0B, 0xB0, 0x29, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0, 0, 1, {0x92, 0x0B, 0xB0, 0x29, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  return frames;
}

// Flags are compared as a whole, so one extra bit is refused. A message without an id counts as 0
// and is refused too.
void RemoteXpcServer::check_sent_object(const XPCMessage& m) {
  if (m.flags != kObjectFlags && m.flags != (kObjectFlags | XPCFlag::WantingReply().value()))
    throw Refused("message flags", "not 0x00000101 or 0x00010101");
  if (m.message_id.value_or(0) != 1) throw Refused("message id", "not 1");
}

asio::awaitable<ClientMessage> RemoteXpcServer::next_message(bool opening) {
  for (;;) {
    // Buffers are searched before the socket is read, since one DATA frame may complete two
    // messages and the second must not wait for more traffic. The map is ordered by stream id, so
    // with several messages ready the lowest stream goes first, not the earliest arrival.
    for (auto& [id, buffer] : buffers_) {
      // The length is known once the header is in, so an oversized message is refused without
      // waiting for its body. A body of exactly kMaxMessage passes. Testing this first also keeps
      // the sum on the next line from wrapping.
      if (buffer.size() >= kMessageHeaderSize && xpc_body_len(buffer) > kMaxMessage)
        throw Refused("message body length", "above " + std::to_string(kMaxMessage) + " bytes");
      if (buffer.size() < kMessageHeaderSize || buffer.size() < kMessageHeaderSize + xpc_body_len(buffer)) continue;
      ClientMessage m{id, XPCMessage::decode(buffer)};
      // Removes just this message; bytes behind it are the start of the stream's next one. The
      // length is read from the buffer's own header, so it must be computed before the erase.
      buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(kMessageHeaderSize + xpc_body_len(buffer)));
      // Messages of the opening are left out of received(), though their frames are kept in
      // frames().
      if (!opening) received_.push_back(m);
      co_return m;
    }
    H2Frame f = co_await http2::read_h2_frame(*stream_);
    if (recording_) {
      append(opening_, http2::h2_bytes(f));
      // Acknowledgements go into opening_ but take no index, so one arriving between two opening
      // frames does not shift the comparison.
      if (!(f.type == kSettingsType && (f.flags & kAckFlag))) check_opening_frame(opening_frames_++, f);
    }
    frames_.push_back(f);
    if (f.type == kSettingsType && (f.flags & kAckFlag)) {
      if (f.flags != kAckFlag || !f.payload.empty() || f.stream != 0)
        throw Refused("SETTINGS acknowledgement", "not an empty frame on stream 0 with the flag 0x1 alone");
      acknowledged_ = true;
    }
    // Frames of other types are kept in frames_ and otherwise have no effect here.
    if (f.type == http2::kData) append(buffers_[f.stream], f.payload);
  }
}

void CoreDeviceFeatures::to_standard_error(const std::string& line) { std::cerr << "phone: " << line << std::endl; }

// Wraps the callback as a raw feature. A missing or non-dictionary input reaches it as an empty
// dictionary, never as null.
void CoreDeviceFeatures::on_feature(std::string feature, Output output) {
  on_feature_raw(std::move(feature), [output = std::move(output)](const XPCDictionary& request) {
    const XPCObject* input = request.find("CoreDevice.input");
    const XPCDictionary empty;
    const XPCDictionary* in = input ? input->get<XPCDictionary>() : nullptr;
    return XPCObject(XPCDictionary{{"CoreDevice.output", output(in ? *in : empty)}});
  });
}

void CoreDeviceFeatures::on_feature_error(std::string feature, XPCObject error) {
  on_feature_raw(std::move(feature), [error = std::move(error)](const XPCDictionary&) {
    return XPCObject(XPCDictionary{{"CoreDevice.error", error}});
  });
}

void CoreDeviceFeatures::on_feature_raw(std::string feature, Raw raw) {
  std::lock_guard lock(mutex_);
  // Setting a feature again replaces its former answer.
  raw_[std::move(feature)] = std::move(raw);
}

std::vector<XPCDictionary> CoreDeviceFeatures::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller's list does not change while the phone goes
  // on serving.
  return requests_;
}

// The handler holds a bare pointer to this object, which must outlive the server using it. Content
// that is not a dictionary gets no reply and is not recorded.
ServerHandler CoreDeviceFeatures::handler() {
  return [this](const ClientMessage& in) -> std::vector<ServerReply> {
    const XPCDictionary* request = in.message.message->get<XPCDictionary>();
    if (request == nullptr) return {};
    try {
      const Invocation invocation = checked_invocation(*request);
      const Raw answer = recorded(*request, invocation.feature);
      if (!answer) {
        log_("refused the unknown feature \"" + invocation.feature + "\"");
        return {{kReplyStream, reply_message(XPCDictionary{{"CoreDevice.error", XPCObject("unknown feature")}})}};
      }
      // The answer runs on a copy and outside the lock, so a callback may itself call requests()
      // or on_feature without deadlock. A Refused it throws is answered like a bad envelope.
      return {{kReplyStream, reply_message(answer(*request))}};
    } catch (const Refused& refused) {
      log_(std::string("refused an invocation: ") + refused.what());
      return {{kReplyStream, reply_message(refusal(refused))}};
    }
  };
}

XPCObject CoreDeviceFeatures::refusal(const Refused& refused) {
  // The reason repeats the field, because what() has it built in: field "UUID" comes with "field
  // UUID: not a random (version 4) UUID".
  return XPCDictionary{{"CoreDevice.error", XPCObject(XPCDictionary{{"field", XPCObject(refused.field())},
                                                                    {"reason", XPCObject(refused.what())}})}};
}

CoreDeviceFeatures::Raw CoreDeviceFeatures::recorded(const XPCDictionary& request, const std::string& feature) {
  std::lock_guard lock(mutex_);
  // Stored before the lookup, so requests for unknown features are kept as well.
  requests_.push_back(request);
  const auto found = raw_.find(feature);
  return found == raw_.end() ? Raw{} : found->second;
}

XPCObject rsd_service_entry(std::string port, std::string entitlement, std::optional<XPCDictionary> properties) {
  XPCDictionary entry{{"Entitlement", XPCObject(std::move(entitlement))}, {"Port", XPCObject(std::move(port))}};
  // Passing nullopt leaves the key out altogether, whereas omitting the argument brings in the
  // header's default properties.
  if (properties) entry.insert("Properties", std::move(*properties));
  return entry;
}

XPCObject rsd_answer(XPCDictionary services, std::string uuid) {
  return XPCDictionary{
      {"MessageType", XPCObject("Handshake")},
      {"MessagingProtocolVersion", XPCObject(std::uint64_t{7})},
      {"Services", XPCObject(std::move(services))},
      {"UUID", XPCObject(std::move(uuid))},
      {"Properties", XPCObject(XPCDictionary{{"ProductType", XPCObject("iPhone17,1")},
                                             {"UniqueDeviceID", XPCObject("00008140-0000000000000001")}})},
  };
}

void check_rsd_request(const XPCDictionary& request) {
  // Settles the set and order of keys first, so the checks below only deal with types and values.
  expect_keys(request, {"MessageType", "MessagingProtocolVersion", "UUID", "Properties", "Services"}, "");
  expect_value(text_member(request, "MessageType", ""), std::string("Handshake"), "MessageType", "\"Handshake\"");
  expect_value(unsigned_member(request, "MessagingProtocolVersion", ""), std::uint64_t{7}, "MessagingProtocolVersion",
               "7");
  const auto& uuid = member<XPCUuid>(request, "UUID", "", "a UUID");
  // The version is the high half of octet 6 and the variant the top two bits of octet 8: 0x4A >> 4
  // is 4 and 0xB3 >> 6 is 2, so those two octets pass.
  if ((uuid.octets()[6] >> 4) != 4 || (uuid.octets()[8] >> 6) != 2)
    throw Refused("UUID", "not a random (version 4) UUID");
  const XPCDictionary& properties = dictionary_member(request, "Properties", "");
  expect_keys(properties, {"RemoteXPCVersionFlags", "SensitivePropertiesVisible"}, "Properties");
  // expect_value deduces one type from both arguments, so the wanted number must be spelled as a
  // std::uint64_t.
  expect_value(unsigned_member(properties, "RemoteXPCVersionFlags", "Properties"), std::uint64_t{0x0100000000000006},
               "Properties.RemoteXPCVersionFlags", "0x0100000000000006");
  expect_value(bool_member(properties, "SensitivePropertiesVisible", "Properties"), true,
               "Properties.SensitivePropertiesVisible", "true");
  if (!dictionary_member(request, "Services", "").empty()) throw Refused("Services", "not an empty dictionary");
}

ServerHandler rsd_directory(XPCObject answer) {
  return [answer = std::move(answer)](const ClientMessage& in) -> std::vector<ServerReply> {
    const XPCDictionary* request = in.message.message->get<XPCDictionary>();
    // Nothing in serve catches a Refused, so throwing here ends the conversation without a reply.
    if (request == nullptr) throw Refused("(root)", "not a dictionary");
    if (in.stream != kRootStream) throw Refused("stream", "not the root stream");
    check_rsd_request(*request);
    return {{kRootStream, reply_message(answer)}};
  };
}

}  // namespace tools::phone::xpc
