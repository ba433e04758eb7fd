// The live link's TLS 1.2 pre-shared-key server settings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <asio/ssl/context.hpp>

namespace valtric::live {

// The live link's TLS: version 1.2 only, the one PSK suite, no certificates,
// and the one PSK identity the phone app uses.
struct LiveTls {
  static constexpr std::string_view identity = "pxwbfts-uvzh-z7";
  static constexpr std::uint16_t suite = 0x00A8;  // TLS_PSK_WITH_AES_128_GCM_SHA256
  static constexpr const char* suiteName = "PSK-AES128-GCM-SHA256";

  using Key = std::array<std::uint8_t, 32>;

  // A server context that answers only `identity` with `key`; any other
  // identity fails the handshake. The context keeps its own copy of the key.
  static asio::ssl::context serverContext(const Key& key);

  // Whether an established connection runs TLS 1.2 with the pinned suite.
  static bool pinned(SSL* ssl);
};

}  // namespace valtric::live
