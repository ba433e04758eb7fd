/*
 * Keeps the times of the latest audio block, the latest picture and the start of the current audio
 * run, and judges them against the caller's clock. `pause` clears them, so `resume` needs media
 * reported after it.
 */
#include "live/voice_freshness.hpp"

namespace valtric::live {

namespace {

// True when `then` lies in [now - limit, now]: a time in the future is not fresh.
bool within(double now, double then, double limit) {
  double age = now - then;
  // An age equal to the limit is already too old.
  return age >= 0 && age < limit;
}

}  // namespace

void VoiceFreshness::heard(double t) {
  std::lock_guard guard(lock_);
  // Compare before storing: blocks at 10.0 and 10.4 lie 0.4 apart, over 0.3, so the run restarts
  // at 10.4.
  if (!audio_ || t - *audio_ > audioRunGap) audioSince_ = t;
  audio_ = t;
}

void VoiceFreshness::displayed(double t) {
  std::lock_guard guard(lock_);
  video_ = t;
}

void VoiceFreshness::pause() {
  std::lock_guard guard(lock_);
  ++epoch_;
  audio_.reset();
  video_.reset();
  audioSince_.reset();
  held_ = true;
}

bool VoiceFreshness::resume(double t) {
  std::lock_guard guard(lock_);
  if (!held_ || !audio_ || !audioSince_ || !video_) return false;
  if (*audio_ - *audioSince_ < resumeAudioRun) return false;
  if (!within(t, *audio_, resumeAudioAge) || !within(t, *video_, resumeVideoAge)) return false;
  held_ = false;
  return true;
}

std::optional<std::int64_t> VoiceFreshness::ticket(double t) const {
  std::lock_guard guard(lock_);
  if (held_ || !audio_ || !video_) return std::nullopt;
  if (!within(t, *audio_, ticketAudioAge) || !within(t, *video_, ticketVideoAge)) return std::nullopt;
  return epoch_;
}

}  // namespace valtric::live
