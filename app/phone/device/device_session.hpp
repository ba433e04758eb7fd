// One open iPhone through the device library, with its locks, retries and reopening.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "phone/device/br_api.hpp"
#include "phone/device/library_replies.hpp"
#include "phone/video/live_decoder.hpp"

namespace valtric::phone::device {

// Screen sizes a device gave, by the size of its key frames; a failed ask is not repeated for
// `retry` seconds.
class ScreenSizes {
 public:
  explicit ScreenSizes(double retry = 60) : retry_(retry) {}

  // The known size of `key`, else the result of `ask` when asking is due, else nothing. `now` is
  // in seconds of the monotonic clock.
  std::optional<video::PixelSize> size(const std::string& key, double now,
                                       const std::function<std::optional<video::PixelSize>()>& ask);
  void forget(const std::string& key);

 private:
  double retry_;
  std::mutex lock_;
  std::map<std::string, video::PixelSize> known_;
  std::map<std::string, double> failed_;
};

// The retry policy of the read-only looks: once more on the same connection after a pause, then
// once on a new connection.
struct Recovery {
  template <typename T>
  static T run(bool repeatable, const std::function<T()>& attempt, const std::function<void()>& pause,
               const std::function<bool()>& reopen);
};

// One phone reached through the device library: at most one open handle, opened lazily, every
// operation serialised under one lock, failures sorted into those that leave the connection in
// doubt and those that do not. Shared between threads by reference.
class DeviceSession {
 public:
  // A failure the device library reported: its text, an invalid input, or an operation not begun.
  class LibraryFailure : public std::exception {
   public:
    enum class Kind { message, invalid, notBegun };
    LibraryFailure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    static LibraryFailure message(std::string text) { return {Kind::message, std::move(text)}; }
    static LibraryFailure invalid(std::string text) { return {Kind::invalid, std::move(text)}; }
    static LibraryFailure notBegun(std::string text) { return {Kind::notBegun, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

   private:
    Kind kind_;
    std::string text_;
  };

  struct Look {
    platform::Image image;
    std::optional<std::uint8_t> way;      // absent for a key frame of the stream
    std::optional<std::string> fellBack;  // why the still screenshot was taken instead
  };

  struct Point {
    double x = 0;
    double y = 0;
  };

  struct LiveStream {
    ValWatch* watch = nullptr;  // read and closed by the caller
    int width = 0;
    int height = 0;
  };

  struct Elements {
    std::vector<ScreenElement> elements;
    bool complete = false;
  };

  struct AppCheck {
    std::optional<std::string> bundle;
    std::int64_t megabytes = 0;
    std::int64_t seconds = 0;
  };

  // The pairing record's bytes, asked at every open; may throw.
  using PairingSource = std::function<base::Bytes()>;

  static constexpr const char* refusal = BR_PAIRING_REFUSED;
  static constexpr const char* unchecked = BR_PAIRING_UNCHECKED;
  static constexpr const char* notTheDevice = BR_NOT_THE_DEVICE;
  static constexpr const char* stopped = BR_STOPPED;
  static LibraryFailure replaced();

  DeviceSession(std::string ip, std::uint16_t port, PairingSource pairing, std::shared_ptr<const BrApi> api);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  bool isOpen() const;
  bool isRefused() const;
  bool isAnother() const;
  void setOnEvent(std::function<void(const std::string&)> observer);
  // How the recovery waits between two tries on the same connection (tests pass no sleep).
  void setPause(std::function<void(double seconds)> pause);

  void connect();
  void check();
  void reach();
  void close();
  void letGo();
  void interrupt();
  void gate(std::function<bool()> mayBegin);
  void setBareInputs(bool bare);

  Look look();
  LiveStream liveStream();
  std::string info();
  std::uint8_t way();
  Elements elements(std::int64_t limit = 40);
  void tap(double x, double y);
  void swipe(Point from, Point to, std::int64_t milliseconds);
  void pinch(Point at, double scale, double degrees, std::int64_t milliseconds);
  void type(const std::string& text);
  void paste(const std::string& text);
  void press(const std::string& button);
  void activate(const std::string& bundle);
  std::optional<std::int64_t> launch(const std::string& bundle);
  void install(const std::string& path);

  const BrApi& api() const { return *api_; }

  static AppCheck app(const std::string& at, const BrApi& api);

  // The look over its five steps: the key frame's bytes (throws Failure), the screen size for a
  // key frame's size, what to do when a known size did not fit, the still picture's bytes (throws
  // Failure) and the orientation.
  static Look look(const std::function<base::Bytes()>& frame,
                   const std::function<std::optional<video::PixelSize>(video::PixelSize)>& screen,
                   const std::function<void(video::PixelSize)>& misfit, const std::function<base::Bytes()>& png,
                   const std::function<std::uint8_t()>& way);

  // Whether a failure leaves the connection in doubt.
  static bool leavesConnectionInDoubt(std::exception_ptr failure);

 private:
  template <typename T>
  T operate(const std::function<T(BRDevice*)>& body);
  template <typename T>
  T operateRecovering(const std::function<T(BRDevice*)>& body);
  void beginOperation();
  BRDevice* open();
  void mayStart();
  bool reopen();
  nlohmann::json answer(const std::function<char*(BRDevice*)>& call);
  std::optional<video::PixelSize> screen(BRDevice* device);
  base::Bytes bytesOf(std::uint8_t* bytes, std::size_t length);
  std::string take(char* text);
  void noteStanding();
  void report(const std::string& text);
  void raise();
  // Lowers a stop byte left raised by an interrupt, unless the session is let go of for good.
  void lowerStop();

  const std::string ip_;
  const std::uint16_t port_;
  const PairingSource pairing_;
  const std::shared_ptr<const BrApi> api_;

  std::mutex lock_;  // the operation lock
  BRDevice* device_ = nullptr;
  bool bareInputs_ = false;
  bool broken_ = false;
  bool refused_ = false;
  bool another_ = false;
  bool closed_ = false;

  mutable std::mutex standingLock_;
  struct Standing {
    bool open = false, refused = false, another = false;
  } standing_;
  bool leaving_ = false;
  std::function<bool()> mayBegin_;
  std::function<void(const std::string&)> onEvent_;
  std::function<void(double)> pause_;

  std::unique_ptr<std::uint8_t> stopping_;
  ScreenSizes sizes_{60};
};

template <typename T>
T Recovery::run(bool repeatable, const std::function<T()>& attempt, const std::function<void()>& pause,
                const std::function<bool()>& reopen) {
  try {
    return attempt();
  } catch (...) {
    if (!repeatable || !DeviceSession::leavesConnectionInDoubt(std::current_exception())) throw;
  }
  pause();
  try {
    return attempt();
  } catch (...) {
    if (!DeviceSession::leavesConnectionInDoubt(std::current_exception()) || !reopen()) throw;
  }
  return attempt();
}

}  // namespace valtric::phone::device
