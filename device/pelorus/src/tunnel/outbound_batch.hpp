// The tunnel's outgoing packets, copied once, straight into the batches its stream writes: laid
// out as record contents when the stream frames records of its own, back to back otherwise.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "core/bytes.hpp"
#include "tunnel/record_framing.hpp"

namespace pelorus::tunnel {

class OutboundBatch {
 public:
  // Batches close at about `batch_size` bytes; `framing` may be null.
  OutboundBatch(const RecordFraming* framing, std::size_t batch_size);

  // Appends one packet's bytes, gathered from pieces (`copy(offset, length, to)` copies them).
  template <class Copy>
  void add(std::size_t length, Copy copy);
  // The oldest batch, its last record closed; empty when nothing waits.
  Bytes take();
  // Gives a written batch's memory back for reuse.
  void recycle(Bytes batch);
  // Bytes waiting, framing included.
  std::size_t size() const { return size_; }
  void clear();

 private:
  // Room for `want` content bytes at the end of the open batch: how many fit in its open record.
  std::size_t open_room(std::size_t want);
  void close_record();

  const RecordFraming* framing_;
  std::size_t batch_size_;
  std::deque<Bytes> batches_;
  std::vector<Bytes> spare_;
  std::size_t size_ = 0;
  std::size_t record_at_ = 0;    // offset of the open record's prefix in the last batch
  std::size_t record_fill_ = 0;  // content bytes in the open record
  bool record_open_ = false;
};

template <class Copy>
void OutboundBatch::add(std::size_t length, Copy copy) {
  std::size_t done = 0;
  while (done < length) {
    const std::size_t n = open_room(length - done);
    Bytes& batch = batches_.back();
    const std::size_t at = batch.size();
    batch.resize(at + n);
    copy(done, n, batch.data() + at);
    done += n;
    size_ += n;
    record_fill_ += n;
  }
}

}  // namespace pelorus::tunnel
