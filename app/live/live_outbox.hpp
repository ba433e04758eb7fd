// One send queue of the live link.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "live/live_kind.hpp"

namespace valtric::live {

// One send queue of the live link: the control pipe's or the picture pipe's.
// It bounds what waits, drops media that waited too long and remembers what
// it dropped; the link's pump takes one frame at a time. Thread-safe: every
// member holds the outbox's own lock briefly.
class LiveOutbox {
 public:
  enum class Role { control, pictures };

  struct Packet {
    LiveKind kind;
    Bytes data;
    double time;  // when it was queued
  };

  // What the pump takes in one turn.
  struct Turn {
    std::optional<Packet> packet;  // none: the queue ran dry
    std::size_t lost = 0;          // frames dropped since the last turn
    bool askKey = false;           // the host must be asked for a key frame
  };

  // A frame waiting longer than this is stale.
  static constexpr double staleAfter = 0.25;
  static constexpr std::size_t controlPackets = 18;
  static constexpr std::size_t controlBytes = 16'384;
  static constexpr std::size_t picturePackets = 4;
  static constexpr std::size_t pictureBytes = 4'194'304;

  explicit LiveOutbox(Role role) : role_(role) {}

  Role role() const { return role_; }

  // Queues a frame of this outbox's kinds (its size already checked) under
  // the limits and drop rules. True when the caller must schedule a pump.
  bool offer(LiveKind kind, Bytes data, double now);
  // The next frame to send, dropping stale media first.
  Turn next(double now);
  // Empties the queue and refuses frames until `accept`; `lost` is kept.
  void reset();
  // Resets the outbox and gives what was still waiting and not stale, oldest
  // first, so that a clean end sends it before the end frame.
  std::vector<Packet> drain(double now);
  void accept();

  std::size_t size() const;

 private:
  std::size_t queuedBytes() const;
  // Whether a pump must run: false only for a dropped audio frame.
  bool offerControl(LiveKind kind, Bytes& data, double now);
  void offerPicture(LiveKind kind, Bytes& data, double now);
  void dropAllPictures(bool wantKey);

  const Role role_;
  mutable std::mutex lock_;
  std::deque<Packet> queue_;
  bool scheduled_ = false;
  bool needKey_ = false;
  bool askKey_ = false;
  bool accepting_ = false;
  std::size_t lost_ = 0;
};

}  // namespace valtric::live
