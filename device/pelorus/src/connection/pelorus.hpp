// A service connection: one stream with lockdown-style property-list framing.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/read_write.hpp"
#include "plist/value.hpp"

namespace pelorus {

// A frame body larger than this is refused before anything is allocated for it.
inline constexpr std::uint32_t kMaxPlistFrame = 64 * 1024 * 1024;

// Used by one task at a time. Every operation needing the stream fails with
// NoEstablishedConnection once the stream is gone.
class Pelorus {
 public:
  Pelorus(ReadWritePtr socket, std::string label);
  Pelorus(ReadWritePtr socket, std::string_view label) : Pelorus(std::move(socket), std::string(label)) {}
  Pelorus(ReadWritePtr socket, const char* label) : Pelorus(std::move(socket), std::string(label)) {}

  Pelorus(Pelorus&&) noexcept = default;
  Pelorus& operator=(Pelorus&&) noexcept = default;

  // Gives the stream away (consumes the connection).
  ReadWritePtr get_socket() &&;
  // Takes the stream out, leaving the connection without one (TLS upgrade), and puts one back.
  ReadWritePtr take_socket();
  void set_socket(ReadWritePtr socket);
  bool has_socket() const { return socket_ != nullptr; }
  // The stream, or NoEstablishedConnection.
  ReadWrite& stream();

  const std::string& label() const { return label_; }
  const std::optional<std::string>& udid() const { return udid_; }
  void set_udid(std::string udid) { udid_ = std::move(udid); }

  // One frame whose body is the XML form of `value`: length, body, flush.
  asio::awaitable<void> send_plist(const plist::Value& value);
  asio::awaitable<void> send_plist(const plist::Dictionary& dictionary);
  // One frame; its top value must be a dictionary. A reply with "Error" becomes the matching error.
  asio::awaitable<plist::Dictionary> read_plist();
  // Exactly n bytes.
  asio::awaitable<Bytes> read_raw(std::size_t n);
  // The check-in that services reached through RSD expect before their first request.
  asio::awaitable<void> rsd_checkin();

  // "Pelorus { socket: Some(...), label: \"...\", udid: None }".
  std::string debug() const;

 private:
  ReadWritePtr socket_;
  std::string label_;
  std::optional<std::string> udid_;
};

// The frame send_plist writes for `value`: 4-byte big-endian length, then the XML body.
Bytes encode_plist_frame(const plist::Value& value);

}  // namespace pelorus
