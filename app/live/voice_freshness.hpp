// The freshness gate of live media, which holds back input while the phone's pictures are stale.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace valtric::live {

// Decides whether the phone's live media (pictures and the user's audio) is
// fresh enough for the Mac to act on. Every input sent to the phone, every
// answer and every audio block written into the microphone asks it first.
// Times are seconds on the program's monotonic clock, given by the caller.
// Thread-safe: each operation holds the lock for its whole duration.
class VoiceFreshness {
 public:
  // A gap longer than this between audio blocks starts a new run.
  static constexpr double audioRunGap = 0.3;
  // How old media may be for a ticket.
  static constexpr double ticketAudioAge = 0.65;
  static constexpr double ticketVideoAge = 4.0;
  // What resuming a held gate needs.
  static constexpr double resumeAudioRun = 0.2;
  static constexpr double resumeAudioAge = 0.3;
  static constexpr double resumeVideoAge = 1.0;

  // An audio block arrived at `t`.
  void heard(double t);
  // A picture was displayed at `t`.
  void displayed(double t);
  // Forgets all media, holds the gate and moves to a new epoch, so that
  // work queued before the pause sees it is out of date.
  void pause();
  // Lets a held gate go once fresh media is back; false changes nothing.
  bool resume(double t);
  // The current epoch when media is fresh enough to act on, else none.
  std::optional<std::int64_t> ticket(double t) const;
  bool canSend(double t) const { return ticket(t).has_value(); }

 private:
  mutable std::mutex lock_;
  std::optional<double> audio_;
  std::optional<double> video_;
  std::optional<double> audioSince_;
  bool held_ = false;
  std::int64_t epoch_ = 0;
};

}  // namespace valtric::live
