// What the tunnel needs of a stream that carries its bytes in records of its own (TLS-PSK): the
// tunnel lays its outgoing packets out as record contents in its write batch, with room for each
// record's framing, and the stream seals the records there, in place.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

namespace pelorus::tunnel {

class RecordFraming {
 public:
  // The most content bytes one record carries.
  virtual std::size_t record_content_limit() const = 0;
  // Bytes of framing before a record's content.
  virtual std::size_t record_prefix() const = 0;
  // Bytes of framing after `content_length` content bytes.
  virtual std::size_t record_suffix(std::size_t content_length) const = 0;
  // Marks a laid-out record (its prefix at `record`) as holding `content_length` bytes.
  virtual void close_record(std::uint8_t* record, std::size_t content_length) const = 0;
  // Seals the closed records that fill `batch`, in order, and writes them; I/O failures are
  // Socket, and then nothing of the batch counts as sent.
  virtual asio::awaitable<void> write_records(std::span<std::uint8_t> batch) = 0;

 protected:
  ~RecordFraming() = default;
};

}  // namespace pelorus::tunnel
