// A live link on loopback with virtual time, whose callbacks are recorded so
// that a test can wait for them, and phones that join it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "live/live_link.hpp"
#include "tests/support/live/fake_dnssd.hpp"
#include "tests/support/live/manual_link_time.hpp"
#include "tools/phone/orrin_app/live_phone.hpp"

namespace valtric::live::testing {

// 32 bytes 0x00..0x1f.
inline tools::phone::orrin_app::PhoneKey testKey() {
  tools::phone::orrin_app::PhoneKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}
// The text form that goes into the link's config, while phones use testKey(); change one only
// together with the other.
inline constexpr const char* testSecret = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";

inline SessionId sessionId(std::uint8_t fill) {
  SessionId id;
  id.fill(fill);
  return id;
}

// The link's callbacks go through `record`, which changes `events_` under the lock and wakes
// waitFor on the test's thread. Knobs such as config, listening and handlesRecovery are read in
// start(), so they are set before it or listen().
class LinkHarness {
 public:
  struct Events {
    std::vector<std::pair<LiveKind, Bytes>> messages;
    std::vector<std::string> ends;
    std::vector<bool> recoveries;
    std::vector<LiveMetrics> metrics;
    std::vector<std::optional<std::string>> probes;
    std::vector<std::pair<bool, bool>> routes;  // Wi-Fi, Tailscale
    int connected = 0;
  };

  // What the link answers to a probe; none leaves assessProbe unset.
  std::optional<VoiceReadiness> readiness = VoiceReadiness::ready;
  bool handlesRecovery = true;
  // Takes the delivered frames instead of the record, on the link's queue.
  std::function<void(LiveKind, Bytes)> forward;
  LiveConfig config{"nearby", "nearby", "Mac", testSecret};
  LiveListening listening{0, 0, true};
  ManualLinkTime time;
  FakeDnsSd dnssd;

  // The link goes first, while everything its callbacks touch is alive. Members are destroyed in
  // reverse order, and `events_`, `changed_` and `lock_` are declared after `link`, so without
  // this they would be gone before it.
  ~LinkHarness() { link.reset(); }

  void start() {
    LiveLink::Callbacks callbacks;
    callbacks.onRoutes = [this](bool local, bool remote) {
      record([&](Events& e) { e.routes.emplace_back(local, remote); });
    };
    if (readiness) {
      callbacks.assessProbe = [this](std::optional<std::string> peer, std::function<void(VoiceReadiness)> reply) {
        record([&](Events& e) { e.probes.push_back(peer); });
        // The value is read at each probe, so a test may change it while the link runs, but must
        // not empty it once start() has set this callback.
        reply(*readiness);
      };
    }
    callbacks.onConnected = [this] { record([](Events& e) { ++e.connected; }); };
    if (handlesRecovery) {
      callbacks.onRecovery = [this](bool ok) { record([&](Events& e) { e.recoveries.push_back(ok); }); };
    }
    callbacks.onMessage = [this](LiveKind kind, Bytes payload) {
      // Checked for each message. While `forward` is set, `messages` gets no entries, so waiting
      // on that record would time out.
      if (forward) return forward(kind, std::move(payload));
      record([&](Events& e) { e.messages.emplace_back(kind, std::move(payload)); });
    };
    callbacks.onMetrics = [this](LiveMetrics m) { record([&](Events& e) { e.metrics.push_back(m); }); };
    callbacks.onEnd = [this](std::string reason) { record([&](Events& e) { e.ends.push_back(reason); }); };
    link = std::make_unique<LiveLink>(config, std::move(callbacks), time, listening, dnssd);
    link->start();
  }

  // Starts and waits until the Wi-Fi listener is up.
  void listen() {
    start();
    // An end also stops the wait, so a link that fails at once is reported by the port check below
    // instead of after the full five seconds.
    ASSERT_TRUE(waitFor([](const Events& e) { return !e.routes.empty() || !e.ends.empty(); }));
    ASSERT_NE(link->nearbyPort(), 0);
  }

  std::unique_ptr<tools::phone::orrin_app::LivePhone> phone(tools::phone::orrin_app::LivePhone::Options options = {}) {
    // Only a key still equal to the default is replaced; one the test has chosen goes through
    // unchanged.
    if (options.key == tools::phone::orrin_app::PhoneKey{}) options.key = testKey();
    return std::make_unique<tools::phone::orrin_app::LivePhone>("127.0.0.1", link->nearbyPort(), options);
  }

  // A session's two pipes, each with its hello answered.
  struct Session {
    std::unique_ptr<tools::phone::orrin_app::LivePhone> control, pictures;
  };
  Session join(std::uint8_t id = 1) {
    Session s{phone(), phone()};
    EXPECT_TRUE(s.control->ready()) << s.control->failure();
    // Both hellos carry the same id, which ties the two pipes to one session, and both are sent
    // before either reply is read. The control pipe is expected to answer 0 and the picture pipe
    // 1.
    s.control->hello(HelloMode::newControl, sessionId(id));
    s.pictures->hello(HelloMode::newPicture, sessionId(id));
    EXPECT_EQ(s.control->readByte(), 0);
    EXPECT_EQ(s.pictures->readByte(), 1);
    int connected = 0;
    // The count runs over the harness's whole life, so after an earlier join this holds at once. A
    // test of a second connection waits for `connected` to reach 2 itself.
    EXPECT_TRUE(waitFor([&](const Events& e) { return (connected = e.connected) > 0; }));
    return s;
  }

  template <typename Predicate>
  bool waitFor(Predicate done, double seconds = 5.0) {
    // `done` runs with the lock held, so it must not call events() or waitFor. It is tested before
    // any waiting, so events recorded earlier count. The limit is real time: a link timer on the
    // virtual clock fires only if the test advances `time`, not by waiting here. The result is
    // false when time runs out.
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return done(events_); });
  }
  Events events() {
    std::lock_guard guard(lock_);
    return events_;
  }
  // Waits for the link to finish and gives its one reason.
  std::string endReason() {
    if (!waitFor([](const Events& e) { return !e.ends.empty(); })) return "(no end)";
    return events().ends.front();
  }

  std::unique_ptr<LiveLink> link;

 private:
  template <typename Change>
  void record(Change change) {
    {
      std::lock_guard guard(lock_);
      change(events_);
    }
    // Notified after the lock is released, so a woken waiter can take it straight away.
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  Events events_;
};

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace valtric::live::testing
