// One attempt of the set-up on a virtual clock: what the window shows for each state of the
// announcement, the code, Retry, Cancel, the time limit and a wrong code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/failure.hpp"
#include "base/virtual_run_loop.hpp"
#include "phone/words/pairing_setup.hpp"
#include "tests/support/dnssd/fake_dnssd.hpp"
#include "tests/support/cli/expect_failure.hpp"

namespace valtric::phone::words {
namespace {

using valtric::testing::failureText;

using namespace std::chrono_literals;
namespace dnssd = platform::dnssd;

constexpr const char* kAdvert =
    R"({"port":49152,"identifier":"0a1b2c3d-4e5f-3a7b-8c9d-0e1f2a3b4c5d","txt":{"name":"Varora Orrin"}})";
constexpr const char* kPaired =
    R"({"ok":true,"udid":"00008110-ABC","name":"Road iPhone","model":"iPhone17,1","address":"192.0.2.2",)"
    R"("pairing":"record"})";

char* handOut(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The pairing family of the device library with an accept that waits: it shows `code` (when
// set), then answers `reply` once the test lets it, or "cancelled" once cancelled.
class WaitingAccept {
 public:
  std::optional<std::string> code;
  std::string reply = kPaired;

  std::shared_ptr<device::BrApi> api() {
    auto api = std::make_shared<device::BrApi>();
    api->pairingListen = [](const char*, const char*, const char*, char** info, char**) {
      *info = handOut(kAdvert);
      return reinterpret_cast<BRPairing*>(0x1);
    };
    api->pairingAccept = [this](BRPairing*, device::BrApi::CodeShown shown, device::BrApi::Note, void* ctx) {
      if (code) shown(code->c_str(), ctx);
      std::unique_lock lock(mutex_);
      codeShown_ = code.has_value();
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_ || cancelled_; });
      return handOut(cancelled_ ? R"({"ok":false,"error":"cancelled"})" : reply);
    };
    api->pairingCancel = [this](BRPairing*) {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      changed_.notify_all();
    };
    api->pairingFree = [](BRPairing*) {};
    api->stringFree = [](char* text) { std::free(text); };
    return api;
  }
  // Waits (on the real clock, at most 5 s) until the accept has shown its code.
  bool waitForCode() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return codeShown_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool codeShown_ = false, released_ = false, cancelled_ = false;
};

// A window that keeps what it was told and lets the test act at each step.
class RecordingPanel final : public PairingPanel {
 public:
  struct Shown {
    std::string status, note;
    StatusStyle style = StatusStyle::normal;
    bool retry = false;
    bool operator==(const Shown&) const = default;
  };
  std::function<void(RecordingPanel&)> onStep;
  Shown now;
  std::vector<Shown> seen;  // each change, in order
  bool cancel = false, retry = false;

  void show() override {}
  void setStatus(const std::string& text, StatusStyle style) override {
    now.status = text;
    now.style = style;
    note();
  }
  void setNote(const std::string& text) override {
    now.note = text;
    note();
  }
  void setRetryShown(bool shown) override {
    now.retry = shown;
    note();
  }
  void setCancelEnabled(bool) override {}
  bool serve() override {
    if (onStep) onStep(*this);
    return !cancel;
  }
  bool takeRetry() override {
    const bool taken = retry;
    retry = false;
    return taken;
  }
  void close() override {}
  bool showed(const std::string& status) const {
    return std::any_of(seen.begin(), seen.end(), [&](const Shown& s) { return s.status == status; });
  }

 private:
  void note() {
    if (!now.status.empty() && (seen.empty() || !(seen.back() == now))) seen.push_back(now);
  }
};

class PairingAttempt : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = base::useMainLoop(&loop); }
  void TearDown() override { base::useMainLoop(previous_); }

  // The attempt with a listener that `made` answers for as DNS-SD would (none: it cannot be made).
  std::optional<nearby::DevicePairing::Paired> run(
      std::function<void(valtric::testing::FakeAnnouncement&)> answer,
      std::function<std::unique_ptr<nearby::DevicePairing>()> failing = nullptr) {
    nearby::NearbyDiscovery discovery(library.api(), dnssd, loop);
    return attempt(panel, discovery, [&]() -> std::unique_ptr<nearby::DevicePairing> {
      if (failing) return failing();
      auto listener = std::make_unique<nearby::DevicePairing>("Varora Orrin", "HOST", library.api(), dnssd);
      answer(*dnssd.announcements.back());
      return listener;
    });
  }
  double now() { return loop.clock().now(); }

  base::VirtualRunLoop loop;
  valtric::testing::FakeDnsSd dnssd;
  WaitingAccept library;
  RecordingPanel panel;

 private:
  base::RunLoop* previous_ = nullptr;
};

// How the announcement fares decides what the window says until a phone asks: the Retry state
// with what keeps this Mac from being seen, at once or, while it stays pending, after 3 s.
TEST_F(PairingAttempt, EachStateOfTheAnnouncementIsShown) {
  using Shown = RecordingPanel::Shown;
  const std::string allow = "Allow Varora Orrin in Local Network, then choose Retry.";
  struct Case {
    const char* name;
    std::function<void(valtric::testing::FakeAnnouncement&)> answer;
    std::function<std::unique_ptr<nearby::DevicePairing>()> failing;
    Shown retryState;
  };
  for (const auto& c : std::vector<Case>{
           {"denied",
            [](auto& a) { a.answer(0, dnssd::kNoAuth); },
            nullptr,
            {"Allow Local Network access", allow, PairingPanel::StatusStyle::normal, true}},
           {"unavailable",
            [](auto& a) { a.answer(0, dnssd::kNoError); },
            nullptr,
            {"Check your Wi-Fi", allow, PairingPanel::StatusStyle::normal, true}},
           {"no listener",
            nullptr,
            []() -> std::unique_ptr<nearby::DevicePairing> {
              throw device::DeviceSession::LibraryFailure::message("can't listen");
            },
            {"Check your Wi-Fi", allow, PairingPanel::StatusStyle::normal, true}},
           {"no DNS-SD daemon",
            nullptr,
            []() -> std::unique_ptr<nearby::DevicePairing> {
              throw nearby::DevicePairing::NoDnsSd("Can\u2019t announce on the local network (-65563).");
            },
            {"DNS-SD isn\u2019t running", "Start avahi-daemon on this computer, then choose Retry.",
             PairingPanel::StatusStyle::normal, true}},
       }) {
    panel = RecordingPanel{};
    panel.onStep = [](RecordingPanel& p) { p.cancel = p.now.retry; };
    EXPECT_EQ(failureText([&] { run(c.answer, c.failing); }), "Pairing cancelled. (130)") << c.name;
    ASSERT_GE(panel.seen.size(), 2u) << c.name;
    EXPECT_EQ(panel.seen.front().status, "Making this Mac visible\u2026") << c.name;
    EXPECT_EQ(panel.seen.front().note, "Allow Local Network access on this Mac when asked.") << c.name;
    EXPECT_EQ(panel.seen.back(), c.retryState) << c.name;
    EXPECT_FALSE(panel.showed("Waiting for iPhone\u2026")) << c.name;
  }

  panel = RecordingPanel{};
  std::optional<double> shownAt;
  const double began = now();
  panel.onStep = [&](RecordingPanel& p) {
    if (p.now.retry && !shownAt) shownAt = now() - began;
    p.cancel = p.now.retry;
  };
  EXPECT_EQ(failureText([&] { run([](auto&) {}); }), "Pairing cancelled. (130)") << "pending";
  ASSERT_TRUE(shownAt);
  EXPECT_GT(*shownAt, 3.0);
  EXPECT_LT(*shownAt, 3.2);
  EXPECT_EQ(panel.seen.back(), (Shown{"Allow Local Network access", allow, PairingPanel::StatusStyle::normal, true}));
}

// Advertised: "Waiting for iPhone…", then the code in its own style once the phone asks; Retry
// does nothing by then, and the accepted pairing is the attempt's result.
TEST_F(PairingAttempt, TheCodeIsShownUntilThePhonePairs) {
  library.code = "042917";
  bool released = false;
  panel.onStep = [&](RecordingPanel& p) {
    if (p.now.status == "Waiting for iPhone\u2026") {
      ASSERT_TRUE(library.waitForCode());
    }
    if (p.now.style != PairingPanel::StatusStyle::code) return;
    if (!released) {
      p.retry = true;
      released = true;
      library.release();
    }
    std::this_thread::sleep_for(1ms);  // a step of real time for the accept to hand its result over
  };
  auto paired = run([](auto& a) { a.answer(dnssd::kFlagsAdd, dnssd::kNoError); });
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->udid, "00008110-ABC");
  EXPECT_EQ(paired->address, "192.0.2.2");
  EXPECT_TRUE(panel.showed("Waiting for iPhone\u2026"));
  auto code = std::find_if(panel.seen.rbegin(), panel.seen.rend(), [](auto& s) { return s.status == "042917"; });
  ASSERT_NE(code, panel.seen.rend());
  EXPECT_EQ(code->style, PairingPanel::StatusStyle::code);
  EXPECT_EQ(code->note, "Enter this code on your iPhone.");
  EXPECT_FALSE(code->retry);
  EXPECT_FALSE(library.cancelled());
}

// Retry before a code ends the attempt with no pairing; Cancel fails it; either lets the waiting
// accept go.
TEST_F(PairingAttempt, RetryOrCancelBeforeACodeEndTheAttempt) {
  for (bool retry : {true, false}) {
    WaitingAccept own;
    panel = RecordingPanel{};
    panel.onStep = [&](RecordingPanel& p) {
      if (p.now.status != "Waiting for iPhone\u2026") return;
      (retry ? p.retry : p.cancel) = true;
    };
    nearby::NearbyDiscovery discovery(own.api(), dnssd, loop);
    auto listen = [&] {
      auto listener = std::make_unique<nearby::DevicePairing>("Varora Orrin", "HOST", own.api(), dnssd);
      dnssd.announcements.back()->answer(dnssd::kFlagsAdd, dnssd::kNoError);
      return listener;
    };
    if (retry) {
      EXPECT_EQ(attempt(panel, discovery, listen), std::nullopt);
    } else {
      EXPECT_EQ(failureText([&] { attempt(panel, discovery, listen); }), "Pairing cancelled. (130)");
    }
    EXPECT_TRUE(own.cancelled()) << retry;
  }
}

// No phone for 240 s ends the attempt with the time-out failure; a phone that entered another
// code ends it at once with a failure that says so.
TEST_F(PairingAttempt, TimeOutAndAWrongCodeAreFailures) {
  const double began = now();
  EXPECT_EQ(failureText([&] { run([](auto& a) { a.answer(dnssd::kFlagsAdd, dnssd::kNoError); }); }),
            "Pairing timed out or was declined. Check Local Network access and try again. (77)");
  EXPECT_GE(now() - began, 240.0);
  EXPECT_LT(now() - began, 240.2);
  EXPECT_TRUE(library.cancelled());

  WaitingAccept wrong;
  wrong.code = "042917";
  wrong.reply = R"({"ok":false,"incomplete":true,"error":")" BR_WRONG_CODE R"("})";
  wrong.release();
  nearby::NearbyDiscovery discovery(wrong.api(), dnssd, loop);
  panel.onStep = [&](RecordingPanel& p) {
    if (p.now.status == "Waiting for iPhone\u2026") {
      ASSERT_TRUE(wrong.waitForCode());
    }
    if (p.now.style == PairingPanel::StatusStyle::code) std::this_thread::sleep_for(1ms);
  };
  const double again = now();
  EXPECT_EQ(failureText([&] {
              attempt(panel, discovery, [&] {
                auto listener = std::make_unique<nearby::DevicePairing>("Varora Orrin", "HOST", wrong.api(), dnssd);
                dnssd.announcements.back()->answer(dnssd::kFlagsAdd, dnssd::kNoError);
                return listener;
              });
            }),
            "The code entered on the iPhone wasn\u2019t the one shown. Try pairing again. (77)");
  EXPECT_LT(now() - again, 240.0);
}

}  // namespace
}  // namespace valtric::phone::words
