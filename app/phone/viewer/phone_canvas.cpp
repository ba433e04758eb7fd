/*
 * Drives the live phone window. Pictures come in through display(), the first upright one makes
 * the canvas live, and from then on presses, wheel flicks and panel operations go through send()
 * to a serial queue, where step() runs them on the device session. Results are posted back to the
 * main thread, which alone keeps the pending count, status and counter. An unrecoverable failure,
 * a wide picture or a close leads to end(), which takes effect once and is final. Voice mode adds
 * a freshness gate, checked when an input is queued and again when it runs.
 */
#include "phone/viewer/phone_canvas.hpp"

#include <cmath>

#include "base/run_loop.hpp"
#include "base/waits.hpp"

namespace valtric::phone::viewer {

namespace {

constexpr double kTitleBar = 28;      // points above the content, and the margins around the picture
constexpr double kMargin = 14;        // around the picture on its three free sides
constexpr double kPanelWidth = 294;   // the control panel on the left
constexpr double kChromeWidth = 308;  // the panel and the picture's right margin
constexpr double kScreenWidth = 402;  // the phone's screen proportions in points
constexpr double kScreenHeight = 874;
constexpr double kFallbackScreenHeight = 900;  // lays the window out when no screen is known
constexpr double kNoPicture = 24;
constexpr double kReadyAfter = 0.4;
constexpr double kInputExpires = 3;
constexpr std::int64_t kMostPending = 10;
constexpr std::size_t kMostTyped = 500;
// In fractions of the surface, so on a 434 by 944 point surface it is about 7 points across but 15
// down.
constexpr double kTapDistance = 0.016;
constexpr std::int64_t kSwipeMilliseconds = 350;
// Seconds after a wheel swipe in which further wheel events are ignored, so a burst shorter than
// this sends one swipe.
constexpr double kWheelQuiet = 0.55;
constexpr double kWheelDelta = 0.4;

constexpr const char* kConnected = "Connected";
constexpr const char* kSending = "Sending\u2026";
constexpr const char* kHint = "Click to tap  \u00b7  Drag to swipe";
constexpr const char* kAppFailed = "Couldn\u2019t open app. Try Spotlight.";
constexpr const char* kUseUsKeys = "Use up to 500 US keyboard characters.";
constexpr const char* kWaitForLive = "Wait for a live screen, then try again.";
constexpr const char* kSurfaceLabel = "Live iPhone screen. Click to tap or drag to swipe.";

double roundHalfAway(double v) { return std::round(v); }

// Runs `step` on the main thread while the canvas still exists.
void onMain(const std::weak_ptr<PhoneCanvas>& canvas, std::function<void(PhoneCanvas&)> step) {
  // The weak pointer is locked when the step runs, not when it is posted, so a canvas released in
  // between is left alone.
  base::mainLoop().post([canvas, step = std::move(step)] {
    if (auto alive = canvas.lock()) step(*alive);
  });
}

void onMainAfter(double delay, const std::weak_ptr<PhoneCanvas>& canvas, std::function<void(PhoneCanvas&)> step) {
  base::mainLoop().addTimer(delay, [canvas, step = std::move(step)] {
    if (auto alive = canvas.lock()) step(*alive);
  });
}

// Printable US ASCII only: what the phone's US keyboard can type key by key.
bool typeable(const std::string& text) {
  // Counts bytes, not characters; the bytes of a non-ASCII UTF-8 character are all above 126, so é
  // is refused below.
  if (text.size() > kMostTyped) return false;
  for (unsigned char c : text)
    if (c < 32 || c > 126) return false;
  return true;
}

}  // namespace

// ---- PhoneSurface

std::optional<PhoneSurface::Point> PhoneSurface::normalised(double x, double y, double width, double height) {
  // The far edges are outside: x equal to width gives none, so both fractions stay at least 0 and
  // below 1.
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  return Point{x / width, y / height};
}

void PhoneSurface::mouseDown(std::optional<Point> at) {
  if (clearFocus) clearFocus();
  down_ = at;
}

void PhoneSurface::mouseUp(std::optional<Point> at) {
  // Taking the press out before the call means a press pairs with at most one release, even one
  // outside the surface.
  const std::optional<Point> from = std::exchange(down_, std::nullopt);
  if (from && at && touch) touch(*from, *at);
}

void PhoneSurface::scrollWheel(double deltaY, double now) {
  if (now - lastWheel_ <= kWheelQuiet || std::abs(deltaY) <= kWheelDelta) return;
  // Set only for an event that swipes, so ignored ones do not stretch the quiet time; a swipe at
  // 10.0 lets the next through after 10.55.
  lastWheel_ = now;
  const double c = deltaY > 0 ? 0.31 : 0.69;
  if (touch) touch({0.54, c}, {0.54, 1 - c});
}

// ---- creation

std::shared_ptr<PhoneCanvas> PhoneCanvas::make(std::shared_ptr<device::DeviceSession> session,
                                               std::optional<std::string> request, bool voice,
                                               std::unique_ptr<CanvasWindow> window) {
  std::shared_ptr<PhoneCanvas> canvas(
      new PhoneCanvas(std::move(session), std::move(request), voice, std::move(window)));
  // Wiring waits until the shared pointer exists: inside the constructor weak_from_this() would be
  // empty and shared_from_this() would throw.
  canvas->build();
  return canvas;
}

PhoneCanvas::PhoneCanvas(std::shared_ptr<device::DeviceSession> session, std::optional<std::string> request, bool voice,
                         std::unique_ptr<CanvasWindow> window)
    : window_(std::move(window)),
      ui_(std::make_shared<ViewerModel>()),
      queue_(std::make_unique<platform::SerialQueue>("valtric.touch")),
      feed_(PhoneVideo::make(std::move(session))),
      request_(std::move(request)),
      freshness_(std::make_shared<live::VoiceFreshness>()),
      voice_(voice) {}

PhoneCanvas::~PhoneCanvas() {
  // Inputs still queued find the canvas gone and send nothing.
  feed_->stop();
}

void PhoneCanvas::build() {
  const double visible = window_->visibleScreenHeight().value_or(kFallbackScreenHeight);
  const double content = visible - kTitleBar;
  // The 28 taken off here is the 14 point margin above and below the picture. A visible height of
  // 1000 gives content 972 and picture 944.
  const double picture = content - kTitleBar;
  const double width = roundHalfAway(picture * kScreenWidth / kScreenHeight);
  CanvasLayout layout;
  layout.title = viewerTitle;
  layout.contentWidth = width + kChromeWidth;
  layout.contentHeight = content;
  layout.panel = {0, 0, kPanelWidth, content};
  layout.surface = {kPanelWidth, kMargin, width, picture};
  layout.voice = voice_;
  layout.task = request_;
  layout.surfaceLabel = kSurfaceLabel;

  // The callbacks hold the canvas weakly because the canvas owns the objects that store them; a
  // strong pointer would form a cycle and keep it alive.
  std::weak_ptr<PhoneCanvas> weak = weak_from_this();
  // Looks onAnswer up at each call, so one set after build() is used and one cleared by end() is
  // gone.
  ui_->answerSlot = [weak] {
    auto canvas = weak.lock();
    return canvas ? canvas->onAnswer : ViewerModel::AnswerSlot();
  };
  surface_.touch = [weak](PhoneSurface::Point from, PhoneSurface::Point to) {
    if (auto canvas = weak.lock()) canvas->surfaceInput(from, to);
  };
  surface_.clearFocus = [weak] {
    if (auto canvas = weak.lock()) canvas->window_->clearFocus();
  };
  feed_->show = [weak](const platform::Image& image) {
    if (auto canvas = weak.lock()) canvas->display(image);
  };
  feed_->failed = [weak] {
    if (auto canvas = weak.lock()) canvas->end("stream lost");
  };
  window_->build(layout, shared_from_this());
}

// ---- showing

void PhoneCanvas::start() {
  window_->present();
  if (!voice_) feed_->begin();
  // The timer is not cancelled; it checks live_ when it fires, and if the canvas has already
  // ended, the second end() returns at once.
  onMainAfter(kNoPicture, weak_from_this(), [](PhoneCanvas& canvas) {
    if (!canvas.live_) canvas.end("no picture");
  });
}

void PhoneCanvas::display(const platform::Image& picture) {
  if (ended_) return;
  if (picture.width >= picture.height) {
    end("turn phone upright");
    return;
  }
  // live_ stays false until the picture is shown, so fitting comes before showPicture() and
  // becomeLive() after it, for the first picture alone.
  if (!live_) fitWindow(picture);
  ++frames_;
  lastPicture_ = base::now();
  if (voice_) freshness_->displayed(lastPicture_);
  window_->showPicture(picture);
  if (!live_) becomeLive();
}

// On the first upright picture the window takes the picture's proportions at its height.
void PhoneCanvas::fitWindow(const platform::Image& picture) {
  const double height = window_->surfaceHeight();
  const double width = roundHalfAway(height * picture.width / picture.height);
  window_->fit(width + kChromeWidth, height + kTitleBar, {kPanelWidth, kMargin, width, height});
}

void PhoneCanvas::becomeLive() {
  live_ = true;
  ui_->setStatus(voice_ ? voiceState_ : kConnected);
  ui_->setCounter(kHint);
  // Applies a permission that setInputEnabled() stored before the first picture, when the panel
  // could not be enabled yet.
  ui_->setEnabled(voice_ ? inputEnabled_ : true);
  window_->present();
  onMainAfter(kReadyAfter, weak_from_this(), [](PhoneCanvas& canvas) {
    if (!canvas.ended_ && canvas.onReady) canvas.onReady();
  });
}

void PhoneCanvas::setInputEnabled(bool enabled) {
  inputEnabled_ = enabled;
  // A press begun under the old permission is forgotten, so its release cannot send input under
  // the new one.
  surface_.forgetPress();
  ui_->setEnabled(enabled && live_ && !ended_);
}

void PhoneCanvas::end(const std::string& reason) {
  if (ended_) return;
  // Set before anything else, so a second call, or one made from a callback below, returns at once
  // and the first reason stands.
  ended_ = true;
  if (voice_) freshness_->pause();
  ui_->setEnabled(false);
  ui_->setInput("");
  ui_->setMessage("");
  onAnswer = nullptr;
  feed_->stop();
  feed_->link().interrupt();  // an input or a look running on the phone stops at once
  window_->orderOut();
  window_->showPicture(std::nullopt);
  if (onEnd) onEnd(reason);
}

// ---- input

void PhoneCanvas::surfaceInput(PhoneSurface::Point from, PhoneSurface::Point to) {
  if (std::hypot(from.x - to.x, from.y - to.y) < kTapDistance) {
    send(false, [from](device::DeviceSession& s) { s.tap(from.x, from.y); });
  } else {
    send(false, [from, to](device::DeviceSession& s) { s.swipe({from.x, from.y}, {to.x, to.y}, kSwipeMilliseconds); });
  }
}

void PhoneCanvas::up() {
  send(false, [](device::DeviceSession& s) { s.swipe({0.5, 0.32}, {0.5, 0.71}, kSwipeMilliseconds); });
}
void PhoneCanvas::down() {
  send(false, [](device::DeviceSession& s) { s.swipe({0.5, 0.71}, {0.5, 0.32}, kSwipeMilliseconds); });
}
void PhoneCanvas::enter() {
  send(false, [](device::DeviceSession& s) { s.type("\n"); });
}
void PhoneCanvas::erase() {
  send(false, [](device::DeviceSession& s) { s.type("\b"); });
}
void PhoneCanvas::home() {
  send(false, [](device::DeviceSession& s) { s.press("home"); });
}
void PhoneCanvas::switcher() {
  send(false, [](device::DeviceSession& s) { s.press("appswitcher"); });
}
void PhoneCanvas::spotlight() {
  send(false, [](device::DeviceSession& s) { s.press("spotlight"); });
}
void PhoneCanvas::openApp(const std::string& bundle) {
  send(true, [bundle](device::DeviceSession& s) { s.activate(bundle); });
}
void PhoneCanvas::cancel() { end("cancelled"); }
void PhoneCanvas::windowWillClose() { end("cancelled"); }

void PhoneCanvas::typeText() {
  const std::string text = ui_->input();
  if (text.empty()) return;
  if (!typeable(text)) {
    ui_->notify(kUseUsKeys);
    return;
  }
  const double now = base::now();
  // Repeats the checks of send(), which drops an input without a word; testing first keeps the
  // text in the field and tells the user.
  if (ended_ || !live_ || pending_ >= kMostPending || (voice_ && !(inputEnabled_ && freshness_->canSend(now)))) {
    ui_->notify(kWaitForLive);
    return;
  }
  window_->clearFocus();
  ui_->setInput("");
  send(false, [text](device::DeviceSession& s) { s.type(text); });
}

void PhoneCanvas::send(bool recoverable, std::function<void(device::DeviceSession&)> input) {
  if (ended_ || !live_ || pending_ >= kMostPending) return;
  const double now = base::now();
  if (voice_ && !(inputEnabled_ && freshness_->canSend(now))) return;
  // Marks the gate's state at queuing time; step() compares it with a fresh ticket, so a pause in
  // between shows up. Device mode ignores it.
  const std::optional<std::int64_t> ticket = freshness_->ticket(now);
  if (voice_ && !ticket) return;
  // Raised on the main thread and lowered there by finished() or dropped(), so the touch queue
  // does not touch it.
  ++pending_;
  ui_->setStatus(kSending);
  queue_->async([canvas = weak_from_this(), feed = feed_, freshness = freshness_, voice = voice_, ticket, now,
                 recoverable,
                 input = std::move(input)] { step(canvas, feed, freshness, voice, ticket, now, recoverable, input); });
}

// One input on the touch queue. It holds the canvas weakly and the feed and the gate strongly,
// so the canvas is never let go of on this thread.
void PhoneCanvas::step(std::weak_ptr<PhoneCanvas> canvas, std::shared_ptr<PhoneVideo> feed,
                       std::shared_ptr<live::VoiceFreshness> freshness, bool voice, std::optional<std::int64_t> ticket,
                       double queued, bool recoverable, const std::function<void(device::DeviceSession&)>& input) {
  // end() stops the feed, so inputs still queued behind it leave here without reaching the phone.
  if (canvas.expired() || feed->ended()) return;
  const double now = base::now();
  if (voice && (freshness->ticket(now) != ticket || now - queued >= kInputExpires)) {
    onMain(canvas, [](PhoneCanvas& c) { c.dropped(); });
    return;
  }
  if (now - queued >= kInputExpires) {
    // Stopping the feed here, rather than waiting for end() on the main thread, makes the inputs
    // behind this one return at the check above.
    feed->stop();
    onMain(canvas, [](PhoneCanvas& c) { c.end("input expired"); });
    return;
  }
  try {
    input(feed->link());
  } catch (...) {
    // An app that fails to open leaves the feed running; any other failed input stops it at once,
    // before the next queued one runs.
    if (!recoverable) feed->stop();
    onMain(canvas, [recoverable](PhoneCanvas& c) { c.finished(false, recoverable); });
    return;
  }
  onMain(canvas, [](PhoneCanvas& c) { c.finished(true, false); });
}

std::string PhoneCanvas::restingStatus() const { return voice_ ? voiceState_ : kConnected; }

void PhoneCanvas::dropped() {
  --pending_;
  if (!ended_) ui_->setStatus(voiceState_);
}

void PhoneCanvas::finished(bool succeeded, bool recoverable) {
  if (succeeded) {
    ++actions_;
    if (--pending_ == 0) ui_->setStatus(restingStatus());
    ui_->setCounter(actions_ == 1 ? "1 action" : std::to_string(actions_) + " actions");
  } else if (recoverable) {
    --pending_;
    ui_->setStatus(restingStatus());
    ui_->notify(kAppFailed);
  } else {
    end("input failed");
  }
}

}  // namespace valtric::phone::viewer
