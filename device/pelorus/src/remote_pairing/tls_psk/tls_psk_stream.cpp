#include "remote_pairing/tls_psk/tls_psk_stream.hpp"

#include <algorithm>
#include <cstring>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

// Room for several whole records per read of the inner stream.
constexpr std::size_t kReadChunk = 64 * 1024;

class TlsDecryptCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tls_psk"; }
  std::string message(int code) const override {
    // Codes are the failures counted from 1: a zero code would read as no error at all.
    if (code < 1 || code > static_cast<int>(OpenFailure::BadMac) + 1) return "TLS decrypt";
    return "TLS decrypt: " + std::string(failure_text(static_cast<OpenFailure>(code - 1)));
  }
  std::error_condition default_error_condition(int code) const noexcept override { return {code, *this}; }
};

const TlsDecryptCategory& decrypt_category() {
  static const TlsDecryptCategory category;
  return category;
}

}  // namespace

std::error_code tls_decrypt_error(OpenFailure failure) { return {static_cast<int>(failure) + 1, decrypt_category()}; }

asio::awaitable<std::pair<std::uint8_t, Bytes>> read_record(ReadWrite& stream) {
  std::uint8_t header[kRecordHeaderLength];
  co_await read_exact_into(stream, header);
  Bytes body(load_be16(header + 3));
  co_await read_exact_into(stream, body);
  co_return std::pair{header[0], std::move(body)};
}

TlsPskStream::TlsPskStream(ReadWritePtr inner, const KeyBlock& keys, std::uint64_t read_seq,
                           crypto::RandomSource& random)
    : inner_(std::move(inner)),
      sealer_(keys.client_mac_key, keys.client_write_key, keys.suite),
      opener_(keys.server_mac_key, keys.server_write_key, keys.suite),
      random_(&random),
      read_seq_(read_seq) {}

std::string TlsPskStream::debug() const {
  return "TlsPskStream { write_seq: " + std::to_string(write_seq_) + ", read_seq: " + std::to_string(read_seq_) + " }";
}

void TlsPskStream::seal_into(ByteView content) {
  std::uint8_t iv[kIvLength];
  random_->fill(iv);
  out_.clear();
  append_record_header(out_, content_type::application_data, sealed_body_length(content.size(), sealer_.suite()));
  sealer_.seal(write_seq_, content_type::application_data, content, iv, out_);
}

asio::awaitable<void> TlsPskStream::write_app_data(ByteView data) {
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(data.size() - at, kMaxFragment);
    co_await write_all(data.subspan(at, n));
    at += n;
  } while (at < data.size());
}

std::size_t TlsPskStream::record_suffix(std::size_t content_length) const {
  return sealed_body_length(content_length, sealer_.suite()) - kIvLength - content_length;
}

// The header as it is sent; the content length waits where the IV goes until the record is sealed.
void TlsPskStream::close_record(std::uint8_t* record, std::size_t content_length) const {
  record[0] = content_type::application_data;
  record[1] = 0x03;
  record[2] = 0x03;
  store_be16(record + 3, static_cast<std::uint16_t>(sealed_body_length(content_length, sealer_.suite())));
  store_be16(record + kRecordHeaderLength, static_cast<std::uint16_t>(content_length));
}

asio::awaitable<void> TlsPskStream::write_records(std::span<std::uint8_t> batch) {
  const std::uint64_t first_seq = write_seq_;
  try {
    for (std::size_t at = 0; at < batch.size();) {
      std::uint8_t* record = batch.data() + at;
      const std::size_t body_length = load_be16(record + 3);
      const std::size_t content_length = load_be16(record + kRecordHeaderLength);
      if (at + kRecordHeaderLength + body_length > batch.size())
        throw PelorusError::internal_error("record batch cut short");
      std::uint8_t* body = record + kRecordHeaderLength;
      random_->fill(std::span(body, kIvLength));
      sealer_.seal_in_place(write_seq_++, content_type::application_data, std::span(body, body_length), content_length);
      at += kRecordHeaderLength + body_length;
    }
    co_await inner_->write_all(batch);
  } catch (...) {
    write_seq_ = first_seq;
    throw;
  }
}

asio::awaitable<std::size_t> TlsPskStream::do_write_some(ByteView data) {
  const std::size_t n = std::min(data.size(), kMaxFragment);
  seal_into(data.first(n));
  ++write_seq_;
  try {
    co_await inner_->write_all(out_);
  } catch (...) {
    --write_seq_;
    throw;
  }
  co_return n;
}

std::size_t TlsPskStream::take_plaintext(std::span<std::uint8_t> buffer) {
  const std::size_t n = std::min(buffer.size(), plaintext_end_ - plaintext_at_);
  std::memcpy(buffer.data(), ciphertext_.data() + plaintext_at_, n);
  plaintext_at_ += n;
  return n;
}

bool TlsPskStream::whole_record_buffered() {
  const std::size_t buffered = ciphertext_end_ - ciphertext_at_;
  if (expected_length_ == 0 && buffered >= kRecordHeaderLength)
    expected_length_ = kRecordHeaderLength + load_be16(ciphertext_.data() + ciphertext_at_ + 3);
  return expected_length_ != 0 && buffered >= expected_length_;
}

std::span<std::uint8_t> TlsPskStream::consume_record(std::uint8_t& type) {
  std::uint8_t* record = ciphertext_.data() + ciphertext_at_;
  type = record[0];
  const std::span<std::uint8_t> body(record + kRecordHeaderLength, expected_length_ - kRecordHeaderLength);
  ciphertext_at_ += expected_length_;
  expected_length_ = 0;
  return body;
}

// A record the reader's buffer can hold is decrypted straight into it, unless the suite opens
// faster in place; the others open in place in the ciphertext buffer and are read from there.
// An empty record is no end of the stream.
asio::awaitable<std::size_t> TlsPskStream::do_read_some(std::span<std::uint8_t> buffer) {
  if (plaintext_at_ < plaintext_end_) co_return take_plaintext(buffer);
  for (;;) {
    if (peer_closed_) co_return 0;
    if (!whole_record_buffered()) {
      if (!co_await fill()) co_return 0;
      continue;
    }
    std::uint8_t type = 0;
    const std::span<std::uint8_t> body = consume_record(type);
    if (type != content_type::alert && !opener_.opens_best_in_place() && body.size() <= buffer.size() + kIvLength) {
      std::size_t length = 0;
      check_opened(type, body, opener_.open_into(read_seq_, type, body, buffer, length));
      if (length != 0) co_return length;
      continue;
    }
    ByteView content;
    check_opened(type, body, opener_.open_in_place(read_seq_, type, body, content));
    if (type == content_type::alert) {
      on_alert(content);
      continue;
    }
    plaintext_at_ = static_cast<std::size_t>(content.data() - ciphertext_.data());
    plaintext_end_ = plaintext_at_ + content.size();
    if (!content.empty()) co_return take_plaintext(buffer);
  }
}

void TlsPskStream::check_opened(std::uint8_t type, ByteView body, std::optional<OpenFailure> failure) {
  if (failure) {
    log().warn("TLS decrypt failed (ct={}, seq={}, body_len={}): {}", type, read_seq_, body.size(),
               failure_text(*failure));
    throw PelorusError::socket(tls_decrypt_error(*failure));
  }
  ++read_seq_;
}

// An alert is the peer ending the session, never data: close_notify is the end of the stream,
// any other alert a failure.
void TlsPskStream::on_alert(ByteView content) {
  const int description = content.size() == 2 ? content[1] : -1;
  if (description == 0) {
    log().debug("TLS peer sent close_notify");
    peer_closed_ = true;
    return;
  }
  log().warn("TLS alert from the peer: description {}", description);
  throw PelorusError::socket(std::make_error_code(std::errc::connection_aborted));
}

asio::awaitable<bool> TlsPskStream::fill() {
  // Drop consumed bytes first (content still to be read stays), so the buffer holds little more
  // than one partial record and a read's worth of room. It never shrinks: growing zero-fills.
  if (plaintext_at_ == plaintext_end_) plaintext_at_ = plaintext_end_ = ciphertext_at_;
  const std::size_t drop = plaintext_at_;
  if (drop != 0) {
    std::memmove(ciphertext_.data(), ciphertext_.data() + drop, ciphertext_end_ - drop);
    ciphertext_end_ -= drop;
    ciphertext_at_ -= drop;
    plaintext_at_ -= drop;
    plaintext_end_ -= drop;
  }
  if (ciphertext_.size() < ciphertext_end_ + kReadChunk) ciphertext_.resize(ciphertext_end_ + kReadChunk);
  const std::size_t got = co_await inner_->read_some(std::span(ciphertext_).subspan(ciphertext_end_));
  ciphertext_end_ += got;
  co_return got != 0;
}

asio::awaitable<std::pair<std::uint8_t, Bytes>> TlsPskStream::read_raw_record() {
  while (!whole_record_buffered())
    if (!co_await fill()) throw PelorusError::socket(unexpected_eof());
  std::uint8_t type = 0;
  const std::span<std::uint8_t> body = consume_record(type);
  co_return std::pair{type, Bytes(body.begin(), body.end())};
}

Bytes TlsPskStream::open_record(std::uint8_t mac_type, ByteView body) {
  Bytes content;
  if (const auto failure = opener_.open(read_seq_, mac_type, body, content))
    throw PelorusError::internal_error(std::string(failure_text(*failure)));
  ++read_seq_;
  return content;
}

asio::awaitable<void> TlsPskStream::do_shutdown() { co_await inner_->shutdown(); }

void TlsPskStream::do_close() noexcept { inner_->close(); }

}  // namespace pelorus::remote_pairing::tls_psk
