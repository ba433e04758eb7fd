// The live screen watch: the receive loop over the display stream's two sockets for one reader on
// the Mac. It answers the phone with RTCP feedback, assembles access units, holds back pictures
// that cannot be decoded after a loss until a key frame, notices another display being shown, and
// gives up on a dead stream. Reads run on the reader's thread through the device's runtime,
// without the device lock; the lock is only ever taken on the reader's (or the aside check's) thread.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "brindle_device.h"
#include "frame/call_frame.hpp"
#include "frame/held.hpp"
#include "tunnel/software_tunnel.hpp"
#include "valtric_video/video_pipeline.hpp"

namespace brindle_device::watch {

// What the watch copies out of the device's stream when it starts.
struct StartInfo {
  std::optional<std::uint32_t> phone_ssrc;
  frame::Clock::time_point keyframe_at;
  std::shared_ptr<pelorus::tunnel::TunnelUdpSocket> video;
  std::shared_ptr<pelorus::tunnel::TunnelUdpSocket> audio;
  std::optional<std::uint16_t> feedback_port;
  std::uint32_t own_ssrc = 0;
  std::int64_t display_id = 1;
};

struct Frame {
  std::shared_ptr<const valtric_video::Bytes> bytes;
  bool key = false;
};
// The watch failed for good; `let_go`: the display stream is stopped before that is told.
struct Ended {
  std::string text;
  bool let_go = false;
};
// A frame, nothing this time, or the end.
using Read = std::variant<Frame, std::monostate, Ended>;

// The loop's waits and limits.
struct WatchLimits {
  std::chrono::milliseconds receive{50};
  std::chrono::milliseconds keyframe_spacing{1'050};
  std::chrono::milliseconds request_spacing{700};
  std::chrono::milliseconds control{50};
  std::chrono::milliseconds unanswered{1'400};
  std::chrono::seconds quiet{1};
  std::chrono::seconds silence{8};
  std::chrono::seconds aside_after{1};
  std::chrono::seconds aside_spacing{2};
};
WatchLimits& watch_limits();

// Whether the watch gives up: whole seconds of video silence and without RTCP, and the age of the
// first key-frame request not yet answered.
bool given_up(std::int64_t video_silent, std::int64_t rtcp_silent, std::optional<frame::Clock::duration> unanswered);

// Whole milliseconds since the first call in this process.
std::uint64_t now_ms();

// Where the audio payloads go; false once it takes no more, and the watch lets it go.
using SoundOut = std::function<bool(pelorus::Bytes)>;

// The key-frame-wanted flag a watch shares with its reader.
using KeyWanted = std::shared_ptr<std::atomic<bool>>;

class Watch {
 public:
  Watch(StartInfo info, bool acknowledge, bool trace, KeyWanted key_wanted);

  // Opens a watch on the device's display stream as val_watch_open does (a fresh thread, the device
  // lock, the stop check), its feedback on or off, sharing `key_wanted` (raised now); the failure
  // text otherwise.
  static std::variant<std::unique_ptr<Watch>, std::string> start(frame::Held& device, bool acknowledge,
                                                                 KeyWanted key_wanted);

  // On the caller's thread, through the device's runtime and without the device lock: one frame,
  // none this time, or the failure (the display stream already stopped where the failure says so).
  std::variant<std::optional<Frame>, std::string> frame(const std::shared_ptr<frame::Held>& device);
  // As frame(), for the C interface: 1 one frame handed to `frame`, 0 none this time, -1 failure.
  std::int32_t read(const std::shared_ptr<frame::Held>& device, void* ctx, ValFrame frame);
  // On the caller's thread: ends the watch and hands the stream back to the device.
  void close(frame::Held& device);
  // From now on the payloads of the stream's audio go to `out` instead of being dropped.
  void sound_to(SoundOut out) { audio_out_ = std::move(out); }

  // One read on the device's runtime: passes of the loop until it has something to say.
  asio::awaitable<Read> next();

 private:
  // Shared with the aside check's thread.
  struct Flags {
    std::atomic<bool> other_display{false};
    std::atomic<bool> asking{false};
  };

  void drain_audio();
  asio::awaitable<void> ask_if_wanted();
  asio::awaitable<void> send_control();
  asio::awaitable<void> send(pelorus::ByteView packet);
  asio::awaitable<void> take_video(const pelorus::tunnel::Datagram& datagram);
  void broke();
  void ask_aside();
  std::optional<Ended> give_up_now();
  void let_stream_go(frame::Held& device);

  StartInfo info_;
  std::weak_ptr<frame::Held> device_;
  SoundOut audio_out_;
  valtric_video::VideoPipeline pipeline_;
  std::deque<std::shared_ptr<const valtric_video::Bytes>> ready_;
  std::optional<std::uint32_t> media_ssrc_;
  frame::Clock::time_point started_at_, last_control_, last_video_, last_rtcp_, last_quiet_, last_key_, last_aside_,
      last_big_;
  std::optional<frame::Clock::time_point> last_request_, first_unanswered_, broken_at_;
  KeyWanted key_wanted_;
  std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
  std::optional<std::uint16_t> first_seq_;
  std::uint32_t answered_ = 0;
  std::uint16_t assembled_ = 0;
  std::uint16_t last_seq_ = 0;
  bool acknowledge_;
  bool trace_;
  // A new watch waits for a key frame: what comes before one cannot be decoded.
  bool broken_ = true;
  bool after_key_ = false;
  std::uint8_t fir_seq_ = 0;
};

}  // namespace brindle_device::watch

// One live screen watch; its reference keeps the device's state alive until closed.
struct ValWatch {
  std::shared_ptr<brindle_device::frame::Held> held;
  std::unique_ptr<brindle_device::watch::Watch> watch;
  brindle_device::watch::KeyWanted key_wanted;
};
