/*
 * Drives the session against a scripted library that writes down its calls and gives prepared
 * answers, so no phone is needed. The fixture builds the session, collects its events and pauses,
 * and at the end checks that texts, buffers and handles went back. A test usually scripts answers
 * by the name of an export, runs an operation, then compares the failure, the calls, the events
 * and the published state. The look tests feed in an encoded key frame and PNG pictures, and a few
 * plain tests run the retry policy, the size cache and the package check without a session.
 */
#include "phone/device/device_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/bytes.hpp"
#include "base/failure.hpp"
#include "tests/support/phone/hevc_clips.hpp"
#include "tests/support/phone/pictures.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::phone::device {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = DeviceSession::LibraryFailure::Kind;
using testing::ScriptedLibrary;

const char* const kRecord = "<plist>record</plist>";
// Starts with "stopped:", the prefix by which the session tells a requested stop from a lost
// connection.
const std::string kStoppedText =
    "stopped: told to stop where it was (the device was switched off or let go of, or whoever asked left)";

class DeviceSessionTest : public ::testing::Test {
 protected:
  DeviceSessionTest() { make(); }
  // The session goes first, because its destructor closes the handle and the counts below would
  // otherwise still include it.
  ~DeviceSessionTest() override {
    session.reset();
    EXPECT_EQ(library.outstanding(), 0) << "texts or buffers handed out and never freed";
    EXPECT_EQ(library.openHandles(), 0) << "handles never closed";
    // The scripted library puts use of a closed handle into its list of calls, so a stray late
    // call shows up here for any test of the fixture.
    for (const std::string& call : library.calls()) EXPECT_EQ(call.find("closed handle"), std::string::npos) << call;
  }

  // May be called again within a test for a fresh session. The old one is destroyed then, while
  // the library and its list of calls carry on, so counts add up across sessions.
  void make(DeviceSession::PairingSource pairing = [] {
    return base::Bytes(kRecord, kRecord + std::strlen(kRecord));
  }) {
    session = std::make_unique<DeviceSession>("fd00::1", 49152, std::move(pairing), library.api());
    // Locked because some tests run an operation on a second thread, and events arrive on the
    // thread that caused them.
    session->setOnEvent([this](const std::string& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    });
    // Records the wait instead of sleeping, which keeps the recovery tests quick and lets them
    // check its length.
    session->setPause([this](double s) { pauses.push_back(s); });
  }

  // Empties the list as it reads it, so a later check sees just the events since this one.
  std::vector<std::string> takeEvents() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }

  // The failure an operation ends with.
  template <typename Op>
  std::pair<Kind, std::string> failureOf(Op op) {
    // An exception of another type isn't caught and fails the test by itself; no exception at all
    // is reported below.
    try {
      op();
    } catch (const DeviceSession::LibraryFailure& f) {
      return {f.kind(), f.text()};
    }
    ADD_FAILURE() << "no failure";
    return {Kind::message, ""};
  }

  // Declared before the session, so it is destroyed after it.
  ScriptedLibrary library;
  std::unique_ptr<DeviceSession> session;
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<double> pauses;
};

// The order matters: input mode and stop byte are set on the new handle before the first tap goes
// out. The second tap reuses the handle, so there is still one open.
TEST_F(DeviceSessionTest, FirstOperationOpensRegistersAndSends) {
  session->tap(0.25, 0.75);
  EXPECT_THAT(library.calls(),
              ElementsAre(std::string("open fd00::1 49152 ") + kRecord, "bare 0", "stop_at", "tap 0.25,0.75"));
  EXPECT_THAT(takeEvents(), ElementsAre("opened"));
  EXPECT_TRUE(session->isOpen());
  session->tap(0.5, 0.5);
  EXPECT_EQ(library.callsOf("open").size(), 1u);
}

TEST_F(DeviceSessionTest, OperationsReachTheirExports) {
  // The odd rows pin the clamping: -5 ms is sent as 0, five billion as 4294967295, and a limit of
  // 0 elements as 1.
  struct Case {
    const char* name;
    std::function<void(DeviceSession&)> run;
    std::string call;
  } cases[] = {
      {"swipe",
       [](auto& s) {
         s.swipe({0.5, 0.71}, {0.5, 0.32}, 350);
       },
       "swipe 350 0.5,0.71 0.5,0.32"},
      {"negative swipe",
       [](auto& s) {
         s.swipe({0, 0}, {1, 1}, -5);
       },
       "swipe 0 0,0 1,1"},
      {"endless swipe",
       [](auto& s) {
         s.swipe({0, 0}, {1, 1}, 5'000'000'000);
       },
       "swipe 4294967295 0,0 1,1"},
      {"pinch",
       [](auto& s) {
         s.pinch({0.5, 0.5}, 2, -90, 400);
       },
       "pinch 400 0.5,0.5 2,-90"},
      {"type", [](auto& s) { s.type("héllo"); }, "type héllo"},
      {"paste", [](auto& s) { s.paste("any text"); }, "paste any text"},
      {"press", [](auto& s) { s.press("home"); }, "button home"},
      {"activate", [](auto& s) { s.activate("com.apple.Preferences"); }, "activate com.apple.Preferences"},
      {"elements", [](auto& s) { s.elements(); }, "elements 40"},
      {"no elements", [](auto& s) { s.elements(0); }, "elements 1"},
      {"too many elements", [](auto& s) { s.elements(1LL << 40); }, "elements 4294967295"},
      {"install with a NUL", [](auto& s) { s.install(std::string("/tmp/a\0b.ipa", 12)); }, "install /tmp/a"},
  };
  for (const Case& c : cases) {
    session->interrupt();  // an earlier stop never holds back the next operation
    c.run(*session);
    // The last call is compared, because the first row also causes the calls that open the handle.
    EXPECT_EQ(library.calls().back(), c.call) << c.name;
    EXPECT_FALSE(library.stopRaised()) << c.name;
  }
  EXPECT_EQ(session->launch("com.example.app"), 42);
  // An answer without a process number is still a success and reads as nothing.
  library.script("launch", {R"({"ok":true})"});
  EXPECT_EQ(session->launch("com.example.app"), std::nullopt);
}

TEST_F(DeviceSessionTest, TextsWithANulAreRefusedBeforeAnythingIsOpened) {
  // The length is given because building from the literal alone would end at the zero byte and
  // leave just "a".
  const std::string nul("a\0b", 3);
  struct Case {
    std::function<void(DeviceSession&)> run;
    const char* text;
  } cases[] = {
      {[&](auto& s) { s.type(nul); }, "the text holds a NUL character, which can't be sent"},
      {[&](auto& s) { s.paste(nul); }, "the text holds a NUL character, which can't be sent"},
      {[&](auto& s) { s.press(nul); }, "the button's name holds a NUL character, which can't be sent"},
      {[&](auto& s) { s.activate(nul); }, "the bundle identifier holds a NUL character, which can't be sent"},
      {[&](auto& s) { s.launch(nul); }, "the bundle identifier holds a NUL character, which can't be sent"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { c.run(*session); }), std::make_pair(Kind::invalid, std::string(c.text)));
  // Not even an open was made, so the check runs before the session touches the library.
  EXPECT_THAT(library.calls(), IsEmpty());
}

TEST_F(DeviceSessionTest, AnswersBecomeFailuresAndMarkTheConnection) {
  // Invalid input and a stop leave the session open; other failures, silence and unreadable
  // answers don't. The stopped row has the kind message, so its text alone decides. An "ok" that
  // is 1 and not true counts as a failure.
  struct Case {
    const char* name;
    ScriptedLibrary::Reply reply;
    std::optional<std::pair<Kind, std::string>> failure;
    bool openAfter;
  } cases[] = {
      {"success", testing::kActionOk, std::nullopt, true},
      {"invalid", R"({"ok":false,"invalid":true,"error":"x and y must be within 0...1"})",
       std::make_pair(Kind::invalid, "x and y must be within 0...1"), true},
      {"bare failure", R"({"ok":false})", std::make_pair(Kind::message, "failed"), false},
      {"failure text", R"({"ok":false,"error":"touch: gone"})", std::make_pair(Kind::message, "touch: gone"), false},
      {"stopped", R"({"ok":false,"invalid":false,"error":"stopped: told to stop"})",
       std::make_pair(Kind::message, "stopped: told to stop"), true},
      {"no text", std::nullopt, std::make_pair(Kind::message, "no answer"), false},
      {"not an object", "[true]", std::make_pair(Kind::message, "unreadable answer"), false},
      {"not JSON", "ok", std::make_pair(Kind::message, "unreadable answer"), false},
      {"ok not a bool", R"({"ok":1,"error":"odd"})", std::make_pair(Kind::message, "odd"), false},
  };
  for (const Case& c : cases) {
    // Also repairs what the row before left: a success on the same handle clears the broken mark.
    session->tap(0.5, 0.5);  // open and unbroken
    ASSERT_TRUE(session->isOpen());
    library.script("tap", {c.reply});
    if (c.failure) {
      EXPECT_EQ(failureOf([&] { session->tap(0.1, 0.1); }), *c.failure) << c.name;
    } else {
      EXPECT_NO_THROW(session->tap(0.1, 0.1)) << c.name;
    }
    EXPECT_EQ(session->isOpen(), c.openAfter) << c.name;
  }
}

TEST_F(DeviceSessionTest, ReconnectedInputIsReportedAndSucceeds) {
  // The library answers this way when it had to renew its input connection; the tap itself went
  // through, so the session adds an event and no failure.
  library.script("tap", {R"({"ok":true,"ms":70,"reconnected":true})"});
  session->tap(0.5, 0.5);
  EXPECT_THAT(takeEvents(), ElementsAre("opened", "the kept input connection was gone; sent on a new one"));
}

TEST_F(DeviceSessionTest, FailedOperationIsReported) {
  library.script("button", {R"({"ok":false,"error":"HID service: closed"})"});
  EXPECT_THROW(session->press("home"), DeviceSession::LibraryFailure);
  // The event carries the failure's text, without its kind.
  EXPECT_THAT(takeEvents(), ElementsAre("opened", "failed: HID service: closed"));
}

// Each failed open sets both flags anew, so the rows after a refusal also show that it doesn't
// stick. An open that fails without a text gets "can't open".
TEST_F(DeviceSessionTest, OpenFailuresTellRefusalsAndOtherPhones) {
  struct Case {
    ScriptedLibrary::Reply text;
    std::string failure;
    bool refused, another;
  } cases[] = {
      {"the device doesn't accept this pairing: pair again", "the device doesn't accept this pairing: pair again", true,
       false},
      {"this pairing doesn't hold the device's key: pair again",
       "this pairing doesn't hold the device's key: pair again", true, false},
      {"not the device this pairing was made with", "not the device this pairing was made with", false, true},
      {"tunnel: timed out", "tunnel: timed out", false, false},
      {std::nullopt, "can't open", false, false},
  };
  for (const Case& c : cases) {
    library.failOpens({c.text});
    EXPECT_EQ(failureOf([&] { session->tap(0.5, 0.5); }), std::make_pair(Kind::notBegun, c.failure));
    EXPECT_EQ(session->isRefused(), c.refused) << c.failure;
    EXPECT_EQ(session->isAnother(), c.another) << c.failure;
    EXPECT_FALSE(session->isOpen());
  }
  // The operation's body didn't run for any of the failed opens.
  EXPECT_THAT(library.callsOf("tap"), IsEmpty());
  session->tap(0.5, 0.5);  // a good open clears both flags
  EXPECT_FALSE(session->isRefused());
  EXPECT_TRUE(session->isOpen());
}

// The source's own text is passed on as an operation not begun, whatever type it threw. A locked
// keychain counts as a refusal; a source that was told to stop doesn't.
TEST_F(DeviceSessionTest, FailingPairingSourceRefusesUnlessStopped) {
  struct Case {
    std::function<base::Bytes()> source;
    std::string text;
    bool refused;
  } cases[] = {
      {[]() -> base::Bytes { throw base::Failure("The keychain is locked.", 77, "keychain"); },
       "The keychain is locked.", true},
      {[]() -> base::Bytes { throw DeviceSession::LibraryFailure::notBegun("stopped: leaving"); }, "stopped: leaving",
       false},
  };
  for (const Case& c : cases) {
    // A new session for each row, so the refusal of the first can't show in the second.
    make(c.source);
    EXPECT_EQ(failureOf([&] { session->tap(0.5, 0.5); }), std::make_pair(Kind::notBegun, c.text));
    EXPECT_EQ(session->isRefused(), c.refused);
  }
  // The record is fetched before the library is asked to open anything.
  EXPECT_THAT(library.callsOf("open"), IsEmpty());
}

TEST_F(DeviceSessionTest, InterruptEndsTheRunningCallOnly) {
  session->tap(0.5, 0.5);
  // Holds the swipe inside the library until the byte goes up, as a long gesture would.
  library.before("swipe", [&] { library.waitForStop(); });
  library.script("swipe", {R"({"ok":false,"invalid":true,"error":")" + kStoppedText + R"("})"});
  std::pair<Kind, std::string> failure;
  std::thread swipe([&] { failure = failureOf([&] { session->swipe({0.5, 0.7}, {0.5, 0.3}, 350); }); });
  while (library.callsOf("swipe").empty()) std::this_thread::yield();
  // Sent once the swipe is on record. Any earlier, the operation could lower the byte again as it
  // began, and the swipe would wait for ever.
  session->interrupt();
  swipe.join();
  EXPECT_EQ(failure, std::make_pair(Kind::invalid, kStoppedText));
  EXPECT_TRUE(session->isOpen());
  library.before("swipe", nullptr);
  // Looks at the byte from inside the next call, where a stop left raised would do its harm.
  library.before("tap", [&] { EXPECT_FALSE(library.stopRaised()); });
  session->tap(0.5, 0.5);
}

TEST_F(DeviceSessionTest, LetGoAndCloseRefuseEveryLaterOperation) {
  const std::pair<Kind, std::string> replaced{
      Kind::notBegun, "stopped: this connection was closed (the device has a new one): look again"};
  // Let go before anything was opened: the refusal comes from the check at the start of an open,
  // so the library hears nothing.
  session->letGo();
  EXPECT_EQ(failureOf([&] { session->tap(0.5, 0.5); }), replaced);
  EXPECT_THAT(library.calls(), IsEmpty());

  make();
  session->tap(0.5, 0.5);
  session->letGo();
  EXPECT_TRUE(library.stopRaised());
  // Here a handle is already held, so the refusal comes from the check just before the body
  // instead. Its text carries the stopped prefix, which is why the session still counts as open on
  // the next line.
  EXPECT_EQ(failureOf([&] { session->type("a"); }), replaced);
  EXPECT_TRUE(session->isOpen()) << "keeps its last value until closed";
  session->close();
  EXPECT_FALSE(session->isOpen());
  EXPECT_EQ(library.openHandles(), 0);
  // A closed session can't be brought back by connect(), and the probe after it returns before
  // asking.
  EXPECT_EQ(failureOf([&] { session->connect(); }), replaced);
  session->check();
  EXPECT_THAT(library.callsOf("alive"), IsEmpty());
}

// The gate is asked after the handle is opened and before the operation is sent, so a closed one
// leaves an open, healthy connection and no tap.
TEST_F(DeviceSessionTest, ClosedGateStopsBeforeTheLibrary) {
  session->gate([] { return false; });
  EXPECT_EQ(failureOf([&] { session->tap(0.5, 0.5); }),
            std::make_pair(Kind::notBegun, std::string("stopped: its device was switched off before it began")));
  EXPECT_TRUE(session->isOpen()) << "the handle opened and is not in doubt";
  EXPECT_THAT(library.callsOf("tap"), IsEmpty());
}

TEST_F(DeviceSessionTest, ProbeFollowsTheHandle) {
  session->check();
  EXPECT_THAT(library.callsOf("alive"), IsEmpty()) << "no handle, nothing to ask";
  session->tap(0.5, 0.5);
  takeEvents();
  // Four answers for four probes: silence breaks the connection, a failure leaves it broken, a
  // good answer restores it, and another changes nothing. Only the two changes make events.
  library.script("alive", {std::nullopt, R"({"ok":false,"error":"gone"})", R"({"ok":true})", R"({"ok":true})"});
  session->check();
  EXPECT_FALSE(session->isOpen());
  session->check();
  session->check();
  EXPECT_TRUE(session->isOpen());
  session->check();
  EXPECT_THAT(takeEvents(), ElementsAre("connection interrupted", "retained connection recovered"));
}

// The library's stop check cuts an alive ask while the byte is raised; the answer says "stopped:".
TEST_F(DeviceSessionTest, ProbeIsNotFooledByAStopRequest) {
  // Marked as an ordinary failure, so without the check for the prefix the probe would take it for
  // a dead connection.
  const std::string stoppedReply = R"({"ok":false,"error":")" + kStoppedText + R"("})";
  struct Case {
    const char* name;
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"a look interrupted as it ran",
       [&] {
         library.before("keyframe", [&] { library.waitForStop(); });
         // One answer is enough: a look that was told to stop isn't tried again.
         library.scriptBytes("keyframe", {{std::nullopt, kStoppedText}});
         std::pair<Kind, std::string> failure;
         std::thread look([&] { failure = failureOf([&] { session->look(); }); });
         while (library.callsOf("keyframe").empty()) std::this_thread::yield();
         // Leaves the byte raised after the look has ended, which is the state the probe then
         // meets.
         session->interrupt();
         look.join();
         EXPECT_EQ(failure, std::make_pair(Kind::message, kStoppedText));
         library.before("keyframe", nullptr);
       }},
      {"a session let go of", [&] { session->letGo(); }},
  };
  for (const Case& c : cases) {
    make();
    session->tap(0.5, 0.5);
    c.stop();
    takeEvents();
    // Answers as stopped only if the byte is still up during the ask. After an interrupt the probe
    // has lowered it; after letGo() it stays up, and the probe must disregard the answer.
    library.before("alive", [&] {
      if (library.stopRaised()) library.script("alive", {stoppedReply});
    });
    // Counted from here because both rows share one library.
    const std::size_t asked = library.callsOf("alive").size();
    session->check();
    EXPECT_EQ(library.callsOf("alive").size(), asked + 1) << c.name;
    EXPECT_TRUE(session->isOpen()) << c.name;
    EXPECT_THAT(takeEvents(), IsEmpty()) << c.name;
    library.before("alive", nullptr);
  }
}

TEST_F(DeviceSessionTest, ProbeNeverWaitsForARunningOperation) {
  session->tap(0.5, 0.5);
  std::atomic<bool> release{false};
  // Keeps the second tap, and with it the operation lock, inside the library until the test lets
  // go.
  library.before("tap", [&] {
    while (!release) std::this_thread::yield();
  });
  std::thread tap([&] { session->tap(0.5, 0.5); });
  while (library.callsOf("tap").size() < 2) std::this_thread::yield();
  // Returns although the tap can't end before `release` is set below; a probe that waited for the
  // lock would hang here.
  session->check();
  EXPECT_THAT(library.callsOf("alive"), IsEmpty());
  release = true;
  tap.join();
}

TEST_F(DeviceSessionTest, ProbeAsksNothingOfARefusedSession) {
  session->tap(0.5, 0.5);
  // The connection has to be broken first, since connect() returns at once on a healthy handle and
  // would not meet the refusal.
  library.script("tap", {R"({"ok":false})"});
  EXPECT_THROW(session->tap(0.5, 0.5), DeviceSession::LibraryFailure);
  library.failOpens({"the device doesn't accept this pairing"});
  EXPECT_THROW(session->connect(), DeviceSession::LibraryFailure);
  ASSERT_TRUE(session->isRefused());
  // A handle is still held here, so it is the refusal that keeps the probe quiet.
  session->check();
  EXPECT_THAT(library.callsOf("alive"), IsEmpty());
}

TEST_F(DeviceSessionTest, ConnectReplacesABrokenHandleOnly) {
  session->connect();
  // The second connect finds a healthy handle and opens nothing.
  session->connect();
  EXPECT_EQ(library.callsOf("open").size(), 1u);
  library.script("tap", {R"({"ok":false})"});
  EXPECT_THROW(session->tap(0.5, 0.5), DeviceSession::LibraryFailure);
  library.failOpens({"tunnel: refused"});
  EXPECT_THROW(session->connect(), DeviceSession::LibraryFailure);
  EXPECT_THAT(library.callsOf("close"), IsEmpty()) << "the old handle stays when no new one opens";
  session->connect();
  // #0 is the first handle: it is closed once its replacement is open, not when the tap failed.
  EXPECT_THAT(library.callsOf("close"), ElementsAre("close #0"));
  EXPECT_TRUE(session->isOpen());
}

TEST_F(DeviceSessionTest, ReachFindsAGoneHandleAndOpensAnew) {
  session->tap(0.5, 0.5);
  takeEvents();
  // The probe's answer marks the handle broken, which makes the connect inside reach() open a
  // second one. The event quotes the answer in full.
  library.script("alive", {R"({"ok":false,"error":"tunnel closed"})"});
  session->reach();
  EXPECT_THAT(takeEvents(), ElementsAre(R"(found gone: {"ok":false,"error":"tunnel closed"})", "opened"));
  EXPECT_EQ(library.callsOf("open").size(), 2u);
}

TEST_F(DeviceSessionTest, SetBareInputsReachesHeldAndLaterHandles) {
  session->setBareInputs(true);
  session->tap(0.5, 0.5);
  session->setBareInputs(false);
  // The first entry comes from opening the handle with the remembered choice, the second from
  // changing the one already held.
  EXPECT_THAT(library.callsOf("bare"), ElementsAre("bare 1", "bare 0"));
}

TEST_F(DeviceSessionTest, OrientationIsAskedTwiceWhenZero) {
  // The first call reads 0 and then 3. The second reads 0 twice and accepts it, which makes four
  // asks in all.
  library.setWay({0, 3, 0, 0});
  EXPECT_EQ(session->way(), 3);
  EXPECT_EQ(session->way(), 0);
  EXPECT_EQ(library.callsOf("way").size(), 4u);
}

TEST_F(DeviceSessionTest, ElementsAreReadAndSummed) {
  library.script("elements", {R"({"ok":true,"elements":[{"caption":"Settings","identifier":"com.apple.settings"},)"
                              R"({"caption":7},{}],"complete":true,"ended":"end","ms":12})",
                              R"({"ok":true,"elements":[{"caption":"a"},3]})"});
  // An entry whose caption is missing or no text stays in the list with an empty one, so the count
  // remains three.
  const auto found = session->elements();
  EXPECT_THAT(found.elements, ElementsAre(ScreenElement{"Settings", "com.apple.settings"}, ScreenElement{"", {}},
                                          ScreenElement{"", {}}));
  EXPECT_TRUE(found.complete);
  EXPECT_EQ(found.elements[0].line(), "Settings — id: com.apple.settings");
  // One entry that is no object empties the whole list instead of being skipped. The missing
  // fields give "?" and 0 ms in the event.
  const auto odd = session->elements();
  EXPECT_THAT(odd.elements, IsEmpty());
  EXPECT_FALSE(odd.complete);
  EXPECT_THAT(takeEvents(), ElementsAre("opened", "elements: 3, ended end in 12 ms", "elements: 0, ended ? in 0 ms"));
}

TEST(ScreenElement, EncodesTheIdentifierOnlyWhenPresent) {
  // A missing identifier is left out of the JSON, not written as null.
  EXPECT_EQ(nlohmann::json(ScreenElement{"Mail", {}}).dump(), R"({"caption":"Mail"})");
  const auto round = nlohmann::json(ScreenElement{"Mail", "m"}).get<ScreenElement>();
  EXPECT_EQ(round, (ScreenElement{"Mail", "m"}));
}

TEST_F(DeviceSessionTest, LiveStreamNeedsAWatchAndAScreenSize) {
  library.script("watch", {std::nullopt});
  EXPECT_EQ(failureOf([&] { session->liveStream(); }),
            std::make_pair(Kind::invalid, std::string("Cannot start screen sharing.")));
  // A width that is no number reads as no size, after the watch was already opened; the single
  // watch_close shows that it isn't left behind.
  library.script("screen", {R"({"ok":true,"width":"wide","height":2532})"});
  EXPECT_EQ(failureOf([&] { session->liveStream(); }),
            std::make_pair(Kind::invalid, std::string("Missing display geometry.")));
  EXPECT_THAT(library.callsOf("watch_close"), ElementsAre("watch_close"));
  const auto live = session->liveStream();
  EXPECT_NE(live.watch, nullptr);
  EXPECT_EQ(live.width, 1170);
  EXPECT_EQ(live.height, 2532);
  // Neither failure above put the connection in doubt, so the third try worked on the same handle.
  EXPECT_TRUE(session->isOpen());
}

TEST_F(DeviceSessionTest, InfoIsRetriedOnTheSameConnectionThenOnANewOne) {
  // Two silent answers use up the try and the repeat on the first connection; the third answer is
  // met on the new one.
  library.script("info", {std::nullopt, std::nullopt, R"({"ok":true,"third":1})"});
  EXPECT_EQ(session->info(), R"({"ok":true,"third":1})");
  EXPECT_THAT(takeEvents(), ElementsAre("opened", "failed: no answer", "trying again on the same connection",
                                        "failed: no answer", "reopened"));
  // One wait, between the first two tries. The try after reopening follows at once.
  EXPECT_THAT(pauses, ElementsAre(1.0));
  EXPECT_THAT(library.callsOf("close"), ElementsAre("close #0"));
  EXPECT_TRUE(session->isOpen());
}

TEST_F(DeviceSessionTest, RecoveryKeepsTheOldHandleWhenNoNewOneOpens) {
  library.script("info", {std::nullopt, std::nullopt});
  // Connects beforehand so that the failing open scripted below hits the recovery and not the
  // first opening.
  session->connect();
  takeEvents();
  library.failOpens({"tunnel: refused"});
  // The caller gets the failure of the look itself; that no new connection could be made is told
  // by the event alone.
  EXPECT_EQ(failureOf([&] { session->info(); }), std::make_pair(Kind::message, std::string("no answer")));
  EXPECT_THAT(takeEvents(), ElementsAre("failed: no answer", "trying again on the same connection", "failed: no answer",
                                        "no new connection can be made; keeping the old one"));
  EXPECT_FALSE(session->isOpen());
  EXPECT_EQ(library.openHandles(), 1);
}

// Either condition ends the retries: a failure that isn't in doubt, though repeating is allowed,
// and one that is in doubt, though repeating is not. One attempt each makes two, with no pause.
TEST(Recovery, PassesOnFailuresThatAreNotInDoubtAtOnce) {
  int attempts = 0, pauses = 0;
  const std::function<int()> invalid = [&]() -> int {
    ++attempts;
    throw DeviceSession::LibraryFailure::invalid("bad");
  };
  EXPECT_THROW(Recovery::run<int>(
                   true, invalid, [&] { ++pauses; }, [] { return true; }),
               DeviceSession::LibraryFailure);
  const std::function<int()> broken = [&]() -> int {
    ++attempts;
    throw DeviceSession::LibraryFailure::message("gone");
  };
  EXPECT_THROW(Recovery::run<int>(
                   false, broken, [&] { ++pauses; }, [] { return true; }),
               DeviceSession::LibraryFailure);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(pauses, 0);
}

// Looks, over a key frame of a real x265 stream.
class LookTest : public DeviceSessionTest {
 protected:
  void SetUp() override {
    const auto units = testing::accessUnits(testing::makeClip({402, 874, 2, 2, ""}));
    keyFrame = units.at(0);
  }
  // Scripts a single answer, so a test has to call it again for a further ask.
  void screenIs(int w, int h) {
    library.script("screen",
                   {R"({"ok":true,"width":)" + std::to_string(w) + R"(,"height":)" + std::to_string(h) + "}"});
  }
  base::Bytes keyFrame;
};

TEST_F(LookTest, KeyFrameCutToTheScreen) {
  library.scriptBytes("keyframe", {{keyFrame, {}}});
  // Slightly smaller than the 402 by 874 frame, so the picture must be cut and not just passed on.
  screenIs(400, 870);
  const auto look = session->look();
  EXPECT_EQ(look.image.width, 400);
  EXPECT_EQ(look.image.height, 870);
  EXPECT_EQ(look.way, std::nullopt);
  EXPECT_EQ(look.fellBack, std::nullopt);
  // The second look meets a frame of the same size and takes the screen size from the cache.
  library.scriptBytes("keyframe", {{keyFrame, {}}});
  session->look();
  EXPECT_EQ(library.callsOf("screen").size(), 1u) << "the size is kept for the key frame's size";
}

TEST_F(LookTest, FrameThatDoesNotFitFallsBackAndForgetsTheSize) {
  library.scriptBytes("keyframe", {{keyFrame, {}}, {keyFrame, {}}});
  library.scriptBytes("screenshot", {{testing::pngOf(1000, 1000), {}}});
  // Larger than the frame, so no cut is possible and the screenshot is taken instead.
  screenIs(1000, 1000);
  library.setWay({0, 1});
  const auto look = session->look();
  EXPECT_EQ(look.image.width, 1000);
  // The first ask gave 0, so the orientation is from the second.
  EXPECT_EQ(look.way, 1);
  EXPECT_EQ(look.fellBack,
            "the screen stream's frame couldn't be cut to the screen, or the device didn't say its size");
  screenIs(402, 874);
  EXPECT_EQ(session->look().image.width, 402) << "asked again after forgetting";
  EXPECT_EQ(library.callsOf("screen").size(), 2u);
}

TEST_F(LookTest, NoScreenSizeIsNotAskedAgainForAMinute) {
  library.scriptBytes("keyframe", {{keyFrame, {}}, {keyFrame, {}}});
  library.scriptBytes("screenshot", {{testing::pngOf(402, 874), {}}, {testing::pngOf(402, 874), {}}});
  library.script("screen", {std::nullopt});
  // The size stays unknown, which isn't a misfit, so the failed ask is remembered and the second
  // look doesn't repeat it within the sixty seconds.
  EXPECT_TRUE(session->look().fellBack);
  EXPECT_TRUE(session->look().fellBack);
  EXPECT_EQ(library.callsOf("screen").size(), 1u);
}

TEST_F(LookTest, StreamStartFailuresFallBackButSilenceIsRetried) {
  struct Case {
    std::string err;
    bool fallsBack;
  } cases[] = {
      {"video start: negotiation failed.", true}, {"audio start: refused", true},
      {"video start: no answer", false},          {"no frame", false},
      {"stopped: told to stop", false},
  };
  for (const Case& c : cases) {
    make();
    // Decides how many key frame answers to prepare: three where the look is tried to the end, one
    // where it falls back or was told to stop.
    const bool retried = !c.fallsBack && c.err.rfind("stopped:", 0) != 0;
    for (int i = 0; i < (retried ? 3 : 1); ++i) library.scriptBytes("keyframe", {{{}, c.err}});
    if (c.fallsBack) {
      library.scriptBytes("screenshot", {{testing::pngOf(402, 874), {}}});
      const auto look = session->look();
      // The expected text loses its closing dot, as in "video start: negotiation failed".
      EXPECT_EQ(look.fellBack, "the screen stream gave none: " + c.err.substr(0, c.err.find_last_not_of('.') + 1));
      EXPECT_EQ(look.way, 1);
    } else {
      EXPECT_EQ(failureOf([&] { session->look(); }).second, c.err) << c.err;
    }
  }
  // "no frame" and "no answer" went through all three tries, the stop text through one.
  EXPECT_EQ(library.callsOf("keyframe").size(), 1u + 1u + 3u + 3u + 1u);
}

// A look whose two pictures both failed leaves the connection in doubt, so it is tried three times.
TEST_F(LookTest, BothPicturesFailingJoinTheirTexts) {
  // The rows are a screenshot with an error text, bytes that are no PNG, and neither bytes nor
  // text. In each the screenshot's trouble comes first and the stream's follows in brackets.
  struct Case {
    ScriptedLibrary::BytesReply screenshot;
    std::string text;
  } cases[] = {
      {{{}, "screenshot: busy"}, "screenshot: busy (and the screen stream gave none: video start: refused)"},
      {{base::Bytes{1, 2, 3}, {}},
       "the device's picture couldn't be read (and the screen stream gave none: video start: refused)"},
      {{{}, std::nullopt}, "no picture (and the screen stream gave none: video start: refused)"},
  };
  for (const Case& c : cases) {
    make();
    // Both pictures are prepared for all three tries, because the joined failure is a plain
    // message and so gets the full recovery.
    for (int i = 0; i < 3; ++i) {
      library.scriptBytes("keyframe", {{{}, "video start: refused"}});
      library.scriptBytes("screenshot", {c.screenshot});
    }
    EXPECT_EQ(failureOf([&] { session->look(); }), std::make_pair(Kind::message, c.text));
    EXPECT_FALSE(session->isOpen());
  }
}

TEST(AppCheck, ReadsTheLibrarysAnswer) {
  ScriptedLibrary library;
  auto api = library.api();
  // Used up in order by the four checks below: a success, an invalid package, silence and an
  // unreadable answer.
  library.script("app", {R"({"ok":true,"bundle":null,"megabytes":1})",
                         R"({"ok":false,"invalid":true,"error":"no app"})", std::nullopt, "no"});
  const auto check = DeviceSession::app("/tmp/x.ipa", *api);
  EXPECT_EQ(check.bundle, std::nullopt);
  EXPECT_EQ(check.megabytes, 1);
  // The answer has no "seconds", which reads as 0, just as a null bundle reads as none.
  EXPECT_EQ(check.seconds, 0);
  const auto failure = [&] {
    try {
      DeviceSession::app("/tmp/x.ipa", *api);
    } catch (const DeviceSession::LibraryFailure& f) {
      return std::make_pair(f.kind(), f.text());
    }
    return std::make_pair(Kind::message, std::string());
  };
  EXPECT_EQ(failure(), std::make_pair(Kind::invalid, std::string("no app")));
  EXPECT_EQ(failure(), std::make_pair(Kind::message, std::string("no answer")));
  EXPECT_EQ(failure(), std::make_pair(Kind::message, std::string("unreadable answer")));
  // The text is given back on the failing paths too, since it is freed before it is read.
  EXPECT_EQ(library.outstanding(), 0);
}

// The time is passed in, so a minute goes by without waiting: the ask that failed at 100 is held
// back at 159.9 and repeated at 160.
TEST(ScreenSizes, RetriesAFailedAskAfterItsTime) {
  ScreenSizes sizes(60);
  int asked = 0;
  std::optional<video::PixelSize> answer;
  const auto ask = [&] {
    ++asked;
    return answer;
  };
  EXPECT_EQ(sizes.size("402x874", 100, ask), std::nullopt);
  EXPECT_EQ(sizes.size("402x874", 159.9, ask), std::nullopt);
  EXPECT_EQ(asked, 1);
  answer = video::PixelSize{402, 874};
  EXPECT_EQ(sizes.size("402x874", 160, ask), answer);
  // A size once known is returned without another ask, until forget() drops it.
  EXPECT_EQ(sizes.size("402x874", 161, ask), answer);
  EXPECT_EQ(asked, 2);
  sizes.forget("402x874");
  sizes.size("402x874", 162, ask);
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace valtric::phone::device
