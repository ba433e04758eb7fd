// The live feed of the phone canvas.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/bytes.hpp"
#include "base/run_loop.hpp"
#include "phone/device/device_session.hpp"
#include "phone/video/live_decoder.hpp"

namespace valtric::phone::viewer {

// The live feed of the phone canvas: a thread of its own reads access units from the device's live
// screen watch, decodes them and hands the newest picture to the main thread at most every 50 ms;
// when the live stream can't start or ends, it shows still pictures every 0.4 s, and at last tells
// the owner the feed has failed. The thread ends before the feed does: what it uses (the session,
// the main loop) outlives it.
class PhoneVideo : public std::enable_shared_from_this<PhoneVideo> {
 public:
  // Hands its pictures to `loop`, which must outlive the feed.
  static std::shared_ptr<PhoneVideo> make(std::shared_ptr<device::DeviceSession> link,
                                          base::RunLoop& loop = base::mainLoop());
  // Stops the feed, interrupts the session's running call and waits for the thread to end.
  ~PhoneVideo();
  PhoneVideo(const PhoneVideo&) = delete;
  PhoneVideo& operator=(const PhoneVideo&) = delete;

  // Set by the owner before `begin`; both are called on the main thread only.
  std::function<void(const platform::Image&)> show;
  std::function<void()> failed;

  device::DeviceSession& link() const { return *link_; }

  // Starts the feed thread.
  void begin();
  // Marks the feed closed and drops the newest undisplayed picture; the thread notices between
  // two reads of the watch, and at once while it waits between two still pictures.
  void stop();
  bool ended() const;
  // Waits for the feed thread to end (after `stop`, or once the feed failed).
  void join();

  // One access unit, decoded on the feed thread; false asks the phone for a key frame.
  bool receive(base::ByteView accessUnit);

  // How the still pictures wait between two looks (tests pass no sleep).
  void setSleep(std::function<void(double seconds)> sleep) { sleep_ = std::move(sleep); }

 private:
  PhoneVideo(std::shared_ptr<device::DeviceSession> link, base::RunLoop& loop);
  void pauseUnlessStopped(double seconds);
  void run();
  void readLive(const device::DeviceSession::LiveStream& stream);
  void showStills();
  void display();
  void post(std::function<void(PhoneVideo&)> step);
  static bool frame(void* ctx, const std::uint8_t* bytes, std::size_t length);

  const std::shared_ptr<device::DeviceSession> link_;
  base::RunLoop& loop_;
  std::function<void(double)> sleep_;

  mutable std::mutex lock_;  // guards the four below and the screen size
  std::condition_variable stopped_;
  bool closed_ = false;
  bool pending_ = false;
  std::optional<video::PixelBuffer> latest_;
  double lastDisplay_ = 0;
  video::PixelSize screen_;

  // The feed thread's own.
  std::unique_ptr<video::LiveDecoder> decoder_ = std::make_unique<video::LiveDecoder>();
  std::int64_t errors_ = 0;

  std::mutex threadLock_;
  std::optional<pthread_t> thread_;
};

}  // namespace valtric::phone::viewer
