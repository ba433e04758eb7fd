// Latency of the live screen watch: from the phone sending an access unit's last RTP datagram to
// the reader's frame callback, against a bare receive of the phone's datagrams on a UDP socket of
// the same tunnel, in one run. The phone is our own (kernel TCP/IP in a network namespace behind
// the tunnel's lwIP stack), streaming a 60 fps x265 clip packetised by FFmpeg. Prints the median
// and the 99th percentile of both, and the watch's median above the bare receive (target: under
// 1 ms). Needs a network namespace (root).

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "brindle_device.h"
#include "frame/held.hpp"
#include "frame/runtime.hpp"
#include "services/display_stream/rtp.hpp"
#include "tests/support/brindle/screen_phone.hpp"
#include "tests/support/media/ffmpeg_hevc.hpp"
#include "valtric_video/video_pipeline.hpp"

namespace {

using namespace std::chrono_literals;
using brindle_device::frame::Clock;
using brindle_device::testing::MediaSender;
using brindle_device::testing::ScreenPhone;
using pelorus::Bytes;

constexpr int kFrames = 120;
constexpr const char* kSize = "1170x2532";
constexpr int kMeasured = 240;
// Frames before these are the start: the first key frame and the stream settling.
constexpr std::size_t kWarmUp = 60;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::uint64_t fnv(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Each access unit of the clip as the frame assembly gives it, by its bytes' hash: its clip frames.
std::map<std::uint64_t, std::vector<std::size_t>> units(const brindle_device::testing::MediaClip& clip) {
  std::map<std::uint64_t, std::vector<std::size_t>> out;
  valtric_video::VideoPipeline pipeline;
  std::uint16_t sequence = 0;
  for (std::size_t i = 0; i < clip.frames.size(); ++i)
    for (const Bytes& d : clip.frames[i]) {
      const auto rtp = pelorus::services::display_stream::RtpPacket::parse(d);
      for (const auto& f :
           pipeline.push({}, sequence++, static_cast<std::uint32_t>(i), rtp->marker, rtp->payload, true))
        if (f.bytes) out[fnv(f.bytes->data(), f.bytes->size())].push_back(i);
    }
  return out;
}

// Phone send to bare receive, per datagram, on a socket of the device's tunnel.
std::vector<double> bare(brindle_device::frame::Held& held, ScreenPhone& phone) {
  auto lock = held.lock();
  auto socket = std::shared_ptr<pelorus::tunnel::TunnelUdpSocket>(held.link().tunnel->bind_udp(0));
  phone.sender().start({asio::ip::make_address(ScreenPhone::kHostAddress), socket->local_port()});
  std::map<std::uint16_t, Clock::time_point> received;
  asio::co_spawn(
      held.runtime().context(),
      [&]() -> asio::awaitable<void> {
        while (phone.sender().frames_sent() < std::uint64_t(kMeasured)) {
          const pelorus::tunnel::Datagram d = co_await socket->receive();
          if (const auto rtp = pelorus::services::display_stream::RtpPacket::parse(d.payload))
            received[rtp->sequence_number] = Clock::now();
        }
      }(),
      asio::use_future)
      .get();
  phone.sender().stop();
  std::vector<double> out;
  for (const MediaSender::Sent& s : phone.sender().sends())
    if (const auto r = received.find(s.last_sequence); r != received.end()) out.push_back(ms_between(s.at, r->second));
  return out;
}

struct Reader {
  std::vector<std::pair<std::uint64_t, Clock::time_point>> seen;
  static bool take(void* ctx, const std::uint8_t* bytes, std::size_t length) {
    static_cast<Reader*>(ctx)->seen.emplace_back(fnv(bytes, length), Clock::now());
    return true;
  }
};

// Phone send of an access unit's last datagram to the watch's callback.
std::vector<double> watched(BRDevice* device, ScreenPhone& phone,
                            const std::map<std::uint64_t, std::vector<std::size_t>>& units) {
  ValWatch* watch = val_watch_open(device);
  if (!watch) return {};
  Reader reader;
  while (reader.seen.size() < kWarmUp + std::size_t(kMeasured)) {
    if (val_watch_read(watch, &reader, &Reader::take) < 0) break;
  }
  val_watch_close(watch);
  const std::deque<MediaSender::Sent> sends = phone.sender().sends();
  std::vector<double> out;
  for (std::size_t i = kWarmUp; i < reader.seen.size(); ++i) {
    const auto& [hash, at] = reader.seen[i];
    const auto found = units.find(hash);
    if (found == units.end()) continue;
    // The latest send of that clip frame before the callback.
    for (auto s = sends.rbegin(); s != sends.rend(); ++s)
      if (std::count(found->second.begin(), found->second.end(), s->clip_frame) && s->at <= at) {
        out.push_back(ms_between(s->at, at));
        break;
      }
  }
  return out;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/watch-latency-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path dir(pattern);
  std::vector<Bytes> datagrams;
  try {
    datagrams = pelorus::testing::rtp_packetize(pelorus::testing::make_hevc_clip(dir, kFrames, 60, kSize));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not make the clip: %s\n", e.what());
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);
  const auto clip = brindle_device::testing::media_clip(datagrams);
  const auto clip_units = units(clip);

  ScreenPhone phone(clip);
  if (!phone.available()) {
    std::fprintf(stderr, "no network namespace for the phone here (%s)\n", phone.reason().c_str());
    return 1;
  }
  phone.device_info().on_feature("com.apple.coredevice.feature.getdisplayinfo", [](const pelorus::xpc::XPCDictionary&) {
    return pelorus::xpc::XPCObject(pelorus::xpc::XPCDictionary{});
  });
  auto started = brindle_device::frame::Runtime::start();
  if (!std::holds_alternative<std::unique_ptr<brindle_device::frame::Runtime>>(started)) return 1;
  auto* device = new BRDevice{std::make_shared<brindle_device::frame::Held>(
      std::move(std::get<std::unique_ptr<brindle_device::frame::Runtime>>(started)), brindle_device::frame::Link{})};
  phone.attach(*device->held);

  const std::vector<double> receive = bare(*device->held, phone);
  const std::vector<double> watch = watched(device, phone, clip_units);
  br_device_close(device);

  std::printf("clip: %s, %zu datagrams a pass; %zu bare receives, %zu watched frames\n", kSize, datagrams.size(),
              receive.size(), watch.size());
  if (receive.empty() || watch.empty()) {
    std::fprintf(stderr, "nothing measured\n");
    return 1;
  }
  const double bare_median = percentile(receive, 0.5), watch_median = percentile(watch, 0.5);
  std::printf("bare UDP receive on the tunnel: median %.3f ms, p99 %.3f ms\n", bare_median, percentile(receive, 0.99));
  std::printf("watch, last datagram to callback: median %.3f ms, p99 %.3f ms\n", watch_median, percentile(watch, 0.99));
  std::printf("watch median above the bare receive: %.3f ms (target under 1 ms)\n", watch_median - bare_median);
  return 0;
}
