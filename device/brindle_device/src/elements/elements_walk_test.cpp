// The focus walk against an accessibility service of our own over DTX, through the export.
#include "elements/elements_walk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "brindle_device.h"
#include "elements/elements_element.hpp"
#include "frame/lifetime.hpp"
#include "tests/support/brindle/accessibility_peer.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tests/support/brindle/service_pipes.hpp"

namespace brindle_device::elements {

using namespace frame;

namespace {

using namespace std::chrono_literals;
using pelorus::plist::Dictionary;
using pelorus::plist::Value;
using testing::AccessibilityPeer;
using testing::element;
using testing::focus;
using testing::Replaced;
using testing::Sent;
using testing::ServedPorts;
using testing::ServicePipes;
using testing::ShortTimes;
using testing::take;

constexpr std::uint16_t kPort = 53100;
// Each silent wait costs the test this long, so it is far shorter than the real settling time.
constexpr auto kSettle = 100ms;

// A walk's reply in parts. An empty error means the reply was a success; on a failure the other
// members keep their empty values.
struct Walked {
  std::string elements;
  bool complete = false;
  std::string ended;
  std::string error;
};

// Runs walks through the exported function against a service of the test's own. after_move is the
// script: its first list holds what is sent after the first move, the second what follows the
// second move, and so on.
class ElementsWalk : public ::testing::Test {
 protected:
  ElementsWalk() : times_(walk_times(), WalkTimes{2'000ms, 5'000ms, kSettle}) {
    service->on_move = [this](std::size_t) { ++moves_seen; };
    ports->serve(kPort, service->serving());
  }

  Link link(bool with_service = true) {
    Link l;
    if (with_service) l.services = ServicePipes::table({{kAccessibilityService, kPort}});
    // The link points at the fixture's own byte, so a scripted answer can raise the stop while the
    // walk is running.
    l.stop_byte = &stop;
    return l;
  }

  // The reply, taken apart; "ms" is checked to be a number.
  Walked walk(std::uint32_t limit, bool with_service = true) {
    // A fresh device for each walk, so one test can walk several times with no link state carried
    // over.
    OwnDevice device(link(with_service));
    const std::string reply = take(br_device_elements(device, limit));
    // The whole reply has to match, so a member added, renamed or moved shows up as "not a reply".
    // The elements stay raw JSON text and are compared as such.
    static const std::regex done(
        R"re(\{"ok":true,"elements":\[(.*)\],"complete":(true|false),"ended":"(\w+)","ms":\d+\})re");
    static const std::regex failed(R"re(\{"ok":false,"error":"(.*)"\})re");
    std::smatch m;
    if (std::regex_match(reply, m, done)) return {m[1], m[2] == "true", m[3], ""};
    if (std::regex_match(reply, m, failed)) return {"", false, "", m[1]};
    ADD_FAILURE() << "not a reply: " << reply;
    return {};
  }

  using OwnDevice = testing::OwnDevice;
  std::uint8_t stop = 0;
  int moves_seen = 0;
  ShortTimes<WalkTimes> times_;
  ServedPorts ports;
  std::shared_ptr<AccessibilityPeer> service = std::make_shared<AccessibilityPeer>();
};

// The texts expected for the elements most tests use. B has no identifier, so its text leaves that
// member out.
const std::string A = R"({"caption":"A","identifier":"a"})", B = R"({"caption":"B"})",
                  C = R"({"caption":"C","identifier":"c"})";

TEST_F(ElementsWalk, GoesRoundAndStopsAtTheFirstElementSeenAgain) {
  // The fourth answer repeats A, which ends the walk there with A listed once. D stands fifth to
  // show that no further move is made.
  service->after_move = {{focus(element("A", "a"))},
                         {focus(element("B"))},
                         {focus(element("C", "c"))},
                         {focus(element("A", "a"))},
                         {focus(element("D"))}};
  const Walked walked = walk(10);
  EXPECT_EQ(walked.error, "");
  EXPECT_EQ(walked.elements, A + "," + B + "," + C);
  EXPECT_TRUE(walked.complete);
  EXPECT_EQ(walked.ended, "round");
  EXPECT_EQ(service->directions(), (std::vector<std::int64_t>{5, 4, 4, 4}));
}

TEST_F(ElementsWalk, AnnouncesItselfAndMovesWithTheWrappedOptions) {
  service->after_move = {{focus(element("A", "a"))}};
  walk(1);
  // Three announcements and, with a limit of 1, a single move.
  ASSERT_EQ(service->calls.size(), 4u);
  const std::string selectors[] = {"_notifyOfPublishedCapabilities:", "deviceInspectorSetMonitoredEventType:",
                                   "deviceInspectorShowVisuals:", "deviceInspectorMoveWithOptions:"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(service->calls[i].selector, selectors[i]);
  using testing::passthrough;
  const Value capabilities =
      Dictionary{{"com.apple.private.DTXBlockCompression", 2}, {"com.apple.private.DTXConnection", 1}};
  EXPECT_EQ(service->calls[0].argument, capabilities);
  EXPECT_EQ(service->calls[1].argument, Value(0));
  EXPECT_EQ(service->calls[2].argument, Value(false));
  // The options are wrapped one by one and then once more together; a missing layer would make the
  // comparison fail.
  const Value options = passthrough(Dictionary{
      {"allowNonAX", passthrough(false)}, {"direction", passthrough(5)}, {"includeContainers", passthrough(true)}});
  EXPECT_EQ(service->calls[3].argument, options);
}

TEST_F(ElementsWalk, ASilentServiceGetsThreeMovesAndTheWalkEndsQuiet) {
  // Messages of other kinds do not make the wait longer.
  service->after_move = {{testing::other("somethingElse:"), testing::other("andMore:")},
                         {testing::other("somethingElse:")},
                         {testing::other("andMore:")}};
  const auto started = std::chrono::steady_clock::now();
  const Walked walked = walk(10);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(walked.error, "");
  EXPECT_EQ(walked.elements, "");
  EXPECT_FALSE(walked.complete);
  EXPECT_EQ(walked.ended, "quiet");
  // The first silence leads to a move onwards, the second to a fresh start from the first element,
  // and the third ends the walk.
  EXPECT_EQ(service->directions(), (std::vector<std::int64_t>{5, 4, 5}));
  // Three moves wait the full settling time each, so 300 ms is the least the walk can take. An
  // upper bound would depend on the machine's speed.
  EXPECT_GE(took, 3 * kSettle);
}

TEST_F(ElementsWalk, TheEventAfterTheFirstSilentMoveIsNotRead) {
  // Move 1 is met by silence, X answers move 2 and is dropped, then A and B answer moves 3 and 4.
  // With a limit of 2 the result shows that X took no place in the count.
  service->after_move = {{}, {focus(element("X"))}, {focus(element("A", "a"))}, {focus(element("B"))}};
  const Walked walked = walk(2);
  EXPECT_EQ(walked.elements, A + "," + B);
  EXPECT_EQ(walked.ended, "limit");
  EXPECT_FALSE(walked.complete);
  EXPECT_EQ(service->directions(), (std::vector<std::int64_t>{5, 4, 5, 4}));
}

TEST_F(ElementsWalk, OneSilenceAfterAnElementGetsAnotherMoveTwoInARowEndTheWalk) {
  // A focus event without a value counts as silence.
  service->after_move = {{focus(element("A", "a"))}, {testing::empty_focus()}, {focus(element("B"))}, {}, {},
                         {focus(element("C"))}};
  const Walked walked = walk(10);
  EXPECT_EQ(walked.elements, A + "," + B);
  EXPECT_EQ(walked.ended, "quiet");
  EXPECT_EQ(service->directions(), (std::vector<std::int64_t>{5, 4, 4, 4, 4}));
}

TEST_F(ElementsWalk, ALimitOfNoneReadsOne) {
  service->after_move = {{focus(element("A", "a"))}, {focus(element("B"))}};
  // The walk raises a limit of 0 to 1, so A is read and B is not asked for.
  const Walked walked = walk(0);
  EXPECT_EQ(walked.elements, A);
  EXPECT_EQ(walked.ended, "limit");
  EXPECT_FALSE(walked.complete);
}

TEST_F(ElementsWalk, ElementsWithoutAnElementValueNeverComeRound) {
  // The dictionary has a caption but no element value, so there is no identity to compare. The
  // same caption is therefore listed twice, and the walk goes on to A.
  Value caption_only = testing::passthrough(testing::passthrough(Dictionary{{"CaptionTextValue_v1", "Q"}}));
  service->after_move = {{focus(caption_only)}, {focus(caption_only)}, {focus(element("A", "a"))}};
  const Walked walked = walk(3);
  EXPECT_EQ(walked.elements, R"({"caption":"Q"},{"caption":"Q"},)" + A);
  EXPECT_EQ(walked.ended, "limit");
}

TEST_F(ElementsWalk, TheDeadlineEndsAWalkThatKeepsFindingElements) {
  // Replaces the fixture's times for this test. At 30 ms an answer about ten elements fit into 300
  // ms, while all hundred would need 3 s.
  ShortTimes<WalkTimes> shorter(walk_times(), WalkTimes{2'000ms, 300ms, kSettle});
  service->answer_after = 30ms;
  for (int i = 0; i < 100; ++i) service->after_move.push_back({focus(element("E" + std::to_string(i)))});
  // The limit lies above the hundred scripted elements, so it can't be what ends the walk.
  const Walked walked = walk(1000);
  EXPECT_EQ(walked.error, "");
  // Cut in a wait it is silence ("quiet"); between two moves, "deadline".
  EXPECT_TRUE(walked.ended == "quiet" || walked.ended == "deadline") << walked.ended;
  EXPECT_FALSE(walked.complete);
  EXPECT_NE(walked.elements, "");
  // Each element's text has exactly one opening brace, so counting them counts the elements.
  EXPECT_LT(std::count(walked.elements.begin(), walked.elements.end(), '{'), 100) << "ended before the last element";
}

TEST_F(ElementsWalk, ASilenceTheDeadlineCutShortEndsQuiet) {
  // The settling time is longer than the whole walk may take, so the wait after the second move is
  // cut off by the deadline at 400 ms.
  ShortTimes<WalkTimes> shorter(walk_times(), WalkTimes{2'000ms, 400ms, 5'000ms});
  service->after_move = {{focus(element("A", "a"))}};
  const Walked walked = walk(10);
  EXPECT_EQ(walked.elements, A);
  EXPECT_EQ(walked.ended, "quiet");
  EXPECT_FALSE(walked.complete);
  // One move found A and one met silence. The second chance was still unused, but a passed
  // deadline rules it out.
  EXPECT_EQ(service->directions().size(), 2u) << "no move once the deadline has passed";
}

TEST_F(ElementsWalk, TheStopByteEndsTheWalkBetweenMoves) {
  // The stop is raised with the answer to the second move. B's event still ends that wait, and the
  // check before a third move turns the walk into a failure, so A and B are not in the reply.
  service->after_move = {{focus(element("A", "a"))}, {Sent{std::nullopt, {}, false, &stop}, focus(element("B"))}};
  const Walked walked = walk(10);
  EXPECT_EQ(walked.error, std::string(kStopped));
  EXPECT_EQ(service->directions().size(), 2u);
}

// Each stage fails with its own prefix. The walk(5) streamed after a check runs again only when
// that check fails, so its text comes from a second walk.
TEST_F(ElementsWalk, FailuresOfTheServiceSayWhere) {
  EXPECT_EQ(walk(5, false).error, "no accessibility service on this device");
  // The service is looked up in the table before anything is opened, so no connection was tried.
  EXPECT_EQ(ports->connections(kPort), 0);

  // The connection breaks after A was read: the reply is the error alone, without the element.
  service->after_move = {{focus(element("A", "a"))}, {Sent{std::nullopt, {}, true}}};
  EXPECT_TRUE(walk(5).error.starts_with("accessibility: Socket")) << walk(5).error;

  service->refuse_checkin = true;
  EXPECT_TRUE(walk(5).error.starts_with("accessibility check-in: ")) << walk(5).error;

  // Nothing is served on these ports, so connecting itself fails, before the check-in refused
  // above is reached.
  ServedPorts nobody;
  EXPECT_TRUE(walk(5).error.starts_with("accessibility service: Socket")) << walk(5).error;
}

TEST_F(ElementsWalk, TheWalkEndsAnUnwatchedDisplayStreamFirst) {
  Replaced stops(stream_stop());
  int stopped = 0;
  *stops = [&](Operation&, Stream) -> asio::awaitable<void> {
    ++stopped;
    co_return;
  };
  service->after_move = {{focus(element("A", "a"))}};
  Link unwatched = link();
  unwatched.stream.emplace();
  testing::OwnDevice device(std::move(unwatched));
  take(br_device_elements(device, 1));
  EXPECT_EQ(stopped, 1);
  // The walk takes the stream out of the link and leaves a record of the stop there.
  EXPECT_TRUE(device.with_link([](Link& l) { return !l.stream && l.last_stream_stop; }));

  Link watched = link();
  watched.stream.emplace();
  // A watched stream must survive the walk: the count stays at 1 from the first device, and the
  // link still holds its stream.
  watched.watched = true;
  testing::OwnDevice watching(std::move(watched));
  take(br_device_elements(watching, 1));
  EXPECT_EQ(stopped, 1);
  EXPECT_TRUE(watching.with_link([](Link& l) { return l.stream.has_value(); }));
}

// One value and what Element::of should make of it. The identity flag says whether there should be
// one at all, not what it is.
struct ElementCase {
  const char* what;
  Value value;
  std::string json;
  bool identity;
};

// The members are found with or without the wrapping layers. A value that can't be read gives an
// empty caption and not a failure, and an identity appears exactly where the value has an element
// value.
TEST(ElementOf, ReadsCaptionIdentifierAndIdentityThroughTheWrapping) {
  using testing::passthrough;
  const ElementCase cases[] = {
      {"a full element", element("OK", "ok-button"), R"({"caption":"OK","identifier":"ok-button"})", true},
      {"an empty identifier is left out", element("OK", ""), R"({"caption":"OK"})", true},
      {"no caption", passthrough(Dictionary{{"ElementValue_v1", Dictionary{{"X", 1}}}}), R"({"caption":""})", true},
      {"a caption that is no text", Dictionary{{"CaptionTextValue_v1", passthrough(3)}}, R"({"caption":""})", false},
      {"unwrapped members", Dictionary{{"CaptionTextValue_v1", "Plain"}}, R"({"caption":"Plain"})", false},
      {"not a dictionary", Value("text"), R"({"caption":""})", false},
      {"texts are JSON-escaped", element("say \"hi\"\n", "a\\b"),
       R"({"caption":"say \"hi\"\u000a","identifier":"a\\b"})", true},
  };
  for (const ElementCase& c : cases) {
    const Element::Read read = Element::of(c.value);
    EXPECT_EQ(read.element.json(), c.json) << c.what;
    EXPECT_EQ(read.identity.has_value(), c.identity) << c.what;
  }
  // The identity is the element value's: the caption beside it plays no part.
  EXPECT_EQ(Element::of(element("A", "a", "one")).identity, Element::of(element("B", "a", "one")).identity);
  // Caption and identifier agree here and the third argument alone differs, so the identity rests
  // on more than the identifier.
  EXPECT_NE(Element::of(element("A", "a", "one")).identity, Element::of(element("A", "a", "two")).identity);
}

}  // namespace
}  // namespace brindle_device::elements
