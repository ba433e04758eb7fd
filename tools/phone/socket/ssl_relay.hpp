// The relay of the phone's blocking threads between a TLS connection and a descriptor: what TLS
// decrypts goes out on the descriptor, what the descriptor gives goes back in TLS records cut
// wherever its reads fall.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>

namespace tools::phone::socket {

// Bytes carried each way, counted as they go.
struct RelayCounts {
  std::atomic<std::size_t> out_of_tls{0};
  std::atomic<std::size_t> into_tls{0};
};

// Carries bytes both ways between `socket` (through `ssl`, or plain when it is null) and `other`
// until either side ends or fails, or `stop` becomes readable; the caller keeps every descriptor.
void relay(int socket, SSL* ssl, int other, int stop, RelayCounts* counts = nullptr);

}  // namespace tools::phone::socket
