/*
 * Runs phone operations one after another on a single library handle and publishes whether that
 * handle looks usable. A public method hands a body to operate() or operateRecovering(), which
 * takes lock_, lowers the stop byte, opens a handle if none is held, asks the gate and calls the
 * library; the outcome then sets broken_. lock_ guards the handle and its flags and stays held
 * through library calls, while standingLock_ guards the published copy, the callbacks and
 * leaving_, so state can be read and a stop raised during a call. Where both are held, lock_ is
 * taken first. Changes to the flags reach other threads through noteStanding().
 */
#include "phone/device/device_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "base/bytes.hpp"
#include "base/failure.hpp"
#include "base/waits.hpp"
#include "phone/video/png_image.hpp"

namespace valtric::phone::device {

namespace {

using json = nlohmann::json;
using LibraryFailure = DeviceSession::LibraryFailure;

constexpr double kRecoveryPause = 1.0;
constexpr std::int64_t kMaxMilliseconds = std::numeric_limits<std::uint32_t>::max();
constexpr const char* kReconnected = "the kept input connection was gone; sent on a new one";
// Covers both ways a decoded frame can go unused: the screen size is unknown, or it is known and
// the cut fails.
constexpr const char* kNotCut =
    "the screen stream's frame couldn't be cut to the screen, or the device didn't say its size";

std::string trimmed(const std::string& text) {
  const auto junk = [](char c) { return c == '.' || c == ' '; };
  auto begin = std::find_if_not(text.begin(), text.end(), junk);
  // The backward search stops at begin, so a text of nothing but dots and spaces gives an empty
  // string and not an inverted range.
  auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), junk).base();
  return std::string(begin, end);
}

// LibraryFailure has no handler of its own: it derives from std::exception and its what() returns
// the stored text.
std::string textOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const base::Failure& f) {
    return f.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "failed";
  }
}

// Texts cross the C boundary NUL-terminated, so one holding a zero byte would arrive cut short.
void whole(const std::string& text, const char* what) {
  // Thrown as invalid, and before the callers enter operate(), so a bad text neither opens a
  // handle nor puts the connection in doubt.
  if (text.find('\0') != std::string::npos)
    throw LibraryFailure::invalid(std::string(what) + " holds a NUL character, which can't be sent");
}

// Clamps before narrowing, since a bare cast would wrap: 5,000,000,000 would become 705,032,704
// instead of 4,294,967,295. A negative time becomes 0.
std::uint32_t clampedMilliseconds(std::int64_t ms) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, kMaxMilliseconds));
}

std::string sizeKey(video::PixelSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

}  // namespace

// ---- ScreenSizes

std::optional<video::PixelSize> ScreenSizes::size(const std::string& key, double now,
                                                  const std::function<std::optional<video::PixelSize>()>& ask) {
  {
    // Held for the lookups and again for the store, but not while asking, so a slow phone doesn't
    // block other users of the cache. Two callers may therefore ask for the same key at once, and
    // the later answer stays.
    std::lock_guard lock(lock_);
    if (auto known = known_.find(key); known != known_.end()) return known->second;
    // With a retry of 60, an ask that failed at 100 still gives nothing at 159.9 and is asked
    // again at 160.
    if (auto failed = failed_.find(key); failed != failed_.end() && now - failed->second < retry_) return std::nullopt;
  }
  const std::optional<video::PixelSize> result = ask();
  std::lock_guard lock(lock_);
  // A key sits in at most one of the two maps, so a new size ends the waiting time and a new
  // failure starts it afresh. If the ask throws, both maps stay as they were.
  if (result) {
    known_[key] = *result;
    failed_.erase(key);
  } else {
    known_.erase(key);
    failed_[key] = now;
  }
  return result;
}

// Dropping the failed entry too makes the next size() ask at once.
void ScreenSizes::forget(const std::string& key) {
  std::lock_guard lock(lock_);
  known_.erase(key);
  failed_.erase(key);
}

// ---- creation and published state

LibraryFailure DeviceSession::replaced() {
  // The text must start with the stopped marker: leavesConnectionInDoubt() goes by that prefix and
  // so leaves broken_ alone.
  return LibraryFailure::notBegun(std::string(stopped) +
                                  " this connection was closed (the device has a new one): look again");
}

// Connects to nothing; the first operation or connect() does. The stop byte has its own heap
// allocation because the library is given its address in open().
DeviceSession::DeviceSession(std::string ip, std::uint16_t port, PairingSource pairing,
                             std::shared_ptr<const BrApi> api)
    : ip_(std::move(ip)),
      port_(port),
      pairing_(std::move(pairing)),
      api_(std::move(api)),
      pause_([](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }),
      stopping_(std::make_unique<std::uint8_t>(0)) {}

// Takes no lock, so no other thread may still be using the session.
DeviceSession::~DeviceSession() {
  // The library stops reading the stop byte once the handle is closed; only then is it freed.
  if (device_) api_->deviceClose(device_);
}

// Reads the published copy, so it doesn't wait for a running operation; during one it tells the
// state last noted.
bool DeviceSession::isOpen() const {
  std::lock_guard lock(standingLock_);
  return standing_.open;
}

bool DeviceSession::isRefused() const {
  std::lock_guard lock(standingLock_);
  return standing_.refused;
}

bool DeviceSession::isAnother() const {
  std::lock_guard lock(standingLock_);
  return standing_.another;
}

void DeviceSession::setOnEvent(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(standingLock_);
  onEvent_ = std::move(observer);
}

void DeviceSession::setPause(std::function<void(double)> pause) {
  std::lock_guard lock(standingLock_);
  pause_ = std::move(pause);
}

// The caller holds lock_, because the flags copied here belong to it. A handle that is held but
// broken counts as not open.
void DeviceSession::noteStanding() {
  std::lock_guard lock(standingLock_);
  standing_ = {device_ != nullptr && !broken_, refused_, another_};
}

// The observer is copied out and called without standingLock_, so it may read isOpen() or replace
// itself. It usually runs with lock_ held, so it must not start an operation on this session: that
// mutex isn't recursive.
void DeviceSession::report(const std::string& text) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(standingLock_);
    observer = onEvent_;
  }
  if (observer) observer(text);
}

void DeviceSession::raise() { api_->flagRaise(stopping_.get()); }

// letGo() and close() set leaving_ and raise the byte under this same lock, so a lowering can't
// slip in after them and undo the final stop.
void DeviceSession::lowerStop() {
  std::lock_guard standing(standingLock_);
  if (!leaving_) api_->flagLower(stopping_.get());
}

// ---- connection control

void DeviceSession::connect() {
  std::lock_guard lock(lock_);
  if (closed_) {
    noteStanding();
    throw replaced();
  }
  // A healthy handle is kept; a missing or broken one leads to a new open.
  if (device_ && !broken_) {
    noteStanding();
    return;
  }
  BRDevice* fresh = nullptr;
  try {
    fresh = open();
  } catch (...) {
    noteStanding();
    throw;
  }
  // The old handle is closed after the new one exists. Had open() thrown, device_ would still hold
  // the old one, marked broken as before.
  if (device_) api_->deviceClose(device_);
  device_ = fresh;
  broken_ = false;
  noteStanding();
  report("opened");
}

// Tries the lock instead of waiting for it: while an operation runs, its own outcome will tell the
// state of the connection.
void DeviceSession::check() {
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (closed_ || refused_ || another_ || !device_) return;
  lowerStop();  // an interrupt of an earlier look or input must not cut this ask
  char* answer = api_->deviceAlive(device_);
  // No answer at all counts as not alive.
  const bool alive = answer && std::strstr(answer, "\"ok\":true") != nullptr;
  const bool stopped = answer && stoppedReply(answer);
  if (answer) api_->stringFree(answer);
  // A stopped answer says nothing about the connection. Otherwise only a change is noted: alive
  // with broken_ false, or not alive with broken_ true, returns without an event.
  if (stopped || alive == !broken_) return;
  broken_ = !alive;
  noteStanding();
  report(alive ? "retained connection recovered" : "connection interrupted");
}

// The probe has its own scope because connect() takes lock_ itself and would deadlock if it were
// still held.
void DeviceSession::reach() {
  {
    std::lock_guard lock(lock_);
    if (!closed_ && !broken_ && device_) {
      if (char* answer = api_->deviceAlive(device_)) {
        const std::string text = take(answer);
        if (text.find("\"ok\":true") == std::string::npos) {
          broken_ = true;
          noteStanding();
          report("found gone: " + text);
        }
      }
    }
  }
  connect();
}

// Raises the stop before waiting for lock_, so that a running library call can end early instead
// of holding up the close. A second close() finds device_ null and closes nothing twice.
void DeviceSession::close() {
  {
    std::lock_guard standing(standingLock_);
    leaving_ = true;
    raise();
  }
  std::lock_guard lock(lock_);
  closed_ = true;
  if (device_) api_->deviceClose(device_);
  device_ = nullptr;
  noteStanding();
}

// Does the first half of close() without waiting: the handle stays open until close() or the
// destructor, and isOpen() keeps its last value.
void DeviceSession::letGo() {
  std::lock_guard standing(standingLock_);
  leaving_ = true;
  raise();
}

// Leaves leaving_ alone, so the next operation lowers the byte again and runs normally.
void DeviceSession::interrupt() { raise(); }

void DeviceSession::gate(std::function<bool()> mayBegin) {
  std::lock_guard standing(standingLock_);
  mayBegin_ = std::move(mayBegin);
}

// The choice is remembered as well as applied, since open() passes it to later handles.
void DeviceSession::setBareInputs(bool bare) {
  std::lock_guard lock(lock_);
  bareInputs_ = bare;
  if (device_) api_->deviceBareInputs(device_, bare);
}

// ---- the operation frame

BRDevice* DeviceSession::open() {
  {
    // Changes refused_ and another_ without publishing them; the callers follow up with
    // noteStanding().
    std::lock_guard standing(standingLock_);
    if (leaving_) throw replaced();
  }
  base::Bytes record;
  try {
    record = pairing_();
  } catch (...) {
    const std::string text = textOf(std::current_exception());
    // A pairing record that can't be had counts as a refusal, which also silences check(), unless
    // the source was merely told to stop.
    if (!text.starts_with(stopped)) refused_ = true;
    throw LibraryFailure::notBegun(text);
  }
  char* err = nullptr;
  BRDevice* device = api_->deviceOpen(ip_.c_str(), port_, record.data(), record.size(), &err);
  if (device) {
    if (err) api_->stringFree(err);
    // The new handle gets its input mode and the stop byte before anyone uses it, so even its
    // first call can be interrupted.
    refused_ = another_ = false;
    api_->deviceBareInputs(device, bareInputs_);
    api_->deviceStopAt(device, stopping_.get());
    return device;
  }
  const std::string text = err ? take(err) : "can't open";
  // Both flags are set anew from this text: "tunnel: timed out" matches no marker and clears an
  // earlier refusal.
  refused_ = text.starts_with(refusal) || text.starts_with(unchecked);
  another_ = text.starts_with(notTheDevice);
  throw LibraryFailure::notBegun(text);
}

// Steps 1 to 3 of every operation: refuse a closed session, lower the stop byte, open a handle.
void DeviceSession::beginOperation() {
  if (closed_) {
    noteStanding();
    throw replaced();
  }
  lowerStop();
  // A broken handle is still used here. If the operation succeeds the mark goes away; replacing
  // the handle is left to connect() and reopen().
  if (!device_) {
    try {
      device_ = open();
    } catch (...) {
      noteStanding();
      throw;
    }
    noteStanding();
    report("opened");
  }
}

// leaving_ is looked at again because letGo() may have come while the handle was being opened. The
// gate is called outside standingLock_, so it may use the session's getters.
void DeviceSession::mayStart() {
  std::function<bool()> mayBegin;
  {
    std::lock_guard standing(standingLock_);
    if (leaving_) throw replaced();
    mayBegin = mayBegin_;
  }
  if (mayBegin && !mayBegin()) throw LibraryFailure::notBegun("stopped: its device was switched off before it began");
}

// Makes one attempt and no retry: an input whose answer was lost may have taken effect, and a
// second tap would press twice.
template <typename T>
T DeviceSession::operate(const std::function<T(BRDevice*)>& body) {
  std::lock_guard lock(lock_);
  // Stands outside the try block, so a failed open is neither reported as a failed operation nor
  // marks the connection broken.
  beginOperation();
  try {
    mayStart();
    if constexpr (std::is_void_v<T>) {
      body(device_);
      broken_ = false;
      noteStanding();
    } else {
      T result = body(device_);
      broken_ = false;
      noteStanding();
      return result;
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    report("failed: " + textOf(failure));
    // Sets the mark but doesn't clear it: a stopped or invalid operation proves nothing about a
    // connection already in doubt.
    if (leavesConnectionInDoubt(failure)) broken_ = true;
    noteStanding();
    throw;
  }
}

// Opens first and closes second, so a failed open leaves a handle to go on with. On false,
// Recovery::run passes on the failure of the second try, not the one from open().
bool DeviceSession::reopen() {
  try {
    BRDevice* fresh = open();
    api_->deviceClose(device_);
    device_ = fresh;
    report("reopened");
    return true;
  } catch (...) {
    report("no new connection can be made; keeping the old one");
    return false;
  }
}

// For reads that may be repeated without harm. lock_ stays held through the pause and the
// reopening, so other operations wait for the whole recovery.
template <typename T>
T DeviceSession::operateRecovering(const std::function<T(BRDevice*)>& body) {
  std::lock_guard lock(lock_);
  beginOperation();
  std::function<void(double)> pause;
  {
    std::lock_guard standing(standingLock_);
    pause = pause_;
  }
  // Reads device_ at each call, so the third try uses the handle reopen() put there. mayStart() is
  // asked each time too, which lets letGo() end the recovery during the pause.
  const std::function<T()> attempt = [&] {
    try {
      mayStart();
      return body(device_);
    } catch (...) {
      report("failed: " + textOf(std::current_exception()));
      throw;
    }
  };
  try {
    T result = Recovery::run<T>(
        true, attempt,
        [&] {
          report("trying again on the same connection");
          pause(kRecoveryPause);
        },
        [&] { return reopen(); });
    broken_ = false;
    noteStanding();
    return result;
  } catch (...) {
    if (leavesConnectionInDoubt(std::current_exception())) broken_ = true;
    noteStanding();
    throw;
  }
}

// Invalid input and texts with the stopped marker come from a request, not a dead line: "stopped:
// told to stop" gives false, "touch: gone" gives true. Exceptions of other types count as doubt.
bool DeviceSession::leavesConnectionInDoubt(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const LibraryFailure& f) {
    if (f.kind() == LibraryFailure::Kind::invalid) return false;
    return !f.text().starts_with(stopped);
  } catch (...) {
    return true;
  }
}

// Needs a non-null text, which the callers check first; the library's buffer is freed through the
// library.
std::string DeviceSession::take(char* text) {
  std::string copy(text);
  api_->stringFree(text);
  return copy;
}

base::Bytes DeviceSession::bytesOf(std::uint8_t* bytes, std::size_t length) {
  base::Bytes copy(bytes, bytes + length);
  api_->bytesFree(bytes, length);
  return copy;
}

json DeviceSession::answer(const std::function<char*(BRDevice*)>& call) {
  char* text = call(device_);
  // Thrown as a plain message, so silence leaves the connection in doubt.
  if (!text) throw LibraryFailure::message("no answer");
  const json reply = readReply(take(text));
  if (auto again = reply.find("reconnected"); again != reply.end() && again->is_boolean() && again->get<bool>())
    report(kReconnected);
  return reply;
}

// ---- looks and the live stream

std::optional<video::PixelSize> DeviceSession::screen(BRDevice* device) {
  // Nothing is returned for a missing answer, and the look or live stream decides what that means.
  char* text = api_->deviceScreen(device);
  if (!text) return std::nullopt;
  return screenSize(take(text));
}

// Tries the stream's key frame first and takes a still picture when that can't serve. The steps
// come in as functions, so the order and the fallbacks hold without a device.
DeviceSession::Look DeviceSession::look(const std::function<base::Bytes()>& frame,
                                        const std::function<std::optional<video::PixelSize>(video::PixelSize)>& screen,
                                        const std::function<void(video::PixelSize)>& misfit,
                                        const std::function<base::Bytes()>& png,
                                        const std::function<std::uint8_t()>& way) {
  std::string reason;
  try {
    const platform::Image image = video::decodeKeyFrame(frame());
    const video::PixelSize size{image.width, image.height};
    const std::optional<video::PixelSize> known = screen(size);
    if (std::optional<platform::Image> picture = video::cut(image, known))
      return Look{std::move(*picture), std::nullopt, std::nullopt};
    // A known size that didn't fit is dropped so that the next look asks again. An unknown one is
    // left, since forgetting it would end the wait after a failed ask.
    if (known) misfit(size);
    reason = kNotCut;
  } catch (...) {
    // Other failures go up to the caller, where look() may try the key frame again.
    if (!fallsBackToScreenshot(std::current_exception())) throw;
    reason = "the screen stream gave none: " + trimmed(textOf(std::current_exception()));
  }
  platform::Image still;
  try {
    const std::optional<platform::Image> picture = video::readPng(png());
    if (!picture) throw LibraryFailure::message("the device's picture couldn't be read");
    still = *picture;
  } catch (...) {
    // The screenshot's own text comes first, so a stopped marker at its start is still recognised
    // after the joining.
    throw LibraryFailure::message(textOf(std::current_exception()) + " (and " + reason + ")");
  }
  std::uint8_t orientation = way();
  // Zero is asked about once more; a second zero is returned as it is.
  if (orientation == 0) orientation = way();
  return Look{std::move(still), orientation, reason};
}

DeviceSession::Look DeviceSession::look() {
  return operateRecovering<Look>([this](BRDevice* device) {
    // Serves both picture exports. An error text is freed even when bytes came with it, and `none`
    // is the text when neither came.
    const auto fetch = [this, device](auto export_, const char* none) {
      std::size_t length = 0;
      char* err = nullptr;
      std::uint8_t* bytes = export_(device, &length, &err);
      if (bytes) {
        if (err) api_->stringFree(err);
        return bytesOf(bytes, length);
      }
      throw LibraryFailure::message(err ? take(err) : none);
    };
    return look(
        [&] { return fetch(api_->deviceKeyframe, "no frame"); },
        [&](video::PixelSize size) { return sizes_.size(sizeKey(size), base::now(), [&] { return screen(device); }); },
        [&](video::PixelSize size) { sizes_.forget(sizeKey(size)); },
        [&] { return fetch(api_->deviceScreenshot, "no picture"); }, [&] { return api_->deviceWay(device); });
  });
}

DeviceSession::LiveStream DeviceSession::liveStream() {
  return operate<LiveStream>([this](BRDevice* device) {
    // Both failures here are invalid ones, so a stream that won't start doesn't mark the
    // connection broken.
    ValWatch* watch = api_->watchOpen(device);
    if (!watch) throw LibraryFailure::invalid("Cannot start screen sharing.");
    const std::optional<video::PixelSize> size = screen(device);
    if (!size) {
      // The caller gets the watch only on success, so it has to be closed here.
      api_->watchClose(watch);
      throw LibraryFailure::invalid("Missing display geometry.");
    }
    return LiveStream{watch, size->width, size->height};
  });
}

std::string DeviceSession::info() {
  return operateRecovering<std::string>([this](BRDevice* device) {
    char* text = api_->deviceInfo(device);
    // Only a missing answer fails and is retried; the text itself is returned unread, whatever it
    // says.
    if (!text) throw LibraryFailure::message("no answer");
    return take(text);
  });
}

std::uint8_t DeviceSession::way() {
  return operate<std::uint8_t>([this](BRDevice* device) {
    const std::uint8_t first = api_->deviceWay(device);
    return first != 0 ? first : api_->deviceWay(device);
  });
}

// ---- answered operations

DeviceSession::Elements DeviceSession::elements(std::int64_t limit) {
  return operate<Elements>([this, limit](BRDevice* device) {
    // At least one element is asked for: 0 becomes 1, and 2^40 becomes 4,294,967,295.
    const auto asked = static_cast<std::uint32_t>(std::clamp<std::int64_t>(limit, 1, kMaxMilliseconds));
    const json reply = answer([&](BRDevice*) { return api_->deviceElements(device, asked); });
    Elements result;
    // Fields that are missing or of the wrong type keep their defaults, so a sparse answer reads
    // as not complete, ended "?", 0 ms.
    if (auto e = reply.find("elements"); e != reply.end()) result.elements = ScreenElement::list(*e);
    if (auto c = reply.find("complete"); c != reply.end() && c->is_boolean()) result.complete = c->get<bool>();
    std::string ended = "?";
    if (auto e = reply.find("ended"); e != reply.end() && e->is_string()) ended = e->get<std::string>();
    std::int64_t ms = 0;
    if (auto m = reply.find("ms"); m != reply.end() && m->is_number_integer()) ms = m->get<std::int64_t>();
    report("elements: " + std::to_string(result.elements.size()) + ", ended " + ended + " in " + std::to_string(ms) +
           " ms");
    return result;
  });
}

void DeviceSession::tap(double x, double y) {
  // The answer's contents are dropped, but reading it still turns a reported failure into an
  // exception.
  operate<void>([&](BRDevice* d) { answer([&](BRDevice*) { return api_->deviceTap(d, x, y); }); });
}

void DeviceSession::swipe(Point from, Point to, std::int64_t milliseconds) {
  const std::uint32_t ms = clampedMilliseconds(milliseconds);
  operate<void>(
      [&](BRDevice* d) { answer([&](BRDevice*) { return api_->deviceSwipe(d, ms, from.x, from.y, to.x, to.y); }); });
}

void DeviceSession::pinch(Point at, double scale, double degrees, std::int64_t milliseconds) {
  const std::uint32_t ms = clampedMilliseconds(milliseconds);
  operate<void>(
      [&](BRDevice* d) { answer([&](BRDevice*) { return api_->devicePinch(d, ms, at.x, at.y, scale, degrees); }); });
}

void DeviceSession::type(const std::string& text) {
  whole(text, "the text");
  operate<void>([&](BRDevice* d) { answer([&](BRDevice*) { return api_->deviceType(d, text.c_str()); }); });
}

void DeviceSession::paste(const std::string& text) {
  whole(text, "the text");
  operate<void>([&](BRDevice* d) { answer([&](BRDevice*) { return api_->devicePaste(d, text.c_str()); }); });
}

void DeviceSession::press(const std::string& button) {
  whole(button, "the button's name");
  operate<void>([&](BRDevice* d) { answer([&](BRDevice*) { return api_->deviceButton(d, button.c_str()); }); });
}

void DeviceSession::activate(const std::string& bundle) {
  whole(bundle, "the bundle identifier");
  operate<void>([&](BRDevice* d) { answer([&](BRDevice*) { return api_->deviceActivate(d, bundle.c_str()); }); });
}

std::optional<std::int64_t> DeviceSession::launch(const std::string& bundle) {
  whole(bundle, "the bundle identifier");
  return operate<std::optional<std::int64_t>>([&](BRDevice* d) -> std::optional<std::int64_t> {
    const json reply = answer([&](BRDevice*) { return api_->deviceLaunch(d, bundle.c_str()); });
    // A launch without a process number still succeeded; it returns nothing instead of throwing.
    if (auto pid = reply.find("pid"); pid != reply.end() && pid->is_number_integer()) return pid->get<std::int64_t>();
    return std::nullopt;
  });
}

void DeviceSession::install(const std::string& path) {
  operate<void>([&](BRDevice* d) { answer([&](BRDevice*) { return api_->deviceInstall(d, path.c_str()); }); });
}

// Needs no session or phone, so it copies and frees the text itself instead of using take().
DeviceSession::AppCheck DeviceSession::app(const std::string& at, const BrApi& api) {
  char* text = api.appChecked(at.c_str());
  if (!text) throw LibraryFailure::message("no answer");
  const std::string copy(text);
  api.stringFree(text);
  const json reply = readReply(copy);
  const auto integer = [&](const char* key) -> std::int64_t {
    auto v = reply.find(key);
    return v != reply.end() && v->is_number_integer() ? v->get<std::int64_t>() : 0;
  };
  AppCheck check{std::nullopt, integer("megabytes"), integer("seconds")};
  if (auto b = reply.find("bundle"); b != reply.end() && b->is_string()) check.bundle = b->get<std::string>();
  return check;
}

}  // namespace valtric::phone::device
