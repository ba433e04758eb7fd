// HMAC over OpenSSL under one key, set up once: each MAC starts again from the keyed state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "core/bytes.hpp"
#include "crypto/crypto.hpp"

namespace pelorus::crypto {

class Hmac {
 public:
  Hmac(Hash hash, ByteView key);
  ~Hmac();
  Hmac(Hmac&&) noexcept;
  Hmac& operator=(Hmac&&) noexcept;

  std::size_t size() const { return size_; }

  // The MAC of the parts joined, into `out` (size() bytes).
  void compute(std::initializer_list<ByteView> parts, std::span<std::uint8_t> out);
  Bytes compute(std::initializer_list<ByteView> parts);

  // The MAC of a TLS CBC record's 13-byte MAC header and content, in a time that depends only on
  // `padded_length`, never on `content_length`: `content` is followed in memory by the rest of
  // its `padded_length` bytes (MAC and padding), which are read too.
  void compute_tls_cbc(ByteView header, const std::uint8_t* content, std::size_t content_length,
                       std::size_t padded_length, std::span<std::uint8_t> out);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  std::size_t size_ = 0;
};

}  // namespace pelorus::crypto
