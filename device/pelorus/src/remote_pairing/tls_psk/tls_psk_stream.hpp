// The stream that carries the tunnel's packets in TLS records once the handshake is done.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/read_write.hpp"
#include "crypto/random.hpp"
#include "remote_pairing/tls_psk/record.hpp"
#include "remote_pairing/tls_psk/record_workers.hpp"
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
  // Record IVs come from `random`, which must outlive the stream. Batches of records are sealed
  // and opened with `workers` (which must outlive it too).
  TlsPskStream(ReadWritePtr inner, const KeyBlock& keys, std::uint64_t read_seq,
               crypto::RandomSource& random = crypto::system_random(),
               RecordWorkers& workers = RecordWorkers::shared());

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
  // Each record sealed with the next write_seq, several at once; a failed write leaves write_seq
  // as it was.
  asio::awaitable<void> write_records(std::span<std::uint8_t> batch) override;

 protected:
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::size_t> do_write_some(ByteView data) override;
  asio::awaitable<void> do_shutdown() override;
  void do_close() noexcept override;

 private:
  // A record's place in the ciphertext buffer: its first byte and its whole length.
  struct Record {
    std::size_t at = 0;
    std::size_t length = 0;
  };
  // Opened content waiting for the reader: bytes [at, end) of the ciphertext buffer.
  struct Plaintext {
    std::size_t at = 0;
    std::size_t end = 0;
  };
  struct Failure {
    std::uint8_t type = 0;
    std::size_t body_length = 0;
    OpenFailure why{};
  };

  // Seals one record of `content` into out_ (header and body) with write_seq.
  void seal_into(ByteView content);
  // Copies waiting content into `buffer`, from as many opened records as fit.
  std::size_t take_plaintext(std::span<std::uint8_t> buffer);
  // Counts an opened record, or logs and throws its failure.
  void check_opened(std::uint8_t type, std::size_t body_length, std::optional<OpenFailure> failure);
  // Ends the stream on close_notify; throws on any other alert.
  void on_alert(ByteView content);
  // The whole record at `at` of the buffer, if it has arrived.
  std::optional<Record> whole_record(std::size_t at) const;
  // Reads more ciphertext; false at the end of the stream.
  asio::awaitable<bool> fill();
  // Takes the whole record at the front of the buffer; its body, still protected.
  std::span<std::uint8_t> consume_record(std::uint8_t& type);
  // Opens the whole records at the front of the buffer up to the first alert, together. Those
  // before the first that fails become content; that one is consumed and its failure kept for
  // the reader; the ones after it stay as they arrived.
  void open_front_records();

  ReadWritePtr inner_;
  // One sealer and one opener for each part a batch may be cut into; the first serves alone.
  std::vector<RecordSealer> sealers_;
  std::vector<RecordOpener> openers_;
  RecordWorkers* workers_;
  crypto::RandomSource* random_;
  // Received bytes are [0, ciphertext_end_) of ciphertext_; the rest is room for the next read.
  Bytes ciphertext_;
  std::size_t ciphertext_end_ = 0;
  std::size_t ciphertext_at_ = 0;
  std::deque<Plaintext> plaintext_;
  std::optional<Failure> failure_;  // reported once the content before it has been read
  Bytes kept_;                      // a batch's records as they arrived, while it opens
  Bytes out_;
  std::uint64_t write_seq_ = 1;
  std::uint64_t read_seq_ = 0;
  bool peer_closed_ = false;  // a close_notify alert arrived
};

}  // namespace pelorus::remote_pairing::tls_psk
