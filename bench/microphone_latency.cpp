// Latency of the virtual microphone on the sound server: from the audio bridge's write of a block
// of the phone's voice to parecord reading it from the default input, against the sound server
// alone (a pipe source written directly and read the same way), in one run. A private PulseAudio
// daemon of the benchmark's own serves both. Voice goes in as the voice session writes it, 20 ms
// a block in real time, with a marker block every 200 ms; each marker's latency is the time from
// its write to the read that brings its first sample. Prints the median and the 99th percentile
// of both, and the microphone's median above the sound server's.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/sound_server/sound_server_audio.hpp"
#include "tests/support/audio/pulse_daemon.hpp"
#include "voice/audio_bridge.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMarkers = 60;
constexpr int kBlocksBetween = 10;  // 200 ms
constexpr std::size_t kBlockSamples = 960;
constexpr std::int16_t kMarker = 16000;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

// parecord on the default input, its samples read as they come, each marker's arrival noted.
class Recorder {
 public:
  explicit Recorder(const valtric::testing::PulseDaemon& daemon, const std::string& device = "") {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string server = "--server=" + daemon.server();
    const std::string from = "--device=" + device;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      std::vector<const char*> args{"/usr/bin/parecord", server.c_str(),     "--raw", "--format=s16le", "--rate=48000",
                                    "--channels=1",      "--latency-msec=10"};
      if (!device.empty()) args.push_back(from.c_str());
      args.push_back(nullptr);
      execv(args[0], const_cast<char* const*>(args.data()));
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    reader_ = std::thread([this] { read(); });
  }
  ~Recorder() {
    kill(pid_, SIGTERM);
    reader_.join();
    close(fd_);
    waitpid(pid_, nullptr, 0);
  }
  std::vector<Clock::time_point> arrivals() {
    std::lock_guard<std::mutex> held(mutex_);
    return arrivals_;
  }
  bool started() const { return bytes_ > 0; }

 private:
  void read() {
    std::int16_t samples[2048];
    bool quiet = true;
    for (;;) {
      const ssize_t n = ::read(fd_, samples, sizeof samples);
      if (n <= 0) return;
      const auto now = Clock::now();
      bytes_ += n;
      for (ssize_t i = 0; i < n / 2; ++i) {
        if (quiet && samples[i] == kMarker) {
          std::lock_guard<std::mutex> held(mutex_);
          arrivals_.push_back(now);
        }
        quiet = samples[i] == 0;
      }
    }
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
  std::atomic<long> bytes_{0};
};

// Writes 20 ms blocks in real time, a marker every 200 ms; the time of each marker's write.
std::vector<Clock::time_point> play(const std::function<void(const std::vector<std::int16_t>&)>& write) {
  std::vector<std::int16_t> quiet(kBlockSamples, 0), marker(kBlockSamples, kMarker);
  std::vector<Clock::time_point> written;
  auto next = Clock::now();
  for (int block = 0; block < kMarkers * kBlocksBetween + 2 * kBlocksBetween; ++block) {
    const bool mark = block >= kBlocksBetween && block % kBlocksBetween == 0 && written.size() < kMarkers;
    if (mark) written.push_back(Clock::now());
    write(mark ? marker : quiet);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  return written;
}

std::vector<double> latencies(const std::vector<Clock::time_point>& written,
                              const std::vector<Clock::time_point>& arrived) {
  std::vector<double> out;
  for (std::size_t i = 0; i < std::min(written.size(), arrived.size()); ++i)
    out.push_back(std::chrono::duration<double, std::milli>(arrived[i] - written[i]).count());
  return out;
}

void waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The sound server alone: a pipe source of its own, written directly.
std::vector<double> soundServerAlone(valtric::testing::PulseDaemon& daemon) {
  const auto pipe = daemon.privateFolder() / "bare.pipe";
  daemon.pactl({"load-module", "module-pipe-source", "source_name=bare", "file=" + pipe.string(), "format=s16le",
                "rate=48000", "channels=1"});
  const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("no bare pipe");
  Recorder recorder(daemon, "bare");
  const auto written = play([&](const std::vector<std::int16_t>& block) {
    [[maybe_unused]] const ssize_t n = ::write(fd, block.data(), block.size() * 2);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto out = latencies(written, recorder.arrivals());
  ::close(fd);
  return out;
}

// Through the audio bridge, the hosted virtual microphone and its publication.
std::vector<double> microphone(valtric::testing::PulseDaemon& daemon) {
  auto sound = valtric::platform::sound_server::SoundServerAudio::connect(
      {daemon.server(),
       {std::filesystem::path(VALTRIC_BINARY_DIR) / "PlugIns/ValtricMicrophone.driver"},
       std::nullopt,
       daemon.privateFolder()});
  if (!sound) throw std::runtime_error("no sound server");
  valtric::voice::AudioBridge bridge({*sound, valtric::platform::currentDesktop().workspace(), [](double seconds) {
                                        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                                      }});
  bridge.start();
  Recorder recorder(daemon);  // the default input, now the virtual microphone
  waitFor([&] { return recorder.started(); });
  const auto written = play([&](const std::vector<std::int16_t>& block) {
    bridge.write(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size() * 2));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto out = latencies(written, recorder.arrivals());
  bridge.stop();
  return out;
}

}  // namespace

int main() {
  try {
    valtric::testing::PulseDaemon daemon;
    const auto bare = soundServerAlone(daemon);
    const auto mic = microphone(daemon);
    std::printf("%zu markers each way, 20 ms blocks in real time\n", std::min(bare.size(), mic.size()));
    if (bare.size() < kMarkers / 2 || mic.size() < kMarkers / 2) {
      std::fprintf(stderr, "too few markers arrived (%zu, %zu)\n", bare.size(), mic.size());
      return 1;
    }
    const double bareMedian = percentile(bare, 0.5), micMedian = percentile(mic, 0.5);
    std::printf("sound server alone, pipe write to parecord read: median %.1f ms, p99 %.1f ms\n", bareMedian,
                percentile(bare, 0.99));
    std::printf("virtual microphone, bridge write to parecord read: median %.1f ms, p99 %.1f ms\n", micMedian,
                percentile(mic, 0.99));
    std::printf("added by the bridge, the plug-in and its publication: median %.1f ms (%.2f times)\n",
                micMedian - bareMedian, bareMedian > 0 ? micMedian / bareMedian : 0.0);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "microphone latency: %s\n", e.what());
    return 1;
  }
}
