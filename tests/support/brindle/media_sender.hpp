// The phone's side of the display stream's media: replays the RTP datagrams of a real HEVC clip
// (x265 through FFmpeg's RTP HEVC muxer) frame by frame at the clip's rate, numbered and stamped
// on as one endless stream from one SSRC, sends RTCP sender reports from a port of its own, and
// answers a key-frame request (a PLI or FIR, read by the simulated phone's reader) by going on at
// the clip's next key picture. Every datagram the Mac sends to one of its ports is recorded. Runs
// on the phone's io_context; the recorded feedback is read from any thread.
//
//   MediaSender sender(io, {video, guess, rtcp}, media_clip(datagrams), {});
//   sender.start(mac_video_endpoint);   // when the display service starts the video stream
//   sender.wait_for_feedback(1, 2s);    // on the test's thread
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/bytes.hpp"
#include "tools/phone/display/rtp_sender_codec.hpp"

namespace brindle_device::testing {

using pelorus::Bytes;

// A clip's RTP datagrams grouped by picture, with which pictures are key pictures.
struct MediaClip {
  std::vector<std::vector<Bytes>> frames;
  std::vector<bool> key;
};

inline std::size_t rtp_header_size(const Bytes& d) { return 12 + 4 * std::size_t(d[0] & 0x0F); }

// Whether an RTP payload starts a key picture's NAL unit (types 16 to 23, single or fragmented).
inline bool key_payload(const std::uint8_t* p, std::size_t n) {
  if (n < 2) return false;
  const int type = (p[0] >> 1) & 0x3F;
  if (type == 49) return n >= 3 && ((p[2] & 0x3F) >= 16 && (p[2] & 0x3F) <= 23);
  return type >= 16 && type <= 23;
}

inline MediaClip media_clip(const std::vector<Bytes>& datagrams) {
  MediaClip clip;
  std::optional<std::uint32_t> timestamp;
  for (const Bytes& d : datagrams) {
    const std::uint32_t ts = pelorus::load_be32(&d[4]);
    if (ts != timestamp) {
      clip.frames.emplace_back();
      clip.key.push_back(false);
      timestamp = ts;
    }
    clip.frames.back().push_back(d);
    const std::size_t h = rtp_header_size(d);
    if (d.size() > h && key_payload(&d[h], d.size() - h)) clip.key.back() = true;
  }
  return clip;
}

class MediaSender {
 public:
  static constexpr std::uint16_t kVideoPort = 50001;
  static constexpr std::uint16_t kGuessPort = 50002;
  static constexpr std::uint32_t kTicksPerFrame = 90000 / 60;

  struct Sockets {
    asio::ip::udp::socket video;                // sends the media from the phone's video port
    asio::ip::udp::socket guess;                // the second port a Mac tries before it knows the feedback port
    std::optional<asio::ip::udp::socket> rtcp;  // sends sender reports; the feedback port
  };
  struct Options {
    std::uint32_t ssrc = 0x51C0FFEE;
    std::chrono::microseconds frame{16'667};
    // A sender report every this many frames (from `rtcp`, when there is that socket).
    int report_every = 30;
    // Datagrams the network loses, by the index the sender gave them (0 is the first sent).
    std::function<bool(std::uint64_t)> lose;
  };

  // When the last datagram of a picture left, and which picture of the clip it was.
  struct Sent {
    std::size_t clip_frame = 0;
    std::uint16_t last_sequence = 0;
    std::chrono::steady_clock::time_point at;
  };

  struct Feedback {
    std::uint16_t port = 0;  // the phone's port it came to
    Bytes bytes;
    std::chrono::steady_clock::time_point at;
  };

  MediaSender(asio::io_context& io, Sockets sockets, MediaClip clip, Options options)
      : io_(io), sockets_(std::move(sockets)), clip_(std::move(clip)), options_(std::move(options)) {
    listen(sockets_.video);
    listen(sockets_.guess);
    if (sockets_.rtcp) listen(*sockets_.rtcp);
  }

  // Starts (or redirects) the video to the Mac's endpoint; the stream goes on where it was.
  void start(asio::ip::udp::endpoint mac) {
    asio::post(io_, [this, mac] {
      mac_ = mac;
      if (playing_) return;
      playing_ = true;
      asio::co_spawn(io_, play(++generation_), asio::detached);
    });
  }
  void stop() {
    asio::post(io_, [this] {
      playing_ = false;
      ++generation_;
    });
  }
  // While silent, the sender sends nothing but keeps its place.
  void set_silent(bool silent) {
    asio::post(io_, [this, silent] { silent_ = silent; });
  }

  std::vector<Feedback> feedback() const {
    std::lock_guard lock(mutex_);
    return feedback_;
  }
  // Whether a datagram from the Mac asks this sender for a key picture (PLI or FIR), read as the
  // simulated phone reads it.
  // As the phone's display service reads it: a request naming another source description is none.
  bool asks_key(const Bytes& rtcp) const {
    const auto feedback = tools::phone::display::readFeedback(rtcp, options_.ssrc);
    return feedback.asksKey && feedback.cname == tools::phone::display::kMacCname;
  }
  // The datagrams that asked for a key picture.
  std::size_t firs() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Feedback& f : feedback_) n += asks_key(f.bytes);
    return n;
  }
  // Waits on the calling thread until `count` datagrams holding a FIR came, or `limit` passed.
  bool wait_for_firs(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const Feedback& f : feedback_) n += asks_key(f.bytes);
      return n >= count;
    });
  }
  std::uint64_t frames_sent() const {
    std::lock_guard lock(mutex_);
    return frames_sent_;
  }
  // The pictures sent, the latest `kKeptSends` of them.
  std::deque<Sent> sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
  }
  static constexpr std::size_t kKeptSends = 4096;

 private:
  void listen(asio::ip::udp::socket& socket) { asio::co_spawn(io_, receive(socket), asio::detached); }

  asio::awaitable<void> receive(asio::ip::udp::socket& socket) {
    const std::uint16_t port = socket.local_endpoint().port();
    Bytes buffer(2048);
    asio::ip::udp::endpoint from;
    for (;;) {
      std::size_t n = 0;
      try {
        n = co_await socket.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
      } catch (const std::exception&) {
        co_return;
      }
      Bytes got(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
      if (asks_key(got)) key_asked_ = true;
      std::lock_guard lock(mutex_);
      feedback_.push_back({port, std::move(got), std::chrono::steady_clock::now()});
      changed_.notify_all();
    }
  }

  Bytes stamped(const Bytes& d) {
    Bytes out = d;
    pelorus::store_be16(&out[2], sequence_++);
    pelorus::store_be32(&out[4], static_cast<std::uint32_t>(picture_ * kTicksPerFrame));
    pelorus::store_be32(&out[8], options_.ssrc);
    return out;
  }

  Bytes sender_report() const {
    return tools::phone::display::senderReport(
        {options_.ssrc, 0, static_cast<std::uint32_t>(picture_ * kTicksPerFrame), 0, 0});
  }

  std::size_t next_key_after(std::size_t at) const {
    for (std::size_t step = 1; step <= clip_.frames.size(); ++step) {
      const std::size_t k = (at + step) % clip_.frames.size();
      if (clip_.key[k]) return k;
    }
    return 0;
  }

  asio::awaitable<void> send_frame(std::size_t at) {
    std::chrono::steady_clock::time_point last_left;
    for (const Bytes& d : clip_.frames[at]) {
      const Bytes out = stamped(d);
      const bool lost = options_.lose && options_.lose(sent_++);
      last_left = std::chrono::steady_clock::now();
      if (!lost) co_await sockets_.video.async_send_to(asio::buffer(out), mac_, asio::use_awaitable);
    }
    ++picture_;
    std::lock_guard lock(mutex_);
    ++frames_sent_;
    sends_.push_back({at, static_cast<std::uint16_t>(sequence_ - 1), last_left});
    if (sends_.size() > kKeptSends) sends_.pop_front();
  }

  asio::awaitable<void> play(std::uint64_t generation) {
    asio::steady_timer timer(io_);
    auto next = std::chrono::steady_clock::now();
    try {
      while (generation == generation_) {
        if (key_asked_.exchange(false)) at_ = next_key_after(at_ == 0 ? clip_.frames.size() - 1 : at_ - 1);
        if (!silent_) {
          co_await send_frame(at_);
          if (sockets_.rtcp && picture_ % std::uint64_t(options_.report_every) == 1)
            co_await sockets_.rtcp->async_send_to(asio::buffer(sender_report()), mac_, asio::use_awaitable);
        }
        at_ = (at_ + 1) % clip_.frames.size();
        next += options_.frame;
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
    if (generation == generation_) playing_ = false;
  }

  asio::io_context& io_;
  Sockets sockets_;
  MediaClip clip_;
  Options options_;
  asio::ip::udp::endpoint mac_;
  bool playing_ = false;
  bool silent_ = false;
  std::uint64_t generation_ = 0;
  std::size_t at_ = 0;
  std::uint16_t sequence_ = 0x3A00;
  std::uint64_t picture_ = 0;
  std::uint64_t sent_ = 0;
  std::atomic<bool> key_asked_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Feedback> feedback_;
  std::uint64_t frames_sent_ = 0;
  std::deque<Sent> sends_;
};

}  // namespace brindle_device::testing
