#include "remote_pairing/socket.hpp"

#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "remote_pairing/json_payload.hpp"

namespace pelorus::remote_pairing {
namespace {

using nlohmann::json;

json envelope(json message, const char* originated_by, std::uint64_t sequence) {
  json out = json::object();
  out["message"] = std::move(message);
  out["originatedBy"] = originated_by;
  out["sequenceNumber"] = sequence;
  return out;
}

// A payload for a trace line: its keys and structure, each text by its length only (the texts
// carry the exchange's keys, proofs and sealed messages in Base64).
json shape(const json& value) {
  if (value.is_string()) return "<" + std::to_string(value.get_ref<const std::string&>().size()) + " bytes>";
  if (!value.is_structured()) return value;
  json out = value.is_object() ? json::object() : json::array();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (value.is_object()) {
      out[it.key()] = shape(*it);
    } else {
      out.push_back(shape(*it));
    }
  }
  return out;
}

std::string shape_for_log(ByteView body) {
  json parsed = json::parse(as_text(body), nullptr, false);
  if (parsed.is_discarded()) return "<" + std::to_string(body.size()) + " bytes, not JSON>";
  return shape(parsed).dump();
}

}  // namespace

RpPairingSocket::RpPairingSocket(ReadWritePtr stream, const char* originated_by)
    : stream_(std::move(stream)), originated_by_(originated_by) {}

asio::awaitable<void> RpPairingSocket::send_rppairing(const json& message) {
  std::string text = dump_compact(message);
  if (text.size() > kMaxFrameBody)
    throw PelorusError::json("RPPairing body of " + std::to_string(text.size()) + " bytes exceeds 65535");
  Bytes frame;
  frame.reserve(text.size() + kFrameMagicSize + 2);
  append(frame, as_bytes(std::string_view(kFrameMagic, kFrameMagicSize)));
  append_be16(frame, static_cast<std::uint16_t>(text.size()));
  append(frame, as_bytes(text));
  co_await stream_->write_all(frame);
}

asio::awaitable<void> RpPairingSocket::send_plain(const plist::Value& payload, std::uint64_t sequence) {
  json message = {{"plain", {{"_0", to_json(payload)}}}};
  co_await send_rppairing(envelope(std::move(message), originated_by_, sequence));
}

asio::awaitable<void> RpPairingSocket::send_encrypted(ByteView sealed, std::uint64_t sequence) {
  json message = {{"streamEncrypted", {{"_0", base64_encode(sealed)}}}};
  co_await send_rppairing(envelope(std::move(message), originated_by_, sequence));
}

asio::awaitable<plist::Value> RpPairingSocket::recv_plain() {
  // The magic is read but not compared: only the length and body matter.
  co_await read_exact(*stream_, kFrameMagicSize);
  Bytes length = co_await read_exact(*stream_, 2);
  std::size_t n = load_be16(length.data());
  Bytes body = co_await read_exact(*stream_, n);
  log().debug("recv_rppairing: {} json bytes", n);
  if (log().should_log(spdlog::level::trace)) log().trace("recv_rppairing payload: {}", shape_for_log(body));
  json parsed = parse_json(as_text(body));
  if (parsed.is_object()) {
    auto message = parsed.find("message");
    if (message != parsed.end() && message->is_object()) {
      auto plain = message->find("plain");
      if (plain != message->end() && plain->is_object()) {
        auto inner = plain->find("_0");
        if (inner != plain->end()) co_return from_json(*inner);
      }
    }
  }
  co_return from_json(parsed);
}

plist::Value RpPairingSocket::serialize_bytes(ByteView bytes) { return plist::Value(base64_encode(bytes)); }

std::optional<Bytes> RpPairingSocket::deserialize_bytes(const plist::Value& value) {
  const std::string* text = value.as_string();
  if (!text) return std::nullopt;
  return base64_decode(*text);
}

}  // namespace pelorus::remote_pairing
