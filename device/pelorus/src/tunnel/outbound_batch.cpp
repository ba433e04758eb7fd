/*
 * Lays packets into a queue of batches, cutting them into records when there is framing. add()
 * asks open_room() for space piece by piece, and take() removes batches from the front while new
 * bytes go to the back. At most one record is open, in the last batch.
 */
#include "tunnel/outbound_batch.hpp"

#include <algorithm>

namespace pelorus::tunnel {

OutboundBatch::OutboundBatch(const RecordFraming* framing, std::size_t batch_size)
    : framing_(framing), batch_size_(batch_size) {}

std::size_t OutboundBatch::open_room(std::size_t want) {
  // The size is checked before adding, so a batch may overrun: with a limit of 100, 30-byte
  // packets fill it to 120.
  if (batches_.empty() || batches_.back().size() >= batch_size_) {
    if (record_open_) close_record();
    batches_.push_back(spare_.empty() ? Bytes() : std::move(spare_.back()));
    if (!spare_.empty()) spare_.pop_back();
    batches_.back().clear();
  }
  if (!framing_) return want;
  if (record_open_ && record_fill_ == framing_->record_content_limit()) close_record();
  if (!record_open_) {
    Bytes& batch = batches_.back();
    record_at_ = batch.size();
    batch.resize(record_at_ + framing_->record_prefix());
    size_ += framing_->record_prefix();
    record_fill_ = 0;
    record_open_ = true;
  }
  return std::min(want, framing_->record_content_limit() - record_fill_);
}

void OutboundBatch::close_record() {
  Bytes& batch = batches_.back();
  const std::size_t suffix = framing_->record_suffix(record_fill_);
  framing_->close_record(batch.data() + record_at_, record_fill_);
  batch.resize(batch.size() + suffix);
  size_ += suffix;
  record_open_ = false;
}

Bytes OutboundBatch::take() {
  if (batches_.empty()) return {};
  // Earlier batches had their record closed when the next one was opened.
  if (batches_.size() == 1 && record_open_) close_record();
  Bytes batch = std::move(batches_.front());
  batches_.pop_front();
  size_ -= batch.size();
  return batch;
}

void OutboundBatch::recycle(Bytes batch) {
  if (spare_.size() < 4) spare_.push_back(std::move(batch));
}

void OutboundBatch::clear() {
  batches_.clear();
  size_ = 0;
  record_open_ = false;
}

}  // namespace pelorus::tunnel
