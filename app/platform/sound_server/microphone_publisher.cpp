#include "platform/sound_server/microphone_publisher.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace valtric::platform::sound_server {

namespace {

constexpr const char* kPipeSource = "module-pipe-source";
constexpr float kFullScale = 32768.0f;

// Names and paths reach the server's module arguments inside quotes; nothing may end them.
bool plainName(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

bool quotable(const std::string& text) { return text.find_first_of("\"'\\\n") == std::string::npos; }

std::string describedAs(const std::string& name) {
  std::string out;
  for (char c : name)
    if (quotable(std::string(1, c))) out += c;
  return out;
}

}  // namespace

MicrophonePublisher::MicrophonePublisher(PulseClient& pulse, std::string uid, std::string name,
                                         std::filesystem::path folder)
    : pulse_(pulse),
      uid_(std::move(uid)),
      name_(std::move(name)),
      folder_(std::move(folder)),
      samples_(audio_server::DeviceIO::kCycleFrames) {}

MicrophonePublisher::~MicrophonePublisher() {
  unloadOwn();
  if (lock_ >= 0) ::close(lock_);
}

std::filesystem::path MicrophonePublisher::pipePath() const { return folder_ / ("valtric-" + uid_ + ".pipe"); }

bool MicrophonePublisher::published() const { return module_ && generation_ == pulse_.generation(); }

bool MicrophonePublisher::takeLock() {
  if (lock_ >= 0) return true;
  const auto path = folder_ / ("valtric-" + uid_ + ".lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  heldElsewhere_ = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (heldElsewhere_) {
    ::close(fd);
    return false;
  }
  lock_ = fd;
  return true;
}

bool MicrophonePublisher::publish() {
  if (published()) return true;
  // Without a folder of its own (an empty one) the lock and the pipe would land in whatever
  // folder this process and the server work in.
  if (!folder_.is_absolute() || !plainName(uid_) || !quotable(pipePath().string()) || !takeLock()) return false;
  {
    std::lock_guard<std::mutex> held(pipeLock_);
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
  }
  module_.reset();
  removeStale();
  const std::string path = pipePath().string();
  const auto generation = pulse_.generation();
  const auto module = pulse_.loadModule(
      kPipeSource, "source_name=" + uid_ + " file=\"" + path + "\" format=s16le rate=" + std::to_string(rate) +
                       " channels=1 source_properties='device.description=\"" + describedAs(name_) + "\"'");
  if (!module) return false;
  // The server makes the pipe for everyone to write; only this user may.
  ::chmod(path.c_str(), 0600);
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat s {};
  if (fd < 0 || ::fstat(fd, &s) != 0 || !S_ISFIFO(s.st_mode) || s.st_uid != ::geteuid()) {
    if (fd >= 0) ::close(fd);
    pulse_.unloadModule(*module);
    return false;
  }
  {
    std::lock_guard<std::mutex> held(pipeLock_);
    pipe_ = fd;
  }
  module_ = module;
  generation_ = generation;
  return true;
}

// A pipe source of this device left by a process that held the lock before, and its pipe.
void MicrophonePublisher::removeStale() {
  if (auto modules = pulse_.modules()) {
    const std::string mark = "source_name=" + uid_ + " ";
    for (const auto& m : *modules)
      if (m.name == kPipeSource && m.argument.starts_with(mark)) pulse_.unloadModule(m.index);
  }
  struct stat s {};
  const auto path = pipePath();
  if (::lstat(path.c_str(), &s) == 0 && S_ISFIFO(s.st_mode)) ::unlink(path.c_str());
}

void MicrophonePublisher::unloadOwn() {
  {
    std::lock_guard<std::mutex> held(pipeLock_);
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
  }
  if (published()) pulse_.unloadModule(*module_);
  module_.reset();
}

void MicrophonePublisher::input(double, std::span<const float> frames) {
  std::unique_lock<std::mutex> held(pipeLock_, std::try_to_lock);
  if (!held || pipe_ < 0 || frames.size() > samples_.size()) return;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    float scaled = std::nearbyint(frames[i] * kFullScale);
    if (!std::isfinite(scaled)) scaled = 0;
    samples_[i] = static_cast<std::int16_t>(std::clamp(scaled, -kFullScale, kFullScale - 1));
  }
  // At most PIPE_BUF bytes go in whole or not at all.
  [[maybe_unused]] const ssize_t written = ::write(pipe_, samples_.data(), frames.size() * sizeof(std::int16_t));
}

}  // namespace valtric::platform::sound_server
