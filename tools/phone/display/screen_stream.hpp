// The phone's screen as a live video stream to the Mac: the screen drawn and encoded (x265) a few
// times a second, sent as RTP from the phone's video port to the port the display service was
// given, with RTCP sender reports from the feedback port. A PLI or FIR from the Mac makes the next
// picture a key picture; a request that comes within 1.05 s of the stream's start or of the key
// picture that answered the last one, from another source than the offer named, or whose source
// description is not "brindle", is refused with a log line. Runs on the tunnel's executor.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "tools/phone/screen/phone_screen.hpp"
#include "tunnel/software_tunnel.hpp"

namespace tools::phone::screen {
class HevcEncoder;
}  // namespace tools::phone::screen

namespace tools::phone::display {

class ScreenStream : public std::enable_shared_from_this<ScreenStream> {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr std::uint16_t kAudioPort = 50000;
  static constexpr std::uint16_t kVideoPort = 50001;
  static constexpr std::uint16_t kFeedbackPort = 50002;
  static constexpr int kFramesPerSecond = 15;

  // Binds the phone's media ports on the tunnel; throws PelorusError when they are taken.
  ScreenStream(asio::any_io_executor executor, std::shared_ptr<pelorus::tunnel::TunnelHandle> tunnel,
               std::shared_ptr<screen::PhoneScreen> screen, Log log);
  ~ScreenStream();

  // Starts listening for the Mac's feedback.
  void start();
  // Sends the video to the Mac's `port` from now on, beginning with a key picture; the Mac's RTCP
  // comes from the source `mac` (the offer's stream identifier).
  void play(std::uint16_t port, std::uint32_t mac);
  void stop();
  bool playing() const { return playing_; }
  std::uint32_t ssrc() const { return ssrc_; }

 private:
  asio::awaitable<void> run(std::uint64_t generation);
  asio::awaitable<void> sendPicture(bool key);
  asio::awaitable<void> listen(pelorus::tunnel::TunnelUdpSocket& socket);
  void hear(pelorus::ByteView rtcp);

  asio::any_io_executor executor_;
  std::shared_ptr<pelorus::tunnel::TunnelHandle> tunnel_;
  std::shared_ptr<screen::PhoneScreen> screen_;
  Log log_;
  std::unique_ptr<pelorus::tunnel::TunnelUdpSocket> video_;
  std::unique_ptr<pelorus::tunnel::TunnelUdpSocket> feedback_;
  std::unique_ptr<screen::HevcEncoder> encoder_;
  std::uint32_t ssrc_;
  std::uint16_t macPort_ = 0;
  std::uint32_t macSsrc_ = 0;
  std::uint16_t sequence_;
  std::uint32_t packets_ = 0;
  std::uint32_t octets_ = 0;
  std::uint64_t pictures_ = 0;
  std::uint64_t generation_ = 0;
  bool playing_ = false;
  bool keyAsked_ = false;
  // The start of the stream, then the key picture that answered the Mac's last request: the Mac
  // asks again 1.05 s after it at the soonest.
  std::chrono::steady_clock::time_point keyFrom_{};
  bool answering_ = false;
  std::optional<std::uint8_t> answeredFir_;
};

// The status bar's clock: the phone's local time as "HH:MM".
std::string clockText(std::chrono::system_clock::time_point now);

}  // namespace tools::phone::display
