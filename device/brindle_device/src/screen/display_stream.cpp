#include "screen/display_stream.hpp"

#include <utility>

#include "crypto/random.hpp"
#include "frame/pause.hpp"
#include "frame/time_limit.hpp"
#include "screen/screen_info.hpp"
#include "services/display_stream/display_service.hpp"
#include "services/display_stream/hevc_depacketizer.hpp"
#include "services/display_stream/offer.hpp"
#include "services/display_stream/rtp.hpp"
#include "services/screenshot/screen_capture_service.hpp"
#include "tunnel/tunnel_rsd_provider.hpp"

namespace brindle_device::screen {

using namespace frame;

namespace {

namespace ds = pelorus::services::display_stream;
using pelorus::PelorusError;

constexpr std::uint64_t kSupportedFeatures = 140;
constexpr const char* kCname = "brindle";

// Runs `step` under `limit`; its library error becomes `label` + debug, the limit `label` + `late`.
template <class T>
asio::awaitable<T> step(std::string_view label, Clock::duration limit, std::string_view late, asio::awaitable<T> work) {
  std::optional<T> done;
  try {
    done = co_await within(limit, std::move(work));
  } catch (const PelorusError& e) {
    throw OperationFailure(std::string(label) + e.debug());
  }
  if (!done) throw OperationFailure(std::string(label) + std::string(late));
  co_return std::move(*done);
}

asio::awaitable<ds::DisplayServiceClient> display_service(Link& link) {
  pelorus::tunnel::TunnelRsdProvider ports(link.tunnel);
  co_return co_await link.services.connect<ds::DisplayServiceClient>(ports);
}

std::shared_ptr<pelorus::tunnel::TunnelUdpSocket> bound(Link& link) {
  try {
    return link.tunnel->bind_udp(0);
  } catch (const PelorusError& e) {
    throw OperationFailure("udp: " + e.debug());
  }
}

template <class F>
auto offer(std::string_view label, F build) {
  try {
    return build();
  } catch (const PelorusError& e) {
    throw OperationFailure(std::string(label) + ": " + e.debug());
  }
}

// What both start requests share, made before anything is asked of the phone.
struct StartShared {
  std::string host, phone;
  pelorus::Uuid session;
  pelorus::Bytes audio_offer;
};

std::string call_identifier() {
  return pelorus::crypto::random_uuid(pelorus::crypto::system_random()).to_upper_string();
}

// The start requests of a stream whose client and sockets are ready; OperationFailure as each step says.
asio::awaitable<void> start_media(const StartShared& shared, Stream& stream) {
  co_await step(BR_AUDIO_START, stream_limits().start, BR_NO_ANSWER,
                stream.display->start_media_stream(ds::build_start_audio_parameters(
                    shared.host, stream.audio->local_port(), shared.phone, kPhoneAudioPort, shared.audio_offer,
                    kSupportedFeatures, shared.session)));
  stream.own_ssrc = ds::stream_identifier_of(pelorus::crypto::random_uuid(pelorus::crypto::system_random()));
  const std::string video_call = call_identifier();
  const pelorus::Bytes video_offer =
      offer("video offer", [&] { return ds::build_screen_video_offer(video_call, call_info(), stream.own_ssrc); });
  co_await step(BR_VIDEO_START, stream_limits().start, BR_NO_ANSWER,
                stream.display->start_media_stream(ds::build_start_video_parameters(
                    shared.host, stream.video->local_port(), shared.phone, kPhoneVideoPort, video_offer,
                    kSupportedFeatures, shared.session, static_cast<std::uint64_t>(stream.display_id))));
}

// A key picture's packet: a NAL unit of type 16 to 23, or the first bits of one in a fragment.
bool key_payload(pelorus::ByteView p) {
  if (p.size() < 3) return p.size() == 2 && (p[0] & 0x70) == 0x20;
  if ((p[0] & 0x7E) == 0x62) return (p[2] & 0x38) == 0x10;
  return (p[0] & 0x70) == 0x20;
}

asio::awaitable<void> stop_and_mark(Link& link, Stream& stream) {
  co_await stop(stream);
  link.last_stream_stop = Clock::now();
}

asio::awaitable<void> take_out_and_stop(Link& link) {
  if (!link.stream) co_return;
  Stream old = std::move(*link.stream);
  link.stream.reset();
  co_await stop_and_mark(link, old);
}

asio::awaitable<void> start_twice(Link& link) {
  std::optional<Stream> started;
  try {
    started = co_await start_stream(link);
  } catch (const OperationFailure&) {
  }
  if (!started) started = co_await start_stream(link);
  link.stream = std::move(started);
}

asio::awaitable<void> ensure_stream(Link& link) {
  if (!link.stream) {
    co_await start_twice(link);
    co_return;
  }
  if (link.watched) co_return;
  const bool flowing = co_await alive(*link.stream);
  if (flowing) co_return;
  co_await take_out_and_stop(link);
  co_await start_twice(link);
}

// Waits up to the limit for the phone's first RTCP packet, which names its feedback port.
asio::awaitable<void> learn_feedback_port(Stream& stream) {
  while (!stream.feedback_port) {
    const pelorus::tunnel::Datagram d = co_await stream.video->receive();
    if (ds::is_rtcp(d.payload)) {
      stream.feedback_port = d.peer_port;
    } else if (const auto rtp = ds::RtpPacket::parse(d.payload)) {
      if (!stream.phone_ssrc) stream.phone_ssrc = rtp->ssrc;
      stream.video_read = true;
    }
  }
}

asio::awaitable<std::optional<pelorus::Bytes>> try_running_stream(Link& link) {
  Stream& stream = *link.stream;
  for (int attempt = 0; attempt < 2; ++attempt) {
    co_await request_keyframe(link, stream);
    std::optional<pelorus::Bytes> key;
    try {
      key = co_await within(stream_limits().look_try, next_keyframe(stream));
    } catch (const OperationFailure&) {
    }
    if (key) {
      ++link.keyframes_answered;
      link.last_used = Clock::now();
      co_return key;
    }
  }
  co_return std::nullopt;
}

asio::awaitable<pelorus::Bytes> look(Link& link) {
  if (link.watched) throw OperationFailure(std::string(kWatchedLook));
  if (link.stream && drain(*link.stream))
    if (std::optional<pelorus::Bytes> key = co_await try_running_stream(link)) co_return std::move(*key);
  co_await take_out_and_stop(link);
  Stream fresh = co_await start_stream(link);
  std::optional<pelorus::Bytes> key;
  std::optional<std::string> failed;
  try {
    key = co_await within(stream_limits().first_keyframe, next_keyframe(fresh));
  } catch (const OperationFailure& e) {
    failed = e.text();
  }
  if (!key) {
    co_await stop_and_mark(link, fresh);
    throw OperationFailure(failed.value_or("the stream started but sent no key frame"));
  }
  link.stream = std::move(fresh);
  link.last_used = Clock::now();
  co_return std::move(*key);
}

asio::awaitable<pelorus::Bytes> capture(Link& link) {
  co_await ask_shown(link);
  pelorus::tunnel::TunnelRsdProvider ports(link.tunnel);
  auto client = co_await step("screenshot service: ", stream_limits().screenshot_service, "timed out",
                              link.services.connect<pelorus::services::screenshot::ScreenCaptureServiceClient>(ports));
  co_return co_await step(
      "screenshot: ", stream_limits().screenshot, "timed out",
      client.take_screenshot(pelorus::services::screenshot::ImageFormat::Png, link.shown_display_name));
}

}  // namespace

StreamLimits& stream_limits() {
  static StreamLimits limits;
  return limits;
}

ds::CallInfoBlob call_info() { return {0, 1, "Mac17,7", "2205.3.1", "25F71", std::nullopt, std::nullopt}; }

asio::awaitable<Stream> start_stream(Link& link) {
  if (link.last_stream_stop) co_await pause(*link.last_stream_stop + stream_limits().cool_down - Clock::now());
  co_await ask_shown(link);
  link.touchscreen_service.reset();
  Stream stream;
  stream.display_id = link.shown_display.value_or(1);
  stream.display = std::make_shared<ds::DisplayServiceClient>(
      co_await step("display service: ", stream_limits().service, BR_NO_ANSWER, display_service(link)));
  stream.audio = bound(link);
  stream.video = bound(link);
  StartShared shared{link.tunnel->host_address(),
                     link.tunnel->peer_address(),
                     pelorus::crypto::random_uuid(pelorus::crypto::system_random()),
                     {}};
  ++link.starts;
  const std::string audio_call = call_identifier();
  shared.audio_offer = offer("audio offer", [&] { return ds::build_screen_audio_offer(audio_call, call_info()); });
  std::optional<OperationFailure> failed;
  try {
    co_await start_media(shared, stream);
  } catch (const OperationFailure& e) {
    failed = e;
  }
  stream.keyframe_at = Clock::now();
  if (failed) {
    co_await stop_and_mark(link, stream);
    throw *failed;
  }
  co_return stream;
}

bool drain(Stream& stream) {
  try {
    while (stream.audio->try_receive()) {
    }
  } catch (const PelorusError&) {
  }
  bool video = std::exchange(stream.video_read, false);
  try {
    while (std::optional<pelorus::tunnel::Datagram> d = stream.video->try_receive()) {
      if (ds::is_rtcp(d->payload)) {
        stream.feedback_port = d->peer_port;
      } else if (const auto rtp = ds::RtpPacket::parse(d->payload)) {
        if (!stream.phone_ssrc) stream.phone_ssrc = rtp->ssrc;
        video = true;
      }
    }
  } catch (const PelorusError&) {
  }
  return video;
}

asio::awaitable<bool> alive(Stream& stream) {
  if (drain(stream)) co_return true;
  co_await pause(stream_limits().alive_pause);
  co_return drain(stream);
}

asio::awaitable<void> stream_for_input(Link& link) {
  // Bound first: g++ 12 miscompiles a co_await inside the condition.
  const bool ready = co_await within(stream_limits().for_input, ensure_stream(link));
  if (!ready) throw OperationFailure("timed out");
}

bool refused_stream(std::string_view failure) {
  const bool start = failure.starts_with(BR_AUDIO_START) || failure.starts_with(BR_VIDEO_START);
  return start && !failure.ends_with(BR_NO_ANSWER);
}

asio::awaitable<void> request_keyframe(Link& link, Stream& stream) {
  if (!stream.feedback_port) {
    try {
      co_await within(stream_limits().feedback_wait, learn_feedback_port(stream));
    } catch (const PelorusError&) {
    }
  }
  ++link.keyframes_asked;
  if (!stream.phone_ssrc) co_return;
  co_await pause(stream.keyframe_at + stream_limits().keyframe_spacing - Clock::now());
  drain(stream);
  ++stream.fir_sequence;
  const pelorus::Bytes request =
      ds::build_keyframe_request(stream.own_ssrc, kCname, *stream.phone_ssrc, {}, stream.fir_sequence);
  for (std::uint16_t port : stream.feedback_port ? std::vector<std::uint16_t>{*stream.feedback_port}
                                                 : std::vector<std::uint16_t>{kPhoneVideoPort, kPhoneFeedbackGuess}) {
    try {
      co_await stream.video->send_to(request, port);
    } catch (const PelorusError&) {
    }
  }
}

asio::awaitable<pelorus::Bytes> next_keyframe(Stream& stream) {
  ds::HevcDepacketizer depacketizer;
  bool key = false;
  for (;;) {
    pelorus::tunnel::Datagram d;
    try {
      d = co_await stream.video->receive();
    } catch (const PelorusError& e) {
      throw OperationFailure("video: " + e.debug());
    }
    if (ds::is_rtcp(d.payload)) {
      stream.feedback_port = d.peer_port;
      continue;
    }
    const std::optional<ds::RtpPacket> rtp = ds::RtpPacket::parse(d.payload);
    if (!rtp) continue;
    if (!stream.phone_ssrc) stream.phone_ssrc = rtp->ssrc;
    if (rtp->ssrc != *stream.phone_ssrc) continue;
    stream.video_read = true;
    key = key || key_payload(rtp->payload);
    depacketizer.push(rtp->sequence_number, rtp->timestamp, rtp->payload);
    if (!rtp->marker) continue;
    pelorus::Bytes unit = depacketizer.take_output();
    if (key && depacketizer.has_parameter_sets() && !unit.empty()) {
      stream.keyframe_at = Clock::now();
      co_return unit;
    }
    key = false;
  }
}

asio::awaitable<pelorus::Bytes> keyframe(Operation& op) {
  std::optional<pelorus::Bytes> key = co_await within(stream_limits().look, look(op.link));
  if (!key) throw OperationFailure("timed out");
  co_return std::move(*key);
}

asio::awaitable<pelorus::Bytes> screenshot(Operation& op) { co_return co_await capture(op.link); }

}  // namespace brindle_device::screen
