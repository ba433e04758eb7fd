// A device library of scripted replies behind the BrApi table: every call is recorded, each export
// answers from its own queue of replies (or a default), and every text and buffer handed out is
// counted until the caller frees it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "phone/device/br_api.hpp"

namespace valtric::phone::testing {

// Scripts a device library for tests through a table of callable exports backed by one object's
// state. A test queues replies, failures and hooks, gives the table from `api` to the code under
// test, then reads back the recorded calls, open handles and unfreed buffers. Exports that return
// text record the call, run the hook for that name, then answer from the queue or a default. One
// mutex guards scripts and records, and hooks run outside it. The object must outlive the tables
// it made, because their lambdas hold a bare pointer to it.
inline constexpr const char* kActionOk = R"({"ok":true,"ms":51,"reconnected":false})";

class ScriptedLibrary {
 public:
  using Reply = std::optional<std::string>;  // nothing: the export returns null
  // With `bytes` set the export succeeds and `err` is ignored. Without it the export returns null
  // and hands out `err`, or a null text when that is unset too.
  struct BytesReply {
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<std::string> err;
  };

  ScriptedLibrary() {
    defaults_ = {{"alive", R"({"ok":true})"},
                 {"info", R"({"ok":true,"stream":{}})"},
                 {"screen", R"({"ok":true,"width":1170,"height":2532})"},
                 {"elements", R"({"ok":true,"elements":[],"complete":true,"ended":"end","ms":3})"},
                 {"launch", R"({"ok":true,"pid":42})"},
                 {"activate", R"({"ok":true})"},
                 {"install", R"({"ok":true})"},
                 {"app", R"({"ok":true,"bundle":"com.example.app","megabytes":3,"seconds":345})"}};
  }

  // The next replies of an export, in order; the default answers once they are used up.
  void script(const std::string& name, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    // New replies go behind those still queued. Scripting nothing and then "x" for alive gives
    // null, then x, then the default again.
    for (auto& r : replies) replies_[name].push_back(std::move(r));
  }
  void scriptBytes(const std::string& name, std::vector<BytesReply> replies) {
    std::lock_guard lock(mutex_);
    for (auto& r : replies) bytes_[name].push_back(std::move(r));
  }
  // Opens that fail with these texts (nothing: null without a text) before opens succeed again.
  void failOpens(std::vector<Reply> texts) {
    std::lock_guard lock(mutex_);
    for (auto& t : texts) openFailures_.push_back(std::move(t));
  }
  void setWay(std::vector<std::uint8_t> ways) {
    std::lock_guard lock(mutex_);
    // Replaces what is left of an earlier list, where `script` appends. Each deviceWay call uses
    // up one value, and an empty list answers 1.
    ways_.assign(ways.begin(), ways.end());
  }
  // Runs before the reply of `name` is made, on the calling thread, without the script's lock.
  void before(const std::string& name, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    // The hook stays set and runs on each later call of that name; a second one replaces it. Only
    // exports that go through `replyOf` or `bytes` look hooks up, so one named open or way does
    // not run.
    hooks_[name] = std::move(hook);
  }
  void setRead(std::function<std::int32_t(void* ctx, device::BrApi::Frame frame)> read) {
    std::lock_guard lock(mutex_);
    read_ = std::move(read);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls of one export, named by the call's first word.
  std::vector<std::string> callsOf(const std::string& name) const {
    std::vector<std::string> out;
    // A call on a closed handle is recorded with a prefix, so callsOf("tap") leaves it out and
    // callsOf("closed") finds it.
    for (auto& c : calls())
      if (c.substr(0, c.find(' ')) == name) out.push_back(c);
    return out;
  }
  int outstanding() const { return outstanding_.load(); }
  int openHandles() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
  }
  // The stop byte registered with the newest handle, read as the library reads it.
  bool stopRaised() const {
    std::lock_guard lock(mutex_);
    // Reads through the registered pointer, so that byte must outlive these calls; before any
    // deviceStopAt the answer is false. The mutex is held for one look at a time, so
    // `waitForStop`, which has no time limit, can spin while other threads use the library.
    return stop_ && __atomic_load_n(stop_, __ATOMIC_RELAXED) != 0;
  }
  // Blocks until the registered stop byte is raised.
  void waitForStop() const {
    while (!stopRaised()) std::this_thread::yield();
  }

  std::shared_ptr<device::BrApi> api() {
    auto api = std::make_shared<device::BrApi>();
    api->deviceOpen = [this](const char* host, std::uint16_t port, const std::uint8_t* record, std::size_t length,
                             char** err) -> BRDevice* {
      // The record is copied by length, as it need not end in a zero. Logging comes before the
      // lock because `record_` takes the same non-recursive mutex.
      record_("open " + std::string(host) + " " + std::to_string(port) + " " +
              std::string(reinterpret_cast<const char*>(record), length));
      std::lock_guard lock(mutex_);
      if (!openFailures_.empty()) {
        Reply text = openFailures_.front();
        openFailures_.pop_front();
        if (err) *err = text ? hand(*text) : nullptr;
        return nullptr;
      }
      // A handle is just the address of a byte in `handles_` and is never read through. Failed
      // opens take no slot, and the 65th successful open gets the first address again.
      BRDevice* device = reinterpret_cast<BRDevice*>(&handles_[next_++ % kHandles]);
      open_.insert(device);
      return device;
    };
    api->deviceClose = [this](BRDevice* d) {
      record_("close " + name(d));
      std::lock_guard lock(mutex_);
      open_.erase(d);
    };
    api->deviceBareInputs = [this](BRDevice* d, bool bare) { use(d, std::string("bare ") + (bare ? "1" : "0")); };
    api->deviceStopAt = [this](BRDevice* d, const std::uint8_t* stop) {
      use(d, "stop_at");
      std::lock_guard lock(mutex_);
      stop_ = stop;
    };
    api->deviceAlive = [this](BRDevice* d) { return text(d, "alive", "alive"); };
    api->deviceInfo = [this](BRDevice* d) { return text(d, "info", "info"); };
    api->flagRaise = [](std::uint8_t* stop) { __atomic_store_n(stop, 1, __ATOMIC_RELAXED); };
    api->flagLower = [](std::uint8_t* stop) { __atomic_store_n(stop, 0, __ATOMIC_RELAXED); };
    api->deviceScreen = [this](BRDevice* d) { return text(d, "screen", "screen"); };
    api->deviceWay = [this](BRDevice* d) -> std::uint8_t {
      use(d, "way");
      std::lock_guard lock(mutex_);
      if (ways_.empty()) return 1;
      const std::uint8_t way = ways_.front();
      ways_.pop_front();
      return way;
    };
    api->deviceKeyframe = [this](BRDevice* d, std::size_t* length, char** err) {
      return bytes(d, "keyframe", length, err);
    };
    api->deviceScreenshot = [this](BRDevice* d, std::size_t* length, char** err) {
      return bytes(d, "screenshot", length, err);
    };
    api->watchOpen = [this](BRDevice* d) -> ValWatch* {
      // The script name is watch, while the recorded call is watch_open. The reply is taken first,
      // so a hook runs before the call is recorded. Its text is dropped: only null or not null
      // matters.
      std::optional<std::string> reply = replyOf("watch", "watch");
      use(d, "watch_open");
      return reply ? reinterpret_cast<ValWatch*>(&watch_) : nullptr;
    };
    api->watchRead = [this](ValWatch*, void* ctx, device::BrApi::Frame frame) -> std::int32_t {
      std::function<std::int32_t(void*, device::BrApi::Frame)> read;
      {
        std::lock_guard lock(mutex_);
        // Copied under the lock but called after it, so a read that blocks holds up no other
        // export. With no read set the answer is -1.
        read = read_;
      }
      return read ? read(ctx, frame) : -1;
    };
    api->watchClose = [this](ValWatch*) { record_("watch_close"); };
    api->deviceTap = [this](BRDevice* d, double x, double y) { return text(d, "tap", "tap " + pair(x, y)); };
    api->deviceSwipe = [this](BRDevice* d, std::uint32_t ms, double x1, double y1, double x2, double y2) {
      return text(d, "swipe", "swipe " + std::to_string(ms) + " " + pair(x1, y1) + " " + pair(x2, y2));
    };
    api->devicePinch = [this](BRDevice* d, std::uint32_t ms, double x, double y, double scale, double degrees) {
      return text(d, "pinch", "pinch " + std::to_string(ms) + " " + pair(x, y) + " " + pair(scale, degrees));
    };
    api->deviceType = [this](BRDevice* d, const char* t) { return text(d, "type", "type " + std::string(t)); };
    api->devicePaste = [this](BRDevice* d, const char* t) { return text(d, "paste", "paste " + std::string(t)); };
    api->deviceButton = [this](BRDevice* d, const char* t) { return text(d, "button", "button " + std::string(t)); };
    api->deviceElements = [this](BRDevice* d, std::uint32_t limit) {
      return text(d, "elements", "elements " + std::to_string(limit));
    };
    api->deviceLaunch = [this](BRDevice* d, const char* b) { return text(d, "launch", "launch " + std::string(b)); };
    api->deviceActivate = [this](BRDevice* d, const char* b) {
      return text(d, "activate", "activate " + std::string(b));
    };
    api->deviceInstall = [this](BRDevice* d, const char* p) { return text(d, "install", "install " + std::string(p)); };
    api->appChecked = [this](const char* p) {
      record_("app " + std::string(p));
      std::optional<std::string> reply = replyOf("app", "app");
      return reply ? hand(*reply) : nullptr;
    };
    api->stringFree = [this](char* t) {
      if (!t) return;
      // Null was never counted by `hand`, so it must not lower the count.
      --outstanding_;
      std::free(t);
    };
    api->bytesFree = [this](std::uint8_t* b, std::size_t) {
      if (!b) return;
      --outstanding_;
      std::free(b);
    };
    return api;
  }

 private:
  static constexpr int kHandles = 64;

  static std::string pair(double a, double b) {
    std::ostringstream out;
    // Stream output drops trailing zeros and keeps six significant digits: 0.5 and 1170.0 give
    // "0.5,1170", and 1234.567 gives 1234.57.
    out << a << "," << b;
    return out.str();
  }

  std::string name(BRDevice* d) const {
    // The name is the slot's index: the first successful open is #0.
    return "#" + std::to_string(reinterpret_cast<const char*>(d) - reinterpret_cast<const char*>(handles_));
  }

  void record_(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }

  // Records a call on a handle; a closed or unknown handle is a fault of the caller.
  void use(BRDevice* d, const std::string& call) {
    std::lock_guard lock(mutex_);
    // The fault shows only in the record; the export still answers as it would for an open handle.
    calls_.push_back(open_.count(d) ? call : "closed handle used: " + call);
  }

  char* hand(const std::string& text) {
    // Takes no lock, since deviceOpen calls it with the mutex held; the counter is atomic for that
    // reason.
    ++outstanding_;
    return strdup(text.c_str());
  }

  std::optional<std::string> replyOf(const std::string& name, const std::string& fallback_key) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      if (auto h = hooks_.find(name); h != hooks_.end()) hook = h->second;
    }
    // The lock is released here so the hook can call `script`, `calls` or `waitForStop`, which
    // take it. A reply queued by the hook can serve this same call.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    auto& queue = replies_[name];
    if (!queue.empty()) {
      Reply reply = queue.front();
      queue.pop_front();
      return reply;
    }
    auto d = defaults_.find(fallback_key);
    // Actions such as tap and swipe have no entry in `defaults_` and get kActionOk.
    return d != defaults_.end() ? Reply(d->second) : Reply(kActionOk);
  }

  char* text(BRDevice* d, const std::string& name, const std::string& call) {
    // Recorded before the reply is made, so a hook already finds this call in `calls`.
    use(d, call);
    std::optional<std::string> reply = replyOf(name, name);
    return reply ? hand(*reply) : nullptr;
  }

  std::uint8_t* bytes(BRDevice* d, const std::string& name, std::size_t* length, char** err) {
    use(d, name);
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      if (auto h = hooks_.find(name); h != hooks_.end()) hook = h->second;
    }
    if (hook) hook();
    BytesReply reply;
    {
      std::lock_guard lock(mutex_);
      auto& queue = bytes_[name];
      if (!queue.empty()) {
        reply = queue.front();
        queue.pop_front();
      } else {
        // Unlike text, an unscripted buffer is a failure: keyframe with an empty queue returns
        // null with "no keyframe scripted".
        reply.err = "no " + name + " scripted";
      }
    }
    if (!reply.bytes) {
      if (err) *err = reply.err ? hand(*reply.err) : nullptr;
      return nullptr;
    }
    ++outstanding_;
    // The extra byte keeps the request above zero: malloc(0) may return null, which would make an
    // empty buffer look like a failure.
    auto* out = static_cast<std::uint8_t*>(std::malloc(reply.bytes->size() + 1));
    std::memcpy(out, reply.bytes->data(), reply.bytes->size());
    *length = reply.bytes->size();
    return out;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::deque<Reply>> replies_;
  std::map<std::string, std::deque<BytesReply>> bytes_;
  std::map<std::string, std::string> defaults_;
  std::map<std::string, std::function<void()>> hooks_;
  std::deque<Reply> openFailures_;
  std::deque<std::uint8_t> ways_;
  std::function<std::int32_t(void*, device::BrApi::Frame)> read_;
  std::set<BRDevice*> open_;
  const std::uint8_t* stop_ = nullptr;
  char handles_[kHandles] = {};
  char watch_ = 0;
  int next_ = 0;
  std::atomic<int> outstanding_{0};
};

}  // namespace valtric::phone::testing
