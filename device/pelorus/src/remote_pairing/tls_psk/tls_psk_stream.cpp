/*
 * Carries plaintext over an inner stream as protected records, sealing with the client keys and
 * opening with the server keys. Writes either seal one record into out_ or seal a prepared batch
 * in place. Reads collect bytes in ciphertext_, find whole records there and open them; content
 * opened in place stays in that buffer and is tracked by offsets in plaintext_. write_seq_ and
 * read_seq_ must match each record's position in its direction. Workers run only the sealing and
 * opening of a batch, and no lock guards the members, so two reads or two writes must not overlap.
 */
#include "remote_pairing/tls_psk/tls_psk_stream.hpp"

#include <algorithm>
#include <cstring>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

// Room for several whole records per read of the inner stream.
constexpr std::size_t kReadChunk = 256 * 1024;
// A batch is cut into parts of no less than a full record's content: below that, waking a helper
// costs more than it saves.
constexpr std::size_t kPartBytes = 16 * 1024;
// Records opened together at most.
constexpr std::size_t kOpenBatch = 64;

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

// Error categories compare by address, so all codes must share this one instance.
const TlsDecryptCategory& decrypt_category() {
  static const TlsDecryptCategory category;
  return category;
}

}  // namespace

// The failure with value 0 becomes code 1; message() subtracts the 1 again.
std::error_code tls_decrypt_error(OpenFailure failure) { return {static_cast<int>(failure) + 1, decrypt_category()}; }

// Takes exactly one record and no byte beyond it, so whoever reads the stream next starts at a
// record boundary. The big-endian length at offset 3 sizes the body, up to 65,535 bytes.
asio::awaitable<std::pair<std::uint8_t, Bytes>> read_record(ReadWrite& stream) {
  std::uint8_t header[kRecordHeaderLength];
  co_await read_exact_into(stream, header);
  Bytes body(load_be16(header + 3));
  co_await read_exact_into(stream, body);
  co_return std::pair{header[0], std::move(body)};
}

TlsPskStream::TlsPskStream(ReadWritePtr inner, const KeyBlock& keys, std::uint64_t read_seq,
                           crypto::RandomSource& random, RecordWorkers& workers)
    : inner_(std::move(inner)), workers_(&workers), random_(&random), read_seq_(read_seq) {
  // Part k of a batch uses only sealers_[k] or openers_[k], so no two threads share one during a
  // batch.
  for (std::size_t i = 0; i < workers.participants(); ++i) {
    sealers_.emplace_back(keys.client_mac_key, keys.client_write_key, keys.suite);
    openers_.emplace_back(keys.server_mac_key, keys.server_write_key, keys.suite);
  }
}

std::string TlsPskStream::debug() const {
  return "TlsPskStream { write_seq: " + std::to_string(write_seq_) + ", read_seq: " + std::to_string(read_seq_) + " }";
}

// Leaves write_seq_ alone; do_write_some advances it. out_ is reused from record to record and
// must stay untouched until its write has ended.
void TlsPskStream::seal_into(ByteView content) {
  std::uint8_t iv[kIvLength];
  random_->fill(iv);
  out_.clear();
  const CipherSuite suite = sealers_.front().suite();
  append_record_header(out_, content_type::application_data, sealed_body_length(content.size(), suite));
  sealers_.front().seal(write_seq_, content_type::application_data, content, iv, out_);
}

asio::awaitable<void> TlsPskStream::write_app_data(ByteView data) {
  std::size_t at = 0;
  do {
    // With the 16,384-byte limit, 40,000 bytes go out as pieces of 16,384, 16,384 and 7,232.
    const std::size_t n = std::min(data.size() - at, kMaxFragment);
    co_await write_all(data.subspan(at, n));
    at += n;
  } while (at < data.size());
}

std::size_t TlsPskStream::record_suffix(std::size_t content_length) const {
  // The sealed body counts the IV, the content and what follows it; taking off the first two
  // leaves the room to reserve behind the content.
  return sealed_body_length(content_length, sealers_.front().suite()) - kIvLength - content_length;
}

// The header as it is sent; the content length waits where the IV goes until the record is sealed.
void TlsPskStream::close_record(std::uint8_t* record, std::size_t content_length) const {
  record[0] = content_type::application_data;
  record[1] = 0x03;
  record[2] = 0x03;
  // This is already the sealed length, so write_records can step from record to record before
  // anything is sealed.
  store_be16(record + 3, static_cast<std::uint16_t>(sealed_body_length(content_length, sealers_.front().suite())));
  store_be16(record + kRecordHeaderLength, static_cast<std::uint16_t>(content_length));
}

asio::awaitable<void> TlsPskStream::write_records(std::span<std::uint8_t> batch) {
  struct LaidOut {
    std::span<std::uint8_t> body;
    std::size_t content_length = 0;
  };
  const std::uint64_t first_seq = write_seq_;
  try {
    std::vector<LaidOut> records;
    std::size_t content = 0;
    for (std::size_t at = 0; at < batch.size();) {
      std::uint8_t* record = batch.data() + at;
      const std::size_t body_length = load_be16(record + 3);
      const std::size_t content_length = load_be16(record + kRecordHeaderLength);
      if (at + kRecordHeaderLength + body_length > batch.size())
        throw PelorusError::internal_error("record batch cut short");
      const std::span<std::uint8_t> body(record + kRecordHeaderLength, body_length);
      // The content length had to be read first, as the IV overwrites it. Filling all IVs here
      // also keeps random_ off the worker threads.
      random_->fill(body.first(kIvLength));
      records.push_back({body, content_length});
      content += content_length;
      at += kRecordHeaderLength + body_length;
    }
    // One part per 16 KiB of content, at least one, and no more than there are records or sealers:
    // 100,000 bytes in 7 records give 6 parts, or 4 if there are only 4 sealers.
    const std::size_t parts =
        std::clamp<std::size_t>(content / kPartBytes, 1, std::min(records.size(), sealers_.size()));
    workers_->run(parts, [&](std::size_t part) {
      // Parts take records in strides: with 3 parts and 8 records, part 0 seals 0, 3 and 6, and
      // part 1 seals 1, 4 and 7. The sequence number comes from the index, so the order in which
      // parts finish does not matter.
      for (std::size_t i = part; i < records.size(); i += parts)
        sealers_[part].seal_in_place(first_seq + i, content_type::application_data, records[i].body,
                                     records[i].content_length);
    });
    write_seq_ = first_seq + records.size();
    co_await inner_->write_all(batch);
  } catch (...) {
    // Also reached when the layout check or the sealing throws; write_seq_ has not moved then and
    // this changes nothing.
    write_seq_ = first_seq;
    throw;
  }
}

// Sends at most one record and returns the count of plaintext bytes taken, not of bytes put on the
// wire. The inner write_all sends the record whole, so the caller never has to resume inside one.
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
  std::size_t n = 0;
  while (n < buffer.size() && !plaintext_.empty()) {
    Plaintext& front = plaintext_.front();
    // With 100 and 50 bytes waiting and a buffer of 120, this copies 100, drops that entry, then
    // copies 20 and leaves 30 for the next read.
    const std::size_t k = std::min(buffer.size() - n, front.end - front.at);
    std::memcpy(buffer.data() + n, ciphertext_.data() + front.at, k);
    n += k;
    front.at += k;
    if (front.at == front.end) plaintext_.pop_front();
  }
  return n;
}

// `at` must not lie beyond ciphertext_end_, or the unsigned subtraction wraps. Empty means that
// the header or part of the body has yet to arrive.
std::optional<TlsPskStream::Record> TlsPskStream::whole_record(std::size_t at) const {
  if (ciphertext_end_ - at < kRecordHeaderLength) return std::nullopt;
  const std::size_t length = kRecordHeaderLength + load_be16(ciphertext_.data() + at + 3);
  if (ciphertext_end_ - at < length) return std::nullopt;
  return Record{at, length};
}

// The caller must have seen a whole record at ciphertext_at_. The returned span points into the
// buffer and holds only until the next fill(), which may move or reallocate the bytes.
std::span<std::uint8_t> TlsPskStream::consume_record(std::uint8_t& type) {
  const Record whole = *whole_record(ciphertext_at_);
  std::uint8_t* record = ciphertext_.data() + whole.at;
  type = record[0];
  ciphertext_at_ += whole.length;
  return {record + kRecordHeaderLength, whole.length - kRecordHeaderLength};
}

// Content waits in opened records first, then a failure found among them; a lone record the
// reader's buffer can hold is decrypted straight into it, unless the suite opens faster in place;
// the others open in place, together, and are read from there. An empty record is no end of the
// stream.
asio::awaitable<std::size_t> TlsPskStream::do_read_some(std::span<std::uint8_t> buffer) {
  for (;;) {
    if (!plaintext_.empty()) co_return take_plaintext(buffer);
    if (failure_) {
      const Failure failed = *failure_;
      // Cleared before check_opened throws, so the failure is reported once and a later read goes
      // on with the next record. read_seq_ has counted only the records before the failed one, so
      // the log names the right number.
      failure_.reset();
      check_opened(failed.type, failed.body_length, failed.why);
    }
    if (peer_closed_) co_return 0;
    const std::optional<Record> front = whole_record(ciphertext_at_);
    if (!front) {
      if (!co_await fill()) co_return 0;
      continue;
    }
    const std::uint8_t type = ciphertext_[front->at];
    const std::size_t body_length = front->length - kRecordHeaderLength;
    if (type == content_type::alert) {
      std::uint8_t alert = 0;
      const std::span<std::uint8_t> body = consume_record(alert);
      ByteView content;
      // Alerts are protected like data and use up a sequence number too.
      check_opened(alert, body.size(), openers_.front().open_in_place(read_seq_, alert, body, content));
      on_alert(content);
      continue;
    }
    const bool alone = !whole_record(front->at + front->length);
    // The IV at the front of the body yields no content, so the body may be longer than the
    // reader's buffer by that much.
    if (alone && !openers_.front().opens_best_in_place() && body_length <= buffer.size() + kIvLength) {
      std::uint8_t kind = 0;
      const std::span<std::uint8_t> body = consume_record(kind);
      std::size_t length = 0;
      check_opened(kind, body.size(), openers_.front().open_into(read_seq_, kind, body, buffer, length));
      // Returning 0 would look like the end of the stream, so an empty record sends the loop on to
      // the next.
      if (length != 0) co_return length;
      continue;
    }
    open_front_records();
  }
}

// Needs a whole record that is not an alert at ciphertext_at_, which do_read_some has checked;
// records.front() relies on it.
void TlsPskStream::open_front_records() {
  struct Outcome {
    std::optional<OpenFailure> failure;
    ByteView content;
  };
  std::vector<Record> records;
  std::size_t bytes = 0;
  for (std::size_t at = ciphertext_at_; records.size() < kOpenBatch;) {
    const std::optional<Record> next = whole_record(at);
    // An alert may end the session, so it is left for do_read_some to handle once the content
    // before it has been read.
    if (!next || ciphertext_[next->at] == content_type::alert) break;
    records.push_back(*next);
    bytes += next->length;
    at += next->length;
  }
  const std::size_t n = records.size();
  const std::size_t first = records.front().at;
  const std::size_t last = records.back().at + records.back().length;
  // Opening in place overwrites the records; those after a failure must open again.
  if (n > 1) kept_.assign(ciphertext_.begin() + first, ciphertext_.begin() + last);
  // Sized in advance, so each thread writes only to the elements of its own records.
  std::vector<Outcome> outcomes(n);
  const std::uint64_t seq = read_seq_;
  const std::size_t parts = std::clamp<std::size_t>(bytes / kPartBytes, 1, std::min(n, openers_.size()));
  workers_->run(parts, [&](std::size_t part) {
    for (std::size_t i = part; i < n; i += parts) {
      std::uint8_t* record = ciphertext_.data() + records[i].at;
      const std::span<std::uint8_t> body(record + kRecordHeaderLength, records[i].length - kRecordHeaderLength);
      // The number seq + i assumes that all earlier records open. If one does not, the results
      // after it are thrown away below.
      outcomes[i].failure = openers_[part].open_in_place(seq + i, record[0], body, outcomes[i].content);
    }
  });
  // Results are taken in record order whatever order the parts ended in. Starting at sequence 10
  // with the third of five records failing, two are counted, read_seq_ stops at 12, and the fourth
  // and fifth get their received bytes back to be opened later, from 12 on.
  for (std::size_t i = 0; i < n; ++i) {
    const Record& record = records[i];
    ciphertext_at_ = record.at + record.length;
    if (outcomes[i].failure) {
      failure_ = Failure{ciphertext_[record.at], record.length - kRecordHeaderLength, *outcomes[i].failure};
      if (ciphertext_at_ < last)
        std::memcpy(ciphertext_.data() + ciphertext_at_, kept_.data() + (ciphertext_at_ - first),
                    last - ciphertext_at_);
      return;
    }
    ++read_seq_;
    if (!outcomes[i].content.empty()) {
      // Kept as an offset rather than a pointer, because fill() may move or reallocate the buffer
      // while the content waits.
      const auto at = static_cast<std::size_t>(outcomes[i].content.data() - ciphertext_.data());
      plaintext_.push_back({at, at + outcomes[i].content.size()});
    }
  }
}

void TlsPskStream::check_opened(std::uint8_t type, std::size_t body_length, std::optional<OpenFailure> failure) {
  if (failure) {
    log().warn("TLS decrypt failed (ct={}, seq={}, body_len={}): {}", type, read_seq_, body_length,
               failure_text(*failure));
    throw PelorusError::socket(tls_decrypt_error(*failure));
  }
  ++read_seq_;
}

// An alert is the peer ending the session, never data: close_notify is the end of the stream,
// any other alert a failure.
void TlsPskStream::on_alert(ByteView content) {
  // Content that is not exactly two bytes gives -1 and so counts as a failure, never as
  // close_notify.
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
  const std::size_t drop = plaintext_.empty() ? ciphertext_at_ : plaintext_.front().at;
  // With ciphertext_at_ at 5,000, the end at 6,000 and no content waiting, the last 1,000 bytes
  // move to the front and the two become 0 and 1,000. All offsets must shift together, since they
  // index the same buffer.
  if (drop != 0) {
    std::memmove(ciphertext_.data(), ciphertext_.data() + drop, ciphertext_end_ - drop);
    ciphertext_end_ -= drop;
    ciphertext_at_ -= drop;
    for (Plaintext& p : plaintext_) {
      p.at -= drop;
      p.end -= drop;
    }
  }
  if (ciphertext_.size() < ciphertext_end_ + kReadChunk) ciphertext_.resize(ciphertext_end_ + kReadChunk);
  // The inner stream writes straight into the buffer while this is suspended, so nothing may
  // resize or shift ciphertext_ until it resumes.
  const std::size_t got = co_await inner_->read_some(std::span(ciphertext_).subspan(ciphertext_end_));
  ciphertext_end_ += got;
  co_return got != 0;
}

// Leaves read_seq_ alone; open_record counts the record once it opens. The body is copied out
// because the next fill() may overwrite it.
asio::awaitable<std::pair<std::uint8_t, Bytes>> TlsPskStream::read_raw_record() {
  while (!whole_record(ciphertext_at_))
    if (!co_await fill()) throw PelorusError::socket(unexpected_eof());
  std::uint8_t type = 0;
  const std::span<std::uint8_t> body = consume_record(type);
  co_return std::pair{type, Bytes(body.begin(), body.end())};
}

Bytes TlsPskStream::open_record(std::uint8_t mac_type, ByteView body) {
  Bytes content;
  // The caller's `mac_type` is used, as the body comes without its header. A failure leaves
  // read_seq_ unchanged, so the same number applies to the next attempt.
  if (const auto failure = openers_.front().open(read_seq_, mac_type, body, content))
    throw PelorusError::internal_error(std::string(failure_text(*failure)));
  ++read_seq_;
  return content;
}

asio::awaitable<void> TlsPskStream::do_shutdown() { co_await inner_->shutdown(); }

void TlsPskStream::do_close() noexcept { inner_->close(); }

}  // namespace pelorus::remote_pairing::tls_psk
