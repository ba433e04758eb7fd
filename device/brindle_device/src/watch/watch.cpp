/*
 * Follows a phone's display stream and gives its caller one picture at a time. `Watch::start`
 * claims the stream in the Link; each `frame` or `read` then drives the `next` loop, which hands
 * out assembled pictures, sends feedback and receives datagrams until there is a picture, a quiet
 * spell or an end. After a loss, pictures are held back until a key frame, which the loop asks
 * for. A separate thread checks now and then whether the phone shows another display and reports
 * through shared flags. `close` gives up the claim on the screen but leaves the stream open.
 */
#include "watch/watch.hpp"

#include <cstdio>
#include <cstdlib>

#include "frame/thread.hpp"
#include "frame/time_limit.hpp"
#include "screen/display_stream.hpp"
#include "screen/screen_info.hpp"
#include "services/display_stream/rtp.hpp"
#include "watch/nal_inspection.hpp"

namespace brindle_device::watch {

using namespace screen;

using namespace frame;

namespace {

namespace ds = pelorus::services::display_stream;
using std::chrono::duration_cast;

// Only pictures above this many bytes put off the check for another display.
constexpr std::size_t kBigFrame = 1024;
// The RTP payload type of the stream's audio.
constexpr std::uint8_t kAudioPayloadType = 101;
// Key frames are traced only up to this many assembled pictures, and only until the first request
// is answered.
constexpr std::uint16_t kGreatestTracedFrame = 299;
constexpr const char* kCname = "brindle";
constexpr const char* kTraceVariable = "BRINDLECTL_VIEW_TRACE";

std::int64_t whole_seconds(Clock::duration d) { return duration_cast<std::chrono::seconds>(d).count(); }
std::string ms(Clock::duration d) { return std::to_string(duration_cast<std::chrono::milliseconds>(d).count()); }

// The line goes out in a single write, so its parts are not issued separately.
void trace_line(const std::string& text) {
  const std::string line = "trace: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

template <class T>
std::string debug_form(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace

// One set for all watches, returned by reference so that its values can be changed.
WatchLimits& watch_limits() {
  static WatchLimits limits;
  return limits;
}

// There are two ways to give up: video and RTCP both silent for the long limit, or video silent
// for `quiet` while a key-frame request has waited too long. RTCP still arriving rules out only
// the first. Reaching a limit exactly counts.
bool given_up(std::int64_t video_silent, std::int64_t rtcp_silent, std::optional<Clock::duration> unanswered) {
  const WatchLimits& l = watch_limits();
  if (video_silent >= l.silence.count() && rtcp_silent >= l.silence.count()) return true;
  return video_silent >= l.quiet.count() && unanswered && *unanswered >= l.unanswered;
}

// Counts from the first call, which itself gives about 0, and not from the start of a watch.
std::uint64_t now_ms() {
  static const Clock::time_point began = Clock::now();
  return static_cast<std::uint64_t>(duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
}

namespace {

// The display stream taken for a watch (Link locked): "the screen is watched already", the stream's
// own text, "no stream".
asio::awaitable<std::unique_ptr<Watch>> opened(Operation& op, bool acknowledge, KeyWanted key_wanted) {
  const Clock::time_point began = Clock::now();
  if (op.link.watched) throw OperationFailure("the screen is watched already");
  co_await stream_for_input(op.link);
  if (!op.link.stream) throw OperationFailure("no stream");
  const Stream& s = *op.link.stream;
  StartInfo info{s.phone_ssrc, s.keyframe_at, s.video, s.audio, s.feedback_port, s.own_ssrc, s.display_id};
  // Set only once a stream is there, so a start that failed earlier leaves the Link free for
  // another try. `close` clears it.
  op.link.watched = true;
  const bool trace = std::getenv(kTraceVariable) != nullptr;
  if (trace)
    trace_line(std::to_string(now_ms()) + " ms: watching, the stream ready in " + ms(Clock::now() - began) + " ms");
  co_return std::make_unique<Watch>(std::move(info), acknowledge, trace, std::move(key_wanted));
}

}  // namespace

// Every failure comes back as text: that of the operation itself, or "no stream" when it succeeded
// with an empty pointer.
std::variant<std::unique_ptr<Watch>, std::string> Watch::start(Held& device, bool acknowledge, KeyWanted key_wanted) {
  Outcome<std::unique_ptr<Watch>> outcome =
      device_operation(device, StopCheck::Yes, [&](Operation& op) { return opened(op, acknowledge, key_wanted); });
  if (!outcome.ok()) return outcome.error;
  if (!*outcome.value) return std::string("no stream");
  return std::move(*outcome.value);
}

// `media_ssrc_` reads `info_` because `info` has been moved from, so `info_` must be initialised
// first. All the silence clocks start now, which gives a new stream the full limits before it
// counts as silent. A key frame is wanted from the outset.
Watch::Watch(StartInfo info, bool acknowledge, bool trace, KeyWanted key_wanted)
    : info_(std::move(info)),
      media_ssrc_(info_.phone_ssrc),
      key_wanted_(std::move(key_wanted)),
      acknowledge_(acknowledge),
      trace_(trace) {
  const Clock::time_point now = Clock::now();
  started_at_ = last_control_ = last_video_ = last_rtcp_ = last_quiet_ = last_aside_ = last_big_ = now;
  last_key_ = info_.keyframe_at;
  key_wanted_->store(true);
}

// Blocks until `next` has something: a frame, an empty optional for a quiet spell, or the text of
// the end. The device is remembered for the check in `ask_aside`. The stream is stopped here,
// after the loop has finished, and only for ends that ask for it; a receive error does not.
std::variant<std::optional<Frame>, std::string> Watch::frame(const std::shared_ptr<Held>& device) {
  device_ = device;
  Caller caller;
  Read got = drive(device->runtime(), caller, next());
  if (auto* f = std::get_if<Frame>(&got)) return std::optional<Frame>(std::move(*f));
  if (std::holds_alternative<std::monostate>(got)) return std::optional<Frame>();
  Ended& ended = std::get<Ended>(got);
  if (ended.let_go) let_stream_go(*device);
  return std::move(ended.text);
}

// Returns 1 for a frame, 0 for a quiet spell and -1 for the end. A callback that returns false has
// not ended the watch: it makes a new key frame wanted, and the result is still 1.
std::int32_t Watch::read(const std::shared_ptr<Held>& device, void* ctx, ValFrame frame) {
  auto got = this->frame(device);
  auto* framed = std::get_if<std::optional<Frame>>(&got);
  if (!framed) return -1;
  if (!*framed) return 0;
  const Frame& f = **framed;
  if (!frame(ctx, f.bytes->data(), f.bytes->size())) key_wanted_->store(true);
  return 1;
}

void Watch::close(Held& device) {
  auto lock = device.lock();
  device.link().watched = false;
  device.link().last_used = Clock::now();
}

asio::awaitable<Read> Watch::next() {
  for (;;) {
    // The exchange clears the flag as it reads it, so one report ends the watch once.
    if (flags_->other_display.exchange(false)) co_return Ended{"another display is on", true};
    while (!ready_.empty()) {
      std::shared_ptr<const valtric_video::Bytes> bytes = std::move(ready_.front());
      ready_.pop_front();
      if (has_irap(*bytes)) {
        const Clock::time_point now = Clock::now();
        last_key_ = now;
        // Remembers whether this key frame ended a break. If it did, the RASL pictures that follow
        // refer to pictures from before it and cannot be shown.
        after_key_ = broken_;
        broken_ = false;
        if (broken_at_) {
          if (trace_) trace_line("whole again after " + ms(now - *broken_at_) + " ms");
          broken_at_.reset();
        }
        if (trace_ && assembled_ <= kGreatestTracedFrame && answered_ == 0)
          trace_line(std::to_string(now_ms()) + " ms: a key frame given");
        first_unanswered_.reset();
        // Counts as an answer only when a request was outstanding; a key frame that came unasked
        // leaves the count alone.
        if (last_request_) {
          last_request_.reset();
          ++answered_;
        }
        key_wanted_->store(false);
        co_return Frame{std::move(bytes), true};
      }
      // A broken picture stays broken until a key frame, even just after one.
      if (!broken_ && !after_key_) co_return Frame{std::move(bytes), false};
      // The first picture that is not RASL ends the holding back. After a break, the sequence
      // picture, key, RASL, picture gives the caller only the key frame and the last picture.
      if (!broken_ && !is_rasl(*bytes)) {
        after_key_ = false;
        co_return Frame{std::move(bytes), false};
      }
      if (flags_->other_display.exchange(false)) co_return Ended{"another display is on", true};
    }
    // Nothing is ready, so the side work is done before the wait for video: audio, a key-frame
    // request, control, the display check and the decision to give up. Each turn waits at most
    // `receive`, so these are looked at regularly even when no datagram comes.
    drain_audio();
    co_await ask_if_wanted();
    const Clock::time_point now = Clock::now();
    if (acknowledge_ && now - last_control_ >= watch_limits().control) co_await send_control();
    if (now - last_big_ >= watch_limits().aside_after && now - last_aside_ >= watch_limits().aside_spacing) {
      last_aside_ = now;
      ask_aside();
    }
    if (std::optional<Ended> end = give_up_now()) co_return std::move(*end);

    std::optional<pelorus::tunnel::Datagram> datagram;
    try {
      datagram = co_await within(watch_limits().receive, info_.video->receive());
    } catch (const pelorus::PelorusError& e) {
      co_return Ended{"video: " + e.debug(), false};
    }
    if (!datagram) {
      const Clock::time_point later = Clock::now();
      // `last_quiet_` spaces out these returns. Video stays silent meanwhile, so without it every
      // further timeout would return to the caller at once.
      if (later - last_video_ >= watch_limits().quiet && later - last_quiet_ >= watch_limits().quiet) {
        last_quiet_ = later;
        co_return std::monostate{};
      }
      continue;
    }
    if (ds::is_rtcp(datagram->payload)) {
      // The sender's port of an RTCP packet is where feedback goes from now on. RTCP does not
      // count as video, so it leaves `last_video_` alone.
      info_.feedback_port = datagram->peer_port;
      last_rtcp_ = Clock::now();
      continue;
    }
    co_await take_video(*datagram);
  }
}

// Takes what has already arrived, without waiting. With no taker the packets are still removed, so
// they do not pile up. A taker that returns false is dropped for good, and an audio error does not
// end the watch.
void Watch::drain_audio() {
  try {
    while (const std::optional<pelorus::tunnel::Datagram> datagram = info_.audio->try_receive()) {
      if (!audio_out_) continue;
      const std::optional<ds::RtpPacket> rtp = ds::RtpPacket::parse(datagram->payload);
      if (!rtp || rtp->payload_type != kAudioPayloadType) continue;
      if (!audio_out_(pelorus::Bytes(rtp->payload.begin(), rtp->payload.end()))) audio_out_ = nullptr;
    }
  } catch (const pelorus::PelorusError&) {
  }
}

// Asks only when a key frame is wanted, the sender's SSRC is known, the last key frame is old
// enough and the last request is not too recent. The wish stays set until a key frame arrives, so
// the request is repeated at that spacing.
asio::awaitable<void> Watch::ask_if_wanted() {
  if (!key_wanted_->load() || !media_ssrc_) co_return;
  const Clock::time_point now = Clock::now();
  if (now - last_key_ < watch_limits().keyframe_spacing) co_return;
  if (last_request_ && now - *last_request_ < watch_limits().request_spacing) co_return;
  ++fir_seq_;
  if (trace_) trace_line("key frame asked (" + std::to_string(fir_seq_) + "), to " + debug_form(info_.feedback_port));
  last_request_ = now;
  // Keeps the time of the oldest unanswered request, while `last_request_` moves with each one.
  // Giving up is measured from the oldest, so repeating a request does not put it off.
  if (!first_unanswered_) first_unanswered_ = now;
  const pelorus::Bytes request = ds::build_keyframe_request(info_.own_ssrc, kCname, *media_ssrc_, {}, fir_seq_);
  if (info_.feedback_port) {
    co_await send(request);
    co_return;
  }
  // Until RTCP has shown the feedback port, the request goes to both likely ports; a failure on
  // one does not keep it from the other.
  for (std::uint16_t port : {kPhoneVideoPort, kPhoneFeedbackGuess}) {
    try {
      co_await info_.video->send_to(request, port);
    } catch (const pelorus::PelorusError&) {
    }
  }
}

asio::awaitable<void> Watch::send_control() {
  const Clock::time_point now = Clock::now();
  last_control_ = now;
  // The subtraction is cut to 16 bits, so it survives the wrap of sequence numbers: from 65530 to
  // 4 gives 10. The elapsed milliseconds below are cut the same way and start again after 65536.
  const std::uint16_t span = first_seq_ ? static_cast<std::uint16_t>(last_seq_ - *first_seq_) : 0;
  const auto since = duration_cast<std::chrono::milliseconds>(now - started_at_).count();
  co_await send(ds::build_rctl(info_.own_ssrc, static_cast<std::uint16_t>(since), assembled_, span));
}

// Without a known port the packet is silently dropped, and a send error is ignored; a dead stream
// shows itself when receiving.
asio::awaitable<void> Watch::send(pelorus::ByteView packet) {
  if (!info_.feedback_port) co_return;
  try {
    co_await info_.video->send_to(packet, *info_.feedback_port);
  } catch (const pelorus::PelorusError&) {
  }
}

asio::awaitable<void> Watch::take_video(const pelorus::tunnel::Datagram& datagram) {
  const Clock::time_point now = Clock::now();
  if (trace_ && now - last_video_ >= watch_limits().quiet)
    trace_line(std::to_string(now_ms()) + " ms: video again after " + ms(now - last_video_) + " ms");
  // Set before parsing, so any datagram that is not RTCP ends the silence, even one dropped below.
  last_video_ = now;
  const std::optional<ds::RtpPacket> rtp = ds::RtpPacket::parse(datagram.payload);
  if (!rtp) co_return;
  if (!media_ssrc_) media_ssrc_ = rtp->ssrc;
  // The first RTP packet settles the SSRC if the start did not know it; packets of another source
  // are then ignored.
  if (rtp->ssrc != *media_ssrc_) co_return;
  if (!first_seq_) first_seq_ = rtp->sequence_number;
  last_seq_ = rtp->sequence_number;
  std::vector<valtric_video::CompletedFrame> frames =
      pipeline_.push(now, rtp->sequence_number, rtp->timestamp, rtp->marker, rtp->payload, true);
  // Done before this push's frames are queued, so they are already judged as coming after the
  // break. A key frame among them ends it again.
  if (pipeline_.take_keyframe_wanted()) broke();
  for (valtric_video::CompletedFrame& frame : frames) {
    // Acknowledged before the check for bytes, so a frame that carries none is still answered.
    if (frame.ack && acknowledge_) co_await send(ds::build_frame_ack(info_.own_ssrc, *frame.ack));
    if (!frame.bytes) continue;
    if (frame.bytes->size() > kBigFrame) last_big_ = now;
    ++assembled_;
    ready_.push_back(std::move(frame.bytes));
  }
}

void Watch::broke() {
  if (trace_ && !broken_) trace_line("broken from frame " + std::to_string(assembled_));
  // Later losses keep the first time, so the trace tells how long the whole break lasted.
  if (!broken_at_) broken_at_ = Clock::now();
  broken_ = true;
  key_wanted_->store(true);
}

// Asking the phone needs the device lock and can take a while, so it happens on a thread of its
// own, and `asking` allows one check at a time. The thread holds the device and the flags but not
// the Watch, which may be gone before it finishes. Every way out has to clear `asking`, or no
// later check would ever run.
void Watch::ask_aside() {
  if (flags_->asking.exchange(true)) return;
  const std::shared_ptr<Held> device = device_.lock();
  if (!device) {
    flags_->asking = false;
    return;
  }
  auto check = [device, flags = flags_, display = info_.display_id, trace = trace_]() noexcept {
    try {
      const Clock::time_point began = Clock::now();
      auto lock = device->lock();
      Caller caller;
      drive(device->runtime(), caller, ask_shown(device->link()));
      const std::optional<std::int64_t> shown = device->link().shown_display;
      if (trace)
        trace_line(std::to_string(now_ms()) + " ms: quiet; display streamed " + std::to_string(display) + ", on " +
                   debug_form(shown) + " (asked in " + ms(Clock::now() - began) + " ms)");
      // An unknown display proves nothing; only a known, different one ends the watch.
      if (shown && *shown != display) flags->other_display = true;
    } catch (...) {
    }
    flags->asking = false;
  };
  auto started = start_thread(std::move(check));
  if (auto* thread = std::get_if<Thread>(&started))
    thread->detach();
  else
    flags_->asking = false;
}

// Silence is cut to whole seconds before it is compared: 9.9 s counts as 9.
std::optional<Ended> Watch::give_up_now() {
  const Clock::time_point now = Clock::now();
  const std::int64_t silent = whole_seconds(now - last_video_);
  const std::optional<Clock::duration> unanswered =
      first_unanswered_ ? std::optional(now - *first_unanswered_) : std::nullopt;
  if (!given_up(silent, whole_seconds(now - last_rtcp_), unanswered)) return std::nullopt;
  return Ended{"no frames for " + std::to_string(silent) + " s", true};
}

void Watch::let_stream_go(Held& device) {
  std::optional<Stream> stream;
  {
    auto lock = device.lock();
    stream = std::move(device.link().stream);
    // A moved-from optional still holds a value, so it is emptied explicitly; otherwise the Link
    // would seem to have a stream.
    device.link().stream.reset();
  }
  if (!stream) return;
  const Clock::time_point began = Clock::now();
  // The lock is released by now, so others can use the device during the stop. It is taken again
  // only to note when the stop ended.
  Caller caller;
  // The stream's objects belong to the runtime: they end there, with the stop.
  drive(device.runtime(), caller, [](Stream s) -> asio::awaitable<void> { co_await stop(s); }(std::move(*stream)));
  if (trace_) trace_line(std::to_string(now_ms()) + " ms: stream stopped in " + ms(Clock::now() - began) + " ms");
  auto lock = device.lock();
  device.link().last_stream_stop = Clock::now();
}

}  // namespace brindle_device::watch
