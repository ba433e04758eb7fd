/*
 * Feeds the phone canvas from a thread of its own. The thread first reads the session's live
 * watch, decoding each access unit through frame() and receive(), then falls back to still
 * pictures, and last posts the failure notice, which a stopped feed leaves out. Pictures cross to
 * the main loop as posted steps and timers that hold weak references, so a step that comes after
 * the feed is gone does nothing. The state both threads touch is under lock_, while the decoder
 * and the error count belong to the feed thread.
 */
#include "phone/viewer/phone_video.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "base/bytes.hpp"
#include "base/console_writes.hpp"
#include "base/run_loop.hpp"
#include "base/waits.hpp"

namespace valtric::phone::viewer {

namespace {

constexpr std::size_t kFeedStack = 8 * 1024 * 1024;
constexpr double kDisplayEvery = 0.05;
constexpr double kStillEvery = 0.4;
constexpr std::int64_t kMostFailedFrames = 12;
constexpr std::uint8_t kUpright = 1;

}  // namespace

// The constructor is private, so std::make_shared can't reach it. The feed must be owned by a
// shared_ptr because post() relies on weak_from_this().
std::shared_ptr<PhoneVideo> PhoneVideo::make(std::shared_ptr<device::DeviceSession> link, base::RunLoop& loop) {
  return std::shared_ptr<PhoneVideo>(new PhoneVideo(std::move(link), loop));
}

PhoneVideo::PhoneVideo(std::shared_ptr<device::DeviceSession> link, base::RunLoop& loop)
    : link_(std::move(link)), loop_(loop), sleep_([this](double seconds) { pauseUnlessStopped(seconds); }) {}

// The thread holds no reference of its own, so the last one is never dropped there.
PhoneVideo::~PhoneVideo() {
  // The closed mark comes before the interrupt, so a read or look that returns because of it finds
  // ended() true and isn't followed by another.
  stop();
  link_->interrupt();
  join();
}

void PhoneVideo::begin() {
  std::lock_guard guard(threadLock_);
  if (thread_) return;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kFeedStack);
  pthread_t thread;
  const auto body = [](void* feed) -> void* {
    static_cast<PhoneVideo*>(feed)->run();
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, body, this) == 0) {
    thread_ = thread;
  } else {
    // No thread: the feed fails at once, as a feed whose stills ended would.
    post([](PhoneVideo& feed) {
      if (!feed.ended() && feed.failed) feed.failed();
    });
  }
  pthread_attr_destroy(&attributes);
}

void PhoneVideo::pauseUnlessStopped(double seconds) {
  std::unique_lock guard(lock_);
  // The predicate is checked before waiting, so a stop() that came earlier ends the pause at once.
  stopped_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return closed_; });
}

void PhoneVideo::join() {
  std::optional<pthread_t> thread;
  {
    std::lock_guard guard(threadLock_);
    // Taking the handle out under the lock lets one caller join it; a later join(), such as the
    // destructor's, finds nothing and returns.
    thread = std::exchange(thread_, std::nullopt);
  }
  if (thread) pthread_join(*thread, nullptr);
}

void PhoneVideo::stop() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    latest_.reset();
  }
  stopped_.notify_all();
}

bool PhoneVideo::ended() const {
  std::lock_guard guard(lock_);
  return closed_;
}

// Runs `step` on the main thread while the feed still exists.
void PhoneVideo::post(std::function<void(PhoneVideo&)> step) {
  std::weak_ptr<PhoneVideo> weak = weak_from_this();
  loop_.post([weak, step = std::move(step)] {
    if (auto feed = weak.lock()) step(*feed);
  });
}

void PhoneVideo::run() {
  try {
    const device::DeviceSession::LiveStream stream = link_->liveStream();
    readLive(stream);
  } catch (...) {
    base::stderrWrite("Stream unavailable. Trying still frames.\n");
  }
  showStills();
  post([](PhoneVideo& feed) {
    if (!feed.ended() && feed.failed) feed.failed();
  });
}

void PhoneVideo::readLive(const device::DeviceSession::LiveStream& stream) {
  {
    std::lock_guard guard(lock_);
    screen_ = {stream.width, stream.height};
  }
  const device::BrApi& api = link_->api();
  while (!ended()) {
    const std::int32_t result = api.watchRead(stream.watch, this, &PhoneVideo::frame);
    // A result of 0 just goes round again and checks ended(). Twelve failed frames in a row are
    // borne, the thirteenth ends the reading.
    if (result < 0 || errors_ > kMostFailedFrames) break;
  }
  api.watchClose(stream.watch);
}

void PhoneVideo::showStills() {
  if (ended()) return;
  base::stderrWrite("Switching to still frames.\n");
  while (!ended()) {
    device::DeviceSession::Look look;
    try {
      look = link_->look();
    } catch (...) {
      return;
    }
    // An unknown way counts as upright. Any other way ends the stills before this picture is
    // posted.
    if (look.way && *look.way != kUpright) return;
    post([image = std::move(look.image)](PhoneVideo& feed) {
      if (!feed.ended() && feed.show) feed.show(image);
    });
    sleep_(kStillEvery);
  }
}

bool PhoneVideo::frame(void* ctx, const std::uint8_t* bytes, std::size_t length) {
  if (!ctx || !bytes || length == 0) return false;
  const base::Bytes copy(bytes, bytes + length);  // the library's bytes last only for the callback
  return static_cast<PhoneVideo*>(ctx)->receive(copy);
}

bool PhoneVideo::receive(base::ByteView accessUnit) {
  std::optional<video::PixelBuffer> pixels;
  try {
    pixels = decoder_->decodePixels(accessUnit);
  } catch (const std::exception& e) {
    if (errors_ == 0) base::stderrWrite(std::string("Decoder: ") + e.what() + "\n");
    ++errors_;
    // The new decoder has no earlier pictures to build on, so the units after this one fail too
    // until a key frame comes.
    decoder_ = std::make_unique<video::LiveDecoder>();
    return false;
  }
  const video::PixelSize size{pixels->width(), pixels->height()};
  video::PixelSize screen;
  {
    std::lock_guard guard(lock_);
    screen = screen_;
  }
  if (!video::fit(size, screen)) {
    if (errors_ == 0)
      base::stderrWrite("Frame mismatch " + std::to_string(size.width) + "x" + std::to_string(size.height) + " / " +
                        std::to_string(screen.width) + "x" + std::to_string(screen.height) + "\n");
    ++errors_;
    return false;
  }
  errors_ = 0;
  std::lock_guard guard(lock_);
  if (closed_) return true;
  latest_ = std::move(pixels);
  // One display is under way at a time; pictures decoded meanwhile only replace latest_.
  if (!pending_) {
    pending_ = true;
    post([](PhoneVideo& feed) {
      double delay;
      {
        std::lock_guard guard(feed.lock_);
        // With the last display at 10.00, a step run at 10.02 waits 0.03 s and one run at 10.20
        // waits 0.
        delay = std::max(0.0, feed.lastDisplay_ + kDisplayEvery - base::now());
      }
      std::weak_ptr<PhoneVideo> weak = feed.weak_from_this();
      feed.loop_.addTimer(delay, [weak] {
        if (auto alive = weak.lock()) alive->display();
      });
    });
  }
  return true;
}

void PhoneVideo::display() {
  std::optional<video::PixelBuffer> picture;
  video::PixelSize screen;
  {
    std::lock_guard guard(lock_);
    pending_ = false;
    lastDisplay_ = base::now();
    if (!closed_) picture = std::move(latest_);
    // Moving out of an optional leaves it holding a moved-from value, so the reset is what empties
    // it.
    latest_.reset();
    screen = screen_;
  }
  if (!picture) return;
  std::optional<platform::Image> image;
  // Converting happens outside the lock, so the feed thread can store the next picture meanwhile.
  try {
    image = video::cut(video::LiveDecoder::image(*picture), screen);
  } catch (const video::FrameError&) {
    return;  // a picture that can't be converted is skipped
  }
  if (image && show) show(*image);
}

}  // namespace valtric::phone::viewer
