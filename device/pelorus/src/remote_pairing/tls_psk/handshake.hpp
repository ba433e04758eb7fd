// The client side of the tunnel's TLS 1.2 PSK handshake.
#pragma once

#include <memory>

#include "remote_pairing/tls_psk/tls_psk_stream.hpp"

namespace pelorus::remote_pairing::tls_psk {

// The client side of a TLS 1.2 PSK handshake (empty identity, no extensions) over a fresh TCP
// stream, which it takes over. Failures are PelorusError (Socket for I/O, InternalError for the
// protocol); the stream is closed on failure.
// The client random and every IV come from `random`, which must outlive the stream.
asio::awaitable<std::unique_ptr<TlsPskStream>> tls_psk_handshake(
    ReadWritePtr stream, ByteView key, crypto::RandomSource& random = crypto::system_random());

// "TLS Alert: level=2 desc=40 (handshake_failure)" names come from this table.
const char* alert_name(std::uint8_t description);

}  // namespace pelorus::remote_pairing::tls_psk
