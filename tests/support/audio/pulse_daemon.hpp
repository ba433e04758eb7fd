// A private PulseAudio daemon for one test or benchmark: its own folder for its runtime files, its
// own socket, a null sink and a null source standing for a speaker and a microphone, no hardware.
// It ends with the fixture.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound_server/pulse_client.hpp"
#include "tests/support/cli/child_process.hpp"

namespace valtric::testing {

class PulseDaemon {
 public:
  // The machine's two devices of the test's own.
  static constexpr const char* speaker = "speaker";
  static constexpr const char* microphone = "builtin_microphone";
  static constexpr const char* microphoneName = "Built-in Microphone";

  PulseDaemon() {
    std::string pattern = (std::filesystem::temp_directory_path() / "valtric-pulse.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    daemon_ = std::make_unique<ChildProcess>(
        "/usr/bin/pulseaudio",
        std::vector<std::string>{
            "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--realtime=no", "--high-priority=no",
            "--log-level=info", "--log-target=file:" + (folder_ / "daemon.log").string(), "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + socket().string(), "-L",
            std::string("module-null-sink sink_name=") + speaker, "-L",
            std::string("module-null-source source_name=") + microphone + " description='" + microphoneName + "'"},
        ChildProcess::Environment{{"HOME", folder_.string()},
                                  {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
                                  {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                                  {"PULSE_SERVER", std::nullopt},
                                  {"DISPLAY", std::nullopt},
                                  {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    // The daemon is ready once a client connects; it starts within a second or so.
    for (int i = 0; i < 500 && !client_; ++i) {
      client_ = platform::sound_server::PulseClient::connect(server());
      if (!client_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!client_) throw std::runtime_error("the private PulseAudio daemon did not start: " + log());
    if (!client_->setDefaultSource(microphone)) throw std::runtime_error("no default source: " + log());
  }
  ~PulseDaemon() {
    client_.reset();
    daemon_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  std::string server() const { return "unix:" + socket().string(); }
  std::filesystem::path socket() const { return folder_ / "native"; }
  // A folder private to the test, as the runtime folder would be.
  std::filesystem::path privateFolder() const {
    const auto folder = folder_ / "private";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return folder;
  }
  // A client of the test's own, for questions the test asks the daemon directly.
  platform::sound_server::PulseClient& client() { return *client_; }
  pid_t pid() const { return daemon_->pid(); }

  // pactl on this daemon; its standard output. Throws when it fails.
  std::string pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"--server=" + server()};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess child("/usr/bin/pactl", all);
    if (child.wait(std::chrono::seconds(5)) != 0) throw std::runtime_error("pactl failed: " + child.err());
    return child.out();
  }
  // parecord on this daemon, from `device` (the default source when empty), as raw 16-bit mono
  // 48 kHz samples into `file`; more arguments after.
  std::unique_ptr<ChildProcess> record(const std::filesystem::path& file, const std::string& device = "",
                                       const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args{"--server=" + server(), "--raw",        "--format=s16le",
                                  "--rate=48000",         "--channels=1", "--latency-msec=10"};
    if (!device.empty()) args.push_back("--device=" + device);
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(file.string());
    return std::make_unique<ChildProcess>("/usr/bin/parecord", args);
  }

  std::string log() const {
    std::ifstream in(folder_ / "daemon.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<platform::sound_server::PulseClient> client_;
};

// Sample `k` of the test's ramp: no two of 20000 in a row are equal, none is zero.
inline std::int16_t rampSample(std::int64_t k) { return static_cast<std::int16_t>(1000 + k % 20000); }

// The 16-bit samples a recorder wrote to `file`.
inline std::vector<std::int16_t> recordedSamples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace valtric::testing
