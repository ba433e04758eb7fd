/*
 * Queues frames under a lock and hands them to a pump one at a time, with drop rules that depend
 * on the role. `offer` returns true when a pump has to be started, and `scheduled_` then stays set
 * until `next` finds the queue empty, so a single pump runs at a time. Drops gather in `lost_` and
 * `askKey_`, which the following `next` reports and clears.
 */
#include "live/live_outbox.hpp"

#include <algorithm>

namespace valtric::live {

std::size_t LiveOutbox::queuedBytes() const {
  std::size_t total = 0;
  for (const auto& packet : queue_) total += packet.data.size();
  return total;
}

bool LiveOutbox::offer(LiveKind kind, Bytes data, double now) {
  std::lock_guard guard(lock_);
  if (!accepting_) return false;
  if (role_ == Role::pictures) {
    offerPicture(kind, data, now);
  } else if (!offerControl(kind, data, now)) {
    return false;
  }
  if (scheduled_) return false;
  scheduled_ = true;
  return true;
}

bool LiveOutbox::offerControl(LiveKind kind, Bytes& data, double now) {
  auto full = [&] {
    // The byte limit is waived for an empty queue, so a 20,000-byte frame still enters alone
    // despite the 16,384 limit; otherwise the loop below could never make room for it.
    return queue_.size() >= controlPackets || (!queue_.empty() && queuedBytes() + data.size() > controlBytes);
  };
  while (full()) {
    auto oldestAudio = std::find_if(queue_.begin(), queue_.end(), [](auto& p) { return p.kind == LiveKind::audio; });
    if (oldestAudio != queue_.end()) {
      queue_.erase(oldestAudio);
      ++lost_;
    } else if (kind == LiveKind::audio) {
      ++lost_;
      return false;
    } else {
      // With no audio left to evict, the oldest frame goes, and `lost_` does not count it.
      queue_.pop_front();
    }
  }
  queue_.push_back({kind, std::move(data), now});
  return true;
}

void LiveOutbox::dropAllPictures(bool wantKey) {
  lost_ += queue_.size();
  queue_.clear();
  needKey_ = askKey_ = wantKey;
}

// A dropped picture schedules the pump too, so that its count and the key request go out at once.
void LiveOutbox::offerPicture(LiveKind kind, Bytes& data, double now) {
  // The count is tested before the push with `<=`, so a fifth picture still enters at size 4 and
  // the sixth overflows.
  bool fits = queue_.size() <= picturePackets && queuedBytes() + data.size() <= pictureBytes;
  if (kind == LiveKind::video && fits) {
    if (needKey_) {
      ++lost_;
      return;
    }
  } else {
    bool isVideo = kind == LiveKind::video;
    // A key frame lands here even when it fits: it replaces what waits and, by passing false,
    // lifts `needKey_`. An overflowing video passes true and is itself lost.
    dropAllPictures(isVideo);
    if (isVideo) {
      ++lost_;
      return;
    }
  }
  queue_.push_back({kind, std::move(data), now});
}

LiveOutbox::Turn LiveOutbox::next(double now) {
  std::lock_guard guard(lock_);
  Turn turn;
  while (!turn.packet) {
    if (queue_.empty()) {
      scheduled_ = false;
      break;
    }
    auto& oldest = queue_.front();
    bool stale = now - oldest.time > staleAfter;
    if (stale && role_ == Role::pictures) {
      // One stale picture condemns the younger ones too, and video is then refused until a key
      // frame arrives.
      dropAllPictures(true);
    } else if (stale && oldest.kind == LiveKind::audio) {
      queue_.pop_front();
      ++lost_;
    } else {
      turn.packet = std::move(oldest);
      queue_.pop_front();
    }
  }
  turn.lost = lost_;
  turn.askKey = askKey_;
  lost_ = 0;
  askKey_ = false;
  return turn;
}

void LiveOutbox::reset() {
  std::lock_guard guard(lock_);
  scheduled_ = needKey_ = askKey_ = accepting_ = false;
  queue_.clear();
}

std::vector<LiveOutbox::Packet> LiveOutbox::drain(double now) {
  std::vector<Packet> out;
  // `next` and `reset` each take the lock, which is not recursive, so it must not be held here.
  for (auto turn = next(now); turn.packet; turn = next(now)) out.push_back(std::move(*turn.packet));
  reset();
  return out;
}

void LiveOutbox::accept() {
  std::lock_guard guard(lock_);
  accepting_ = true;
}

std::size_t LiveOutbox::size() const {
  std::lock_guard guard(lock_);
  return queue_.size();
}

}  // namespace valtric::live
