// A phone for the screen family's tests: the Linux kernel's TCP/IP in a network namespace of the
// test's own behind a software tunnel on the device's runtime (NetnsTun), and on that stack the
// phone's services: device information (display information), the display service (start and
// stop of the media streams, read as the simulated phone reads them, which drive a MediaSender),
// screen capture, and the simulated phone's SpringBoard shim (the interface orientation). The
// phone's coroutines run on its own thread.
//
//   ScreenPhone phone(media_clip(datagrams));
//   if (!phone.available()) GTEST_SKIP() << phone.reason();
//   OwnDevice device;
//   phone.attach(device.held());
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/streams.hpp"
#include "frame/held.hpp"
#include "tests/support/brindle/media_sender.hpp"
#include "tests/support/tunnel/netns_tun.hpp"
#include "tools/phone/display/media_start.hpp"
#include "tools/phone/display/springboard_service.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"
#include "tunnel/software_tunnel.hpp"

namespace brindle_device::testing {

namespace xpc = pelorus::xpc;

class ScreenPhone {
 public:
  static constexpr const char* kPhoneAddress = "fd5c:70ad::1";
  static constexpr const char* kHostAddress = "fd5c:70ad::2";
  static constexpr std::uint16_t kDeviceInfoPort = 49152;
  static constexpr std::uint16_t kDisplayPort = 49153;
  static constexpr std::uint16_t kCapturePort = 49154;
  static constexpr std::uint16_t kSpringBoardPort = 49155;
  static constexpr std::uint16_t kRtcpPort = 50010;
  // Where the phone's screen audio comes from.
  static constexpr std::uint16_t kAudioPort = 50000;
  // The tunnel's MTU and the IPv6 and TCP headers inside it.
  static constexpr std::uint16_t kMtu = 1500;
  static constexpr std::uint16_t kHeaders = 60;

  // `rtcp`: the phone sends sender reports from a port of its own, which the Mac learns as the
  // feedback port; without, key-frame requests must go to the guessed ports.
  explicit ScreenPhone(MediaClip clip, MediaSender::Options options = {}, bool rtcp = true) : ns_(kPhoneAddress) {
    if (!ns_.available()) return;
    audio_.emplace(udp(kAudioPort));
    MediaSender::Sockets sockets{udp(MediaSender::kVideoPort), udp(MediaSender::kGuessPort), std::nullopt};
    if (rtcp) sockets.rtcp.emplace(udp(kRtcpPort));
    sender_ = std::make_unique<MediaSender>(io_, std::move(sockets), std::move(clip), std::move(options));
    display_.on_feature_raw("com.apple.coredevice.feature.startmediastream", [this](const xpc::XPCDictionary& request) {
      const xpc::XPCObject* input = request.find("CoreDevice.input");
      const xpc::XPCDictionary* in = input ? input->get<xpc::XPCDictionary>() : nullptr;
      return in ? start(*in) : xpc::XPCObject(xpc::XPCDictionary{{"CoreDevice.error", xpc::XPCObject("no input")}});
    });
    display_.on_feature("com.apple.coredevice.feature.stopmediastream", [this](const xpc::XPCDictionary& input) {
      tools::phone::display::readMediaStop(input);
      ++stops_;
      sender_->stop();
      return xpc::XPCObject(xpc::XPCDictionary{});
    });
    serve(kDeviceInfoPort, info_);
    serve(kDisplayPort, display_);
    serve(kCapturePort, capture_);
    serve_springboard();
    thread_ = std::thread([this] { io_.run(); });
  }

  ~ScreenPhone() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  bool available() const { return ns_.available(); }
  std::string reason() const { return ns_.reason(); }
  MediaSender& sender() { return *sender_; }
  pelorus::testing::NetnsTun& stack() { return ns_; }

  // Set before attaching: what the services answer.
  tools::phone::xpc::CoreDeviceFeatures& device_info() { return info_; }
  tools::phone::xpc::CoreDeviceFeatures& display() { return display_; }
  tools::phone::xpc::CoreDeviceFeatures& capture() { return capture_; }
  // The orientation SpringBoard reports (any integer); a negative value answers without one.
  void set_orientation(std::int64_t orientation) { orientation_ = orientation; }
  // The error the video start answers with instead of starting the media (a text, or an error
  // dictionary as a phone sends it).
  void refuse_video(xpc::XPCObject error) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(error);
  }

  // Sends one datagram from the phone's audio port to where the last audio start asked for it;
  // false before any audio start.
  bool send_audio(pelorus::ByteView datagram) {
    const std::uint16_t port = audio_receiver_;
    if (port == 0) return false;
    std::error_code error;
    audio_->send_to(asio::buffer(datagram.data(), datagram.size()),
                    asio::ip::udp::endpoint(asio::ip::make_address(kHostAddress), port), 0, error);
    return !error;
  }

  int video_starts() const { return video_starts_; }
  std::chrono::steady_clock::time_point last_video_start_at() const {
    std::lock_guard lock(mutex_);
    return video_start_at_;
  }
  int stops() const { return stops_; }
  // The start parameters of the last video start.
  std::optional<xpc::XPCDictionary> last_video_start() const {
    std::lock_guard lock(mutex_);
    return video_start_;
  }

  // The services this phone offers, by name and port, as RSD would announce them.
  static std::map<std::string, pelorus::rsd::RsdServiceInfo> services(bool springboard = true) {
    std::map<std::string, pelorus::rsd::RsdServiceInfo> table = {
        {"com.apple.coredevice.deviceinfo", {"", kDeviceInfoPort, true, {}, {}}},
        {"com.apple.coredevice.displayservice", {"", kDisplayPort, true, {}, {}}},
        {"com.apple.coredevice.screencaptureservice", {"", kCapturePort, true, {}, {}}},
    };
    if (springboard) table["com.apple.springboardservices.shim.remote"] = {"", kSpringBoardPort, false, {}, {}};
    return table;
  }

  // Gives the device's Link the tunnel to this phone (run on the device's runtime) and its services.
  void attach(frame::Held& held, bool springboard = true) {
    auto lock = held.lock();
    frame::Link& link = held.link();
    link.services.services = services(springboard);
    const int fd = ns_.release_stream_fd();
    link.tunnel = asio::co_spawn(
                      held.runtime().context(),
                      [fd]() -> asio::awaitable<std::shared_ptr<pelorus::tunnel::TunnelHandle>> {
                        asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
                        socket.assign(asio::local::stream_protocol(), fd);
                        pelorus::tunnel::TunnelAdapter adapter(std::make_unique<pelorus::UnixStream>(std::move(socket)),
                                                               kHostAddress, kPhoneAddress);
                        adapter.set_tcp_mss(kMtu - kHeaders);
                        co_return std::move(adapter).start();
                      },
                      asio::use_future)
                      .get();
  }

 private:
  static sockaddr_in6 address(std::uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, kPhoneAddress, &a.sin6_addr);
    return a;
  }

  asio::ip::udp::socket udp(std::uint16_t port) {
    const int fd = ns_.socket(AF_INET6, SOCK_DGRAM);
    sockaddr_in6 a = address(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error(std::string("phone: cannot bind UDP: ") + std::strerror(errno));
    asio::ip::udp::socket socket(io_);
    socket.assign(asio::ip::udp::v6(), fd);
    return socket;
  }

  std::shared_ptr<asio::ip::tcp::acceptor> acceptor(std::uint16_t port) {
    const int fd = ns_.socket(AF_INET6, SOCK_STREAM);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 a = address(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0)
      throw std::runtime_error(std::string("phone: cannot listen: ") + std::strerror(errno));
    auto out = std::make_shared<asio::ip::tcp::acceptor>(io_);
    out->assign(asio::ip::tcp::v6(), fd);
    return out;
  }

  // Every connection to the port is served, side by side, until the phone ends.
  template <class Serve>
  void accept_all(std::uint16_t port, Serve serve_one) {
    asio::co_spawn(
        io_,
        [](std::shared_ptr<asio::ip::tcp::acceptor> listener, Serve serve_one,
           asio::io_context& io) -> asio::awaitable<void> {
          for (;;) {
            asio::ip::tcp::socket socket = co_await listener->async_accept(asio::use_awaitable);
            asio::co_spawn(io, serve_one(std::make_unique<pelorus::TcpStream>(std::move(socket))), asio::detached);
          }
        }(acceptor(port), std::move(serve_one), io_),
        asio::detached);
  }

  void serve(std::uint16_t port, tools::phone::xpc::CoreDeviceFeatures& features) {
    accept_all(port, [&features](pelorus::ReadWritePtr stream) -> asio::awaitable<void> {
      tools::phone::xpc::RemoteXpcServer peer(std::move(stream));
      try {
        co_await peer.serve(features.handler());
      } catch (const std::exception&) {
      }
    });
  }

  void serve_springboard() {
    accept_all(kSpringBoardPort, [this](pelorus::ReadWritePtr stream) -> asio::awaitable<void> {
      try {
        co_await tools::phone::display::serveSpringBoard(std::move(stream), [this]() -> std::optional<std::uint64_t> {
          const std::int64_t way = orientation_;
          if (way < 0) return std::nullopt;
          return static_cast<std::uint64_t>(way);
        });
      } catch (const std::exception&) {
      }
    });
  }

  xpc::XPCObject start(const xpc::XPCDictionary& in) {
    const tools::phone::display::MediaStart media =
        tools::phone::display::readMediaStart(in, {kHostAddress, kPhoneAddress, {}});
    const xpc::XPCObject ok(xpc::XPCDictionary{{"CoreDevice.output", xpc::XPCObject(xpc::XPCDictionary{})}});
    if (!media.video) {
      audio_receiver_ = media.receiverPort;
      return ok;
    }
    ++video_starts_;
    {
      std::lock_guard lock(mutex_);
      video_start_ = in;
      video_start_at_ = std::chrono::steady_clock::now();
      if (refusal_) return xpc::XPCObject(xpc::XPCDictionary{{"CoreDevice.error", *refusal_}});
    }
    sender_->start({asio::ip::make_address(kHostAddress), media.receiverPort});
    return ok;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  pelorus::testing::NetnsTun ns_;
  std::unique_ptr<MediaSender> sender_;
  std::optional<asio::ip::udp::socket> audio_;
  std::atomic<std::uint16_t> audio_receiver_{0};
  tools::phone::xpc::CoreDeviceFeatures info_, display_, capture_;
  std::atomic<std::int64_t> orientation_{1};
  std::atomic<int> video_starts_{0}, stops_{0};
  mutable std::mutex mutex_;
  std::optional<xpc::XPCObject> refusal_;
  std::optional<xpc::XPCDictionary> video_start_;
  std::chrono::steady_clock::time_point video_start_at_{};
  std::thread thread_;
};

}  // namespace brindle_device::testing
