// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/display/screen_stream.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <ctime>

#include "core/pelorus_error.hpp"
#include "crypto/random.hpp"
#include "services/display_stream/media_blob.hpp"
#include "tools/phone/display/rtp_sender_codec.hpp"
#include "tools/phone/screen/hevc_encoder.hpp"
#include "tools/phone/screen/screen_picture.hpp"

namespace tools::phone::display {

namespace {
constexpr std::uint8_t kPayloadType = 100;
constexpr std::uint32_t kVideoClock = 90000;
// What fits in one datagram of the tunnel: its MTU less the IPv6, UDP and RTP headers.
constexpr std::size_t kMaxPayload = 1500 - 40 - 8 - 12;
// Counted in pictures, so a sender report goes out about once a second.
constexpr int kReportEvery = ScreenStream::kFramesPerSecond;
// The refusal text in hear spells this out as 1050 ms, so the two must change together.
constexpr std::chrono::milliseconds kKeySpacing{1050};

std::uint32_t randomWord() {
  const pelorus::Bytes bytes = pelorus::crypto::random_bytes(pelorus::crypto::system_random(), 4);
  return pelorus::load_be32(bytes.data());
}
}  // namespace

// "HH:MM" and its terminator take six of the eight bytes. localtime_r fills the caller's own tm,
// not one shared between threads.
std::string clockText(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

// The sockets are bound through the member tunnel_, since the parameter is empty once moved from.
// That works because the header declares tunnel_ before video_ and feedback_, and members are
// initialised in that order.
ScreenStream::ScreenStream(asio::any_io_executor executor, std::shared_ptr<pelorus::tunnel::TunnelHandle> tunnel,
                           std::shared_ptr<screen::PhoneScreen> screen, Log log)
    : executor_(executor),
      tunnel_(std::move(tunnel)),
      screen_(std::move(screen)),
      log_(std::move(log)),
      video_(tunnel_->bind_udp(kVideoPort)),
      feedback_(tunnel_->bind_udp(kFeedbackPort)),
      ssrc_(randomWord()),
      sequence_(static_cast<std::uint16_t>(randomWord())) {}

// Defined here, where HevcEncoder is complete: the header only declares it, and the unique_ptr
// needs the whole type to delete it.
ScreenStream::~ScreenStream() = default;

// Both listeners call shared_from_this, so the stream must already be owned by a shared_ptr.
void ScreenStream::start() {
  asio::co_spawn(executor_, listen(*video_), asio::detached);
  asio::co_spawn(executor_, listen(*feedback_), asio::detached);
}

// On a stream already playing this only changes the destination and asks for a key picture; the
// loop, the encoder and the counters carry on. The answered FIR number is forgotten, so a new
// session that reuses it is not taken for a repeat.
void ScreenStream::play(std::uint16_t port, std::uint32_t mac) {
  macPort_ = port;
  macSsrc_ = mac;
  keyAsked_ = true;
  keyFrom_ = std::chrono::steady_clock::now();
  answering_ = false;
  answeredFir_.reset();
  if (playing_) return;
  playing_ = true;
  encoder_ = std::make_unique<screen::HevcEncoder>(screen::PhoneScreen::kWidth, screen::PhoneScreen::kHeight,
                                                   kFramesPerSecond);
  asio::co_spawn(executor_, run(++generation_), asio::detached);
}

// The running loop sees the new generation after its current send or wait. Were only playing_
// cleared, a quick stop and play would leave two loops sending: here run(1) meets generation 3 and
// ends.
void ScreenStream::stop() {
  playing_ = false;
  ++generation_;
}

asio::awaitable<void> ScreenStream::sendPicture(bool key) {
  const pelorus::Bytes unit =
      encoder_->encode(screen::drawScreen(*screen_, clockText(std::chrono::system_clock::now())), key);
  // The product is 64 bits wide and is cut to 32 only at the end, so the timestamp wraps as RTP
  // expects. Picture 3 gets 3 * 90000 / 15 = 18000. pictures_ is not reset by play, so a restarted
  // stream carries on from its last timestamp.
  const std::uint32_t timestamp = static_cast<std::uint32_t>(pictures_ * kVideoClock / kFramesPerSecond);
  const std::vector<pelorus::Bytes> payloads = hevcPayloads(unit, kMaxPayload);
  // Only a key picture that answers a request moves the start of the spacing; the one that opens
  // the stream leaves the time set by play.
  if (key && std::exchange(answering_, false)) keyFrom_ = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const RtpHeader header{i + 1 == payloads.size(), kPayloadType, sequence_++, timestamp, ssrc_};
    co_await video_->send_to(rtpPacket(header, payloads[i]), macPort_);
    ++packets_;
    // Payload bytes only, without the RTP header, as the sender report's octet count is defined.
    octets_ += static_cast<std::uint32_t>(payloads[i].size());
  }
  // Sent after the picture's packets so that the counts include them. Picture 0 gets a report,
  // then picture 15, 30 and so on.
  if (pictures_ % kReportEvery == 0) {
    const SenderReportFields report{ssrc_, pelorus::services::display_stream::ntp_now(), timestamp, packets_, octets_};
    co_await feedback_->send_to(senderReport(report), macPort_);
  }
  ++pictures_;
}

// Holds the stream alive while it runs. Each deadline is 66666 microseconds after the previous
// deadline, not after the present moment, so a slow picture does not push back the later ones; the
// loop catches up with shorter waits.
asio::awaitable<void> ScreenStream::run(std::uint64_t generation) {
  auto self = shared_from_this();
  asio::steady_timer timer(executor_);
  auto next = std::chrono::steady_clock::now();
  try {
    while (generation == generation_) {
      // Cleared before the sending starts, so a request heard while packets are going out is kept
      // for the next picture.
      const bool key = std::exchange(keyAsked_, false);
      co_await sendPicture(key);
      next += std::chrono::microseconds(1'000'000 / kFramesPerSecond);
      timer.expires_at(next);
      co_await timer.async_wait(asio::use_awaitable);
    }
  } catch (const pelorus::PelorusError& e) {
    if (generation == generation_) log_("display: the video stream ended: " + e.display());
  } catch (const std::exception& e) {
    log_(std::string("display: the video stream ended: ") + e.what());
  }
  // A loop that has been replaced must not mark its successor as stopped.
  if (generation == generation_) playing_ = false;
}

asio::awaitable<void> ScreenStream::listen(pelorus::tunnel::TunnelUdpSocket& socket) {
  auto self = shared_from_this();
  for (;;) {
    pelorus::tunnel::Datagram datagram;
    try {
      datagram = co_await socket.receive();
    } catch (const pelorus::PelorusError&) {
      co_return;  // the tunnel ended
    }
    hear(datagram.payload);
  }
}

// A request must pass each check in turn before it sets any flag. A repeat of the answered FIR is
// dropped first and without a log line, as it is the normal second copy. A copy that comes before
// the key picture is sent still finds the old keyFrom_, passes again and sets the same flags to no
// further effect.
void ScreenStream::hear(pelorus::ByteView rtcp) {
  const MacFeedback feedback = readFeedback(rtcp, ssrc_);
  if (!playing_ || !feedback.asksKey) return;
  const auto since = std::chrono::steady_clock::now() - keyFrom_;
  // The Mac sends a request to both of the phone's ports while it knows neither.
  if (feedback.firSequence && feedback.firSequence == answeredFir_ && since < kKeySpacing) return;
  if (feedback.sender != macSsrc_) {
    log_("display: refused a key-frame request from the source " + std::to_string(feedback.sender.value_or(0)) +
         ", not the offer's " + std::to_string(macSsrc_));
    return;
  }
  if (feedback.cname != kMacCname) {
    log_(feedback.cname ? "display: refused a key-frame request whose source description names \"" + *feedback.cname +
                              "\", not \"" + kMacCname + "\""
                        : std::string("display: refused a key-frame request without a source description"));
    return;
  }
  if (since < kKeySpacing) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    log_("display: refused a key-frame request " + std::to_string(ms) +
         " ms after the stream's start or last answered key picture, sooner than 1050 ms");
    return;
  }
  // run takes keyAsked_ for the next picture, and sendPicture takes answering_ to restart the
  // spacing from that picture.
  answeredFir_ = feedback.firSequence;
  answering_ = true;
  keyAsked_ = true;
}

}  // namespace tools::phone::display
