// The RemotePairing control channel: JSON messages in "RPPairing" frames.
#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "plist/value.hpp"

namespace pelorus::remote_pairing {

inline constexpr char kFrameMagic[] = "RPPairing";
inline constexpr std::size_t kFrameMagicSize = 9;
inline constexpr std::size_t kMaxFrameBody = 65535;

// Originator labels.
inline constexpr const char* kOriginHost = "host";
inline constexpr const char* kOriginDevice = "device";

class RpPairingSocket {
 public:
  // `originated_by` goes into every message sent: kOriginHost or kOriginDevice.
  RpPairingSocket(ReadWritePtr stream, const char* originated_by);

  // One frame around the compact JSON of `message`. PelorusError: Json when it
  // cannot be written or is over kMaxFrameBody bytes, Socket on write failure.
  asio::awaitable<void> send_rppairing(const nlohmann::json& message);

  // {"message": {"plain": {"_0": payload}}, "originatedBy", "sequenceNumber"}.
  asio::awaitable<void> send_plain(const plist::Value& payload, std::uint64_t sequence);
  // {"message": {"streamEncrypted": {"_0": Base64(sealed)}}, ...}.
  asio::awaitable<void> send_encrypted(ByteView sealed, std::uint64_t sequence);

  // One frame; message.plain._0 when present, else the whole message.
  // PelorusError: Socket (stream failure, early end), Json (not JSON, or null).
  asio::awaitable<plist::Value> recv_plain();

  // Standard Base64 with padding, as a string value.
  static plist::Value serialize_bytes(ByteView bytes);
  // The bytes of a string holding canonical Base64; nothing otherwise.
  static std::optional<Bytes> deserialize_bytes(const plist::Value& value);

  ReadWrite& stream() { return *stream_; }
  const char* originated_by() const { return originated_by_; }

 private:
  ReadWritePtr stream_;
  const char* originated_by_;
};

// What the pair-verify client and the pair-setup responder need of their channel.
template <class S>
concept RpPairingSocketProvider = requires(S& s, const plist::Value& v, ByteView b, std::uint64_t n) {
  { s.recv_plain() } -> std::same_as<asio::awaitable<plist::Value>>;
  { s.send_plain(v, n) } -> std::same_as<asio::awaitable<void>>;
  { s.send_encrypted(b, n) } -> std::same_as<asio::awaitable<void>>;
  { S::serialize_bytes(b) } -> std::same_as<plist::Value>;
  { S::deserialize_bytes(v) } -> std::same_as<std::optional<Bytes>>;
};

static_assert(RpPairingSocketProvider<RpPairingSocket>);

}  // namespace pelorus::remote_pairing
