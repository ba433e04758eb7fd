// The stream that carries the tunnel's packets in TLS records once the handshake is done.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "core/read_write.hpp"
#include "crypto/random.hpp"
#include "remote_pairing/tls_psk/record.hpp"
#include "tunnel/record_framing.hpp"

namespace pelorus::remote_pairing::tls_psk {

// The I/O error a record that does not open is reported as: kind "other", text "TLS decrypt: ...".
std::error_code tls_decrypt_error(OpenFailure failure);

// Reads one raw record (content type, body) from the stream; any read failure is Socket.
asio::awaitable<std::pair<std::uint8_t, Bytes>> read_record(ReadWrite& stream);

// Protected application data over a TCP stream, after a completed handshake. The tunnel lays its
// packets out in application-data records and has them sealed in place (RecordFraming).
class TlsPskStream final : public ReadWrite, public pelorus::tunnel::RecordFraming {
 public:
  // Record IVs come from `random`, which must outlive the stream.
  TlsPskStream(ReadWritePtr inner, const KeyBlock& keys, std::uint64_t read_seq,
               crypto::RandomSource& random = crypto::system_random());

  executor_type get_executor() override { return inner_->get_executor(); }
  // Shows the type name and the sequence numbers only.
  std::string debug() const override;

  std::uint64_t write_seq() const { return write_seq_; }
  std::uint64_t read_seq() const { return read_seq_; }

  // Seals and writes bytes as application-data records of at most 16,384 bytes, each whole.
  asio::awaitable<void> write_app_data(ByteView data);
  // Reads the next whole record, still protected (buffered bytes first).
  asio::awaitable<std::pair<std::uint8_t, Bytes>> read_raw_record();
  // Opens a record in the server direction with read_seq and `mac_type`; InternalError on failure.
  Bytes open_record(std::uint8_t mac_type, ByteView body);

  std::size_t record_content_limit() const override { return kMaxFragment; }
  std::size_t record_prefix() const override { return kRecordHeaderLength + kIvLength; }
  std::size_t record_suffix(std::size_t content_length) const override;
  void close_record(std::uint8_t* record, std::size_t content_length) const override;
  // Each record sealed with the next write_seq; a failed write leaves write_seq as it was.
  asio::awaitable<void> write_records(std::span<std::uint8_t> batch) override;

 protected:
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::size_t> do_write_some(ByteView data) override;
  asio::awaitable<void> do_shutdown() override;
  void do_close() noexcept override;

 private:
  // Seals one record of `content` into out_ (header and body) with write_seq.
  void seal_into(ByteView content);
  std::size_t take_plaintext(std::span<std::uint8_t> buffer);
  // Counts an opened record, or logs and throws its failure.
  void check_opened(std::uint8_t type, ByteView body, std::optional<OpenFailure> failure);
  // Ends the stream on close_notify; throws on any other alert.
  void on_alert(ByteView content);
  // A whole record at the front of the ciphertext buffer, if one has arrived.
  bool whole_record_buffered();
  // Reads more ciphertext; false at the end of the stream.
  asio::awaitable<bool> fill();
  // Takes the whole record at the front of the buffer; its body, still protected.
  std::span<std::uint8_t> consume_record(std::uint8_t& type);

  ReadWritePtr inner_;
  RecordSealer sealer_;
  RecordOpener opener_;
  crypto::RandomSource* random_;
  // Received bytes are [0, ciphertext_end_) of ciphertext_; the rest is room for the next read.
  Bytes ciphertext_;
  std::size_t ciphertext_end_ = 0;
  // Opened content not yet read: bytes [plaintext_at_, plaintext_end_) of ciphertext_.
  std::size_t plaintext_at_ = 0;
  std::size_t plaintext_end_ = 0;
  std::size_t ciphertext_at_ = 0;
  std::size_t expected_length_ = 0;
  Bytes out_;
  std::uint64_t write_seq_ = 1;
  std::uint64_t read_seq_ = 0;
  bool peer_closed_ = false;  // a close_notify alert arrived
};

}  // namespace pelorus::remote_pairing::tls_psk
