// The screen family against a phone of our own (kernel TCP/IP in a namespace behind the tunnel):
// screen size and orientation, key-frame looks on a display stream that replays x265 made by
// FFmpeg, checked with FFmpeg's decoder, feedback to the ports the phone names, the cool-down, and
// screenshots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "screen/display_stream.hpp"
#include "frame/lifetime.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "screen/screen_info.hpp"
#include "services/display_stream/rtp.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tests/support/brindle/screen_phone.hpp"
#include "tests/support/media/ffmpeg_hevc.hpp"

namespace brindle_device::screen {

using namespace frame;

namespace {

using namespace std::chrono_literals;
using testing::MediaClip;
using testing::MediaSender;
using testing::OwnDevice;
using testing::ScreenPhone;
using testing::take;
namespace xpc = pelorus::xpc;

// A clip made once per test program: its datagrams and FFmpeg's pictures of it.
struct Footage {
  // The packets as the phone's sender replays them; the fixture builds its clip from these.
  std::vector<pelorus::Bytes> datagrams;
  // FFmpeg's decoded pictures of the whole clip, one number for each, so pictures can be compared
  // without keeping their pixels.
  std::vector<std::uint64_t> pictures;
  // The numbers from `pictures` that belong to key frames; a look must decode to a member of this
  // set.
  std::set<std::uint64_t> key_pictures;
};

// The static local is filled on the first call and shared from then on, so the slow encoding and
// decoding happen once however many tests run. The reference stays good until the program ends.
const Footage& footage() {
  static const Footage made = [] {
    Footage f;
    // The process id keeps test programs running side by side from writing to, or removing, each
    // other's clip.
    const auto dir = std::filesystem::temp_directory_path() / ("screen-stream-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = pelorus::testing::make_hevc_clip(dir, 60, 20, "320x240");
    std::ifstream in(path, std::ios::binary);
    const pelorus::Bytes raw(std::istreambuf_iterator<char>(in), {});
    f.pictures = pelorus::testing::decode_frames(raw);
    f.datagrams = pelorus::testing::rtp_packetize(path);
    const MediaClip clip = testing::media_clip(f.datagrams);
    // Pairs the i-th key mark with the i-th decoded picture, so both lists must be in the same
    // order. The second bound stops the loop from reading past `pictures` if FFmpeg gave fewer
    // pictures than the clip has marks.
    for (std::size_t i = 0; i < clip.key.size() && i < f.pictures.size(); ++i)
      if (clip.key[i]) f.key_pictures.insert(f.pictures[i]);
    // Comes last because rtp_packetize reads the clip by its path; after that everything the tests
    // need is in memory.
    std::filesystem::remove_all(dir);
    return f;
  }();
  return made;
}

// One entry of the phone's "displays" list, with the keys that shown_display, screen_size,
// unique_id and kept_shown read.
xpc::XPCObject display(bool external, bool active, bool primary, xpc::XPCArray size, std::string id,
                       std::int64_t display_id) {
  return xpc::XPCDictionary{
      {"external", xpc::XPCObject(external)},      {"active", xpc::XPCObject(active)},
      {"primary", xpc::XPCObject(primary)},        {"nativeSize", xpc::XPCObject(std::move(size))},
      {"uniqueId", xpc::XPCObject(std::move(id))}, {"displayId", xpc::XPCObject(display_id)}};
}

// Both sides go out as reals, so these tests take the as_real branch of side().
xpc::XPCArray size_of(double w, double h) { return {xpc::XPCObject(w), xpc::XPCObject(h)}; }

// A later look: a few frames later, as a person would look again.
void a_moment() { std::this_thread::sleep_for(100ms); }

// The stream's limits, put back when the test ends.
class StreamLimitsKept {
 public:
  // stream_limits() hands out a reference to settings shared by the whole program. The copy is
  // taken before a test shortens a limit, and the destructor writes it back even when an assertion
  // ends the test early.
  StreamLimitsKept() : saved_(stream_limits()) {}
  ~StreamLimitsKept() { stream_limits() = saved_; }

 private:
  StreamLimits saved_;
};

// Puts a played phone behind a device opened on first use. Members are destroyed in reverse order:
// the device goes before the phone it talks to, and the stream limits are restored last, when
// neither is left.
class ScreenOnPhone : public ::testing::Test {
 protected:
  // `rtcp` has to come in as a constructor argument because the phone is built here, before a
  // derived class's own constructor body runs.
  explicit ScreenOnPhone(bool rtcp = true) : phone(testing::media_clip(footage().datagrams), {}, rtcp) {}

  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests needn't ask again whether the
    // namespace exists.
    if (!phone.available()) GTEST_SKIP() << "no network namespace for the phone here (" << phone.reason() << ")";
    answer_displays({display(false, true, true, size_of(1179, 2556), "main-display", 1)});
  }

  void answer_displays(xpc::XPCArray displays) {
    // The handler holds its own copy of the list, since it answers requests long after this call
    // has returned.
    phone.device_info().on_feature("com.apple.coredevice.feature.getdisplayinfo",
                                   [displays](const xpc::XPCDictionary&) {
                                     return xpc::XPCObject(xpc::XPCDictionary{{"displays", xpc::XPCObject(displays)}});
                                   });
  }

  // Attaching waits for the first call, so a derived fixture or a test can still change
  // `springboard` or the phone's answers beforehand. Later calls give the same device, and with it
  // the same Link and stream.
  OwnDevice& device() {
    if (!device_) {
      device_.emplace();
      phone.attach(device_->held(), springboard);
    }
    return *device_;
  }

  // A picture export of the C interface: the key frame, the screenshot.
  using PictureExport = std::uint8_t* (*)(BRDevice*, size_t*, char**);

  // What `picture` gives, or its failure text.
  std::variant<pelorus::Bytes, std::string> look(PictureExport picture = br_device_keyframe) {
    std::size_t length = 0;
    char* err = nullptr;
    std::uint8_t* bytes = picture(device(), &length, &err);
    if (!bytes) return take(err);
    // Copies the bytes out before br_bytes_free, which needs the same length that the export
    // reported.
    pelorus::Bytes out(bytes, bytes + length);
    br_bytes_free(bytes, length);
    return out;
  }

  // An ASSERT here leaves this helper but not the test that called it, so the test's later checks
  // still run. The failure text is read from the variant only when the first assertion fails,
  // which is when it holds a string.
  static void expect_decodable_key(const std::variant<pelorus::Bytes, std::string>& looked) {
    ASSERT_TRUE(std::holds_alternative<pelorus::Bytes>(looked)) << std::get<std::string>(looked);
    // The bytes are decoded on their own, with nothing from the stream before them, so this works
    // only if the parameter sets are in front of the key frame. Decoding to exactly one picture
    // also shows that no following frame was taken along.
    const std::vector<std::uint64_t> decoded = pelorus::testing::decode_frames(std::get<pelorus::Bytes>(looked));
    ASSERT_EQ(decoded.size(), 1u) << "one picture, decoded by FFmpeg";
    EXPECT_EQ(footage().key_pictures.count(decoded[0]), 1u) << "a key picture of the clip";
  }

  StreamLimitsKept kept;
  // Read once, when device() attaches the phone; changing it after that has no effect.
  bool springboard = true;
  ScreenPhone phone;
  std::optional<OwnDevice> device_;
};

// The key frame of a first look comes with the start itself, which is why the Link counts one
// start but no answered request.
TEST_F(ScreenOnPhone, TheFirstLookStartsTheStreamAndItsKeyFrameDecodes) {
  const auto looked = look();
  expect_decodable_key(looked);
  EXPECT_EQ(phone.video_starts(), 1);
  device().with_link([](Link& link) {
    EXPECT_TRUE(link.stream.has_value()) << "the stream stays for the next look";
    EXPECT_EQ(link.starts, 1u);
    EXPECT_EQ(link.keyframes_answered, 0u);
    EXPECT_EQ(link.shown_display_name, "main-display");
  });
  // The video start names the Mac's end of the tunnel and the shown display.
  const auto start = phone.last_video_start();
  ASSERT_TRUE(start);
  EXPECT_EQ(*start->find("receiverIP")->get<std::string>(), ScreenPhone::kHostAddress);
  EXPECT_EQ(*start->find("senderIP")->get<std::string>(), ScreenPhone::kPhoneAddress);
  EXPECT_EQ(*start->find("senderPort")->get<std::uint64_t>(), 50001u);
}

// Between the two looks the stream stays up, so the second has to ask for its key frame: one
// request, one answer, and still one video start. The request must go to the feedback port the
// phone named and not to a guessed one.
TEST_F(ScreenOnPhone, ASecondLookReusesTheStreamAndAsksThePhonesFeedbackPort) {
  expect_decodable_key(look());
  a_moment();
  expect_decodable_key(look());
  EXPECT_EQ(phone.video_starts(), 1);
  device().with_link([](Link& link) {
    EXPECT_EQ(link.keyframes_asked, 1u);
    EXPECT_EQ(link.keyframes_answered, 1u);
    EXPECT_EQ(link.stream->feedback_port, ScreenPhone::kRtcpPort);
  });
  const auto feedback = phone.sender().feedback();
  ASSERT_EQ(phone.sender().firs(), 1u);
  for (const auto& f : feedback) {
    // The sender keeps all feedback it receives; packets that don't ask for a key frame are passed
    // over.
    if (!phone.sender().asks_key(f.bytes)) continue;
    EXPECT_EQ(f.port, ScreenPhone::kRtcpPort);
    // Receiver report first; the FIR's entry (media SSRC, sequence number 1, three zero bytes) last.
    EXPECT_EQ(f.bytes[1], 201);
    ASSERT_GE(f.bytes.size(), 8u);
    EXPECT_EQ(pelorus::Bytes(f.bytes.end() - 4, f.bytes.end()), (pelorus::Bytes{1, 0, 0, 0}));
  }
}

// A look at once after another, before the phone's next picture: the stream that has just given
// a key frame is alive, so it is asked for another one instead of being started again.
TEST_F(ScreenOnPhone, ALookRightAfterALookReusesTheStream) {
  expect_decodable_key(look());
  expect_decodable_key(look());
  EXPECT_EQ(phone.video_starts(), 1);
  device().with_link([](Link& link) {
    EXPECT_EQ(link.starts, 1u);
    EXPECT_EQ(link.keyframes_asked, 1u);
    EXPECT_EQ(link.keyframes_answered, 1u);
  });
}

// Two looks in a row: the first fails and must stop its stream, the second must wait before
// starting a new one. The stop time comes from the Link and the start time from the phone, and the
// gap between them has to reach the 300 ms of `cool_down`.
TEST_F(ScreenOnPhone, ALookOnAStreamThatSentNoKeyFrameFailsAndTheNextStartWaitsOutTheCoolDown) {
  // Shortened from 6 s so that the expected failure comes quickly.
  stream_limits().first_keyframe = 400ms;
  phone.sender().set_silent(true);
  EXPECT_EQ(std::get<std::string>(look()), "the stream started but sent no key frame");
  const Clock::time_point stopped = device().with_link([](Link& link) {
    EXPECT_FALSE(link.stream.has_value());
    return link.last_stream_stop.value_or(Clock::time_point{});
  });
  EXPECT_EQ(phone.stops(), 1);
  phone.sender().set_silent(false);
  expect_decodable_key(look());
  EXPECT_EQ(phone.video_starts(), 2);
  EXPECT_GE(phone.last_video_start_at() - stopped, 300ms);
}

// Audio starts before video, so a refused video leaves half a stream behind. The single stop shows
// that this half is ended, and the recorded stop time makes the next start observe the cool-down.
TEST_F(ScreenOnPhone, APhoneThatRefusesTheVideoGivesItsErrorAndKeepsNoStream) {
  phone.refuse_video("no screen for you");
  const auto looked = look();
  ASSERT_TRUE(std::holds_alternative<std::string>(looked));
  const std::string& text = std::get<std::string>(looked);
  EXPECT_TRUE(text.starts_with("video start: ")) << text;
  EXPECT_TRUE(refused_stream(text));
  EXPECT_EQ(phone.stops(), 1) << "the started audio is stopped again";
  device().with_link([](Link& link) {
    EXPECT_FALSE(link.stream.has_value());
    EXPECT_TRUE(link.last_stream_stop.has_value());
  });
}

// A look while watched would compete with the watcher for the same stream's packets, so it is
// turned away before anything is sent to the phone.
TEST_F(ScreenOnPhone, ALookWhileWatchedFailsAtOnceAndTouchesNothing) {
  device().with_link([](Link& link) { link.watched = true; });
  EXPECT_EQ(std::get<std::string>(look()), kWatchedLook);
  EXPECT_EQ(phone.video_starts(), 0);
}

TEST_F(ScreenOnPhone, ScreenSizeAndOrientationComeFromThePhone) {
  EXPECT_EQ(take(br_device_screen(device())), R"({"ok":true,"width":1179,"height":2556})");
  struct Case {
    std::int64_t reported;
    std::uint8_t way;
  } cases[] = {{1, 1}, {3, 3}, {4, 4}, {5, 0}, {-1, 0}};
  for (const Case& c : cases) {
    phone.set_orientation(c.reported);
    EXPECT_EQ(br_device_way(device()), c.way) << c.reported;
  }
}

// Without "displays" there is no shown display and so no size; the caller gets an error, not a
// size of 0 by 0.
TEST_F(ScreenOnPhone, AnAnswerWithoutDisplaysHasNoSize) {
  phone.device_info().on_feature("com.apple.coredevice.feature.getdisplayinfo",
                                 [](const xpc::XPCDictionary&) { return xpc::XPCObject(xpc::XPCDictionary{}); });
  EXPECT_EQ(take(br_device_screen(device())), R"({"ok":false,"error":"displays: no size in the answer"})");
}

TEST_F(ScreenOnPhone, ScreenshotsAskForTheShownDisplayAndLeaveTheStreamAlone) {
  // The PNG signature and three more bytes: no real picture, which is enough because the export
  // must hand the bytes on unchanged.
  const pelorus::Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3};
  phone.capture().on_feature("com.apple.coredevice.feature.capturescreenshot", [png](const xpc::XPCDictionary&) {
    return xpc::XPCObject(xpc::XPCDictionary{{"image", xpc::XPCObject(xpc::XPCData{png})}});
  });
  // Watching blocks looks but not screenshots, which don't use the stream; the zero video starts
  // below confirm it.
  device().with_link([](Link& link) { link.watched = true; });
  const auto shot = look(br_device_screenshot);
  ASSERT_TRUE(std::holds_alternative<pelorus::Bytes>(shot)) << std::get<std::string>(shot);
  EXPECT_EQ(std::get<pelorus::Bytes>(shot), png);
  EXPECT_EQ(phone.video_starts(), 0);
  ASSERT_EQ(phone.capture().requests().size(), 1u);
  const xpc::XPCDictionary request = phone.capture().requests().front();
  EXPECT_NE(request.find("CoreDevice.input"), nullptr);
}

TEST_F(ScreenOnPhone, APhonesRefusalReachesTheCallerAsItsSentence) {
  // The three forms a phone's error takes: a description, a debug description alone, and an
  // archived error object as data.
  const xpc::XPCObject described(
      xpc::XPCDictionary{{"NSLocalizedDescription", xpc::XPCObject(R"(The display "main" is asleep.)")}});
  const xpc::XPCObject debugged(xpc::XPCDictionary{{"NSDebugDescription", xpc::XPCObject("video is off for now")}});
  const pelorus::Bytes archived = pelorus::keyed_archive::archive(
      pelorus::plist::Dictionary{{"NSCode", 3}, {"NSLocalizedDescription", "Capturing the screen isn't allowed now."}});
  phone.device_info().on_feature_error("com.apple.coredevice.feature.getdisplayinfo", described);
  phone.refuse_video(debugged);
  phone.capture().on_feature_error("com.apple.coredevice.feature.capturescreenshot",
                                   xpc::XPCObject(xpc::XPCData{archived}));

  // This export answers in JSON, so the quotes around "main" arrive escaped. The other two give
  // plain text through `err`. The prefix tells which step the phone refused.
  EXPECT_EQ(take(br_device_screen(device())), R"({"ok":false,"error":"displays: The display \"main\" is asleep."})");
  // The display question is still being refused here, yet the look gets as far as the video start:
  // not knowing the shown display doesn't end a look.
  const auto looked = look();
  ASSERT_TRUE(std::holds_alternative<std::string>(looked));
  EXPECT_EQ(std::get<std::string>(looked), "video start: video is off for now");
  const auto shot = look(br_device_screenshot);
  ASSERT_TRUE(std::holds_alternative<std::string>(shot));
  EXPECT_EQ(std::get<std::string>(shot), "screenshot: Capturing the screen isn't allowed now.");
}

// Runs a stream operation on the device's runtime under its lock; its failure text, or "".
template <class F>
std::string run_locked(OwnDevice& device, F operation) {
  // The lock is held for the whole operation, as drive_locked expects of its caller.
  auto lock = device.held().lock();
  // A coroutine lambda reaches its captures through the closure, so `body` is a named local that
  // outlives the drive. Only OperationFailure becomes text; another exception would fail the test.
  auto body = [&](Operation& op) -> asio::awaitable<void> { co_await operation(op); };
  try {
    drive_locked(device.held(), body);
  } catch (const OperationFailure& e) {
    return e.text();
  }
  return "";
}

// Gives stream_for_input, which takes a Link, the signature run_locked calls.
asio::awaitable<void> input_check(Operation& op) { co_await stream_for_input(op.link); }

// Follows one stream through its states: started, found alive and kept, silent and replaced,
// watched and left alone, then ended. The phone's counts of starts and stops show what each step
// did.
TEST_F(ScreenOnPhone, AnInputCheckStartsAStreamKeepsALiveOneAndLeavesAWatchedOneAlone) {
  EXPECT_EQ(run_locked(device(), input_check), "");
  EXPECT_EQ(phone.video_starts(), 1);
  a_moment();
  EXPECT_EQ(run_locked(device(), input_check), "") << "alive: kept";
  EXPECT_EQ(phone.video_starts(), 1);
  // A silent stream is replaced (what came before the silence is drained first, by this check or
  // by the one before it).
  phone.sender().set_silent(true);
  a_moment();
  EXPECT_EQ(run_locked(device(), input_check), "");
  a_moment();
  // Packets from before the silence may make the previous check find the stream alive, so only
  // after this second check is a replacement certain. If both checks replaced it, there are 3
  // starts and 2 stops, hence the "at least 2" and the comparison with `starts - 1`.
  EXPECT_EQ(run_locked(device(), input_check), "");
  const int starts = phone.video_starts(), stops = phone.stops();
  EXPECT_GE(starts, 2);
  EXPECT_EQ(stops, starts - 1) << "each replaced stream was stopped first";
  // Watched: nothing is checked, stream_ended leaves it.
  device().with_link([](Link& link) { link.watched = true; });
  EXPECT_EQ(run_locked(device(), input_check), "");
  // stream_ended is overloaded, and the cast picks the form taking an Operation; the template
  // couldn't deduce its type from the bare name.
  EXPECT_EQ(run_locked(device(), static_cast<asio::awaitable<void> (*)(Operation&)>(stream_ended)), "");
  EXPECT_EQ(phone.video_starts(), starts);
  EXPECT_EQ(phone.stops(), stops);
  device().with_link([](Link& link) {
    EXPECT_TRUE(link.stream.has_value());
    // With the mark gone, the same call that did nothing above now stops the stream.
    link.watched = false;
  });
  EXPECT_EQ(run_locked(device(), static_cast<asio::awaitable<void> (*)(Operation&)>(stream_ended)), "");
  EXPECT_EQ(phone.stops(), stops + 1);
  device().with_link([](Link& link) { EXPECT_FALSE(link.stream.has_value()); });
}

TEST_F(ScreenOnPhone, AfterTheReaperTheNextLookStartsAFreshStream) {
  phone.sender().set_silent(false);
  expect_decodable_key(look());
  // The reaper is told that 6 s have passed, so the idle stream is due without the test waiting.
  reap_round(device().held(), Clock::now() + 6s);
  EXPECT_EQ(phone.stops(), 1);
  device().with_link([](Link& link) { EXPECT_FALSE(link.stream.has_value()); });
  expect_decodable_key(look());
  EXPECT_EQ(phone.video_starts(), 2);
}

// An input check tries the start a second time before giving up, and the phone counts refused
// starts too. Silence isn't a refusal: "no answer" after the same "video start: " prefix must give
// false, so the prefix alone doesn't decide.
TEST_F(ScreenOnPhone, AnInputCheckOnAPhoneThatRefusesTheVideoIsARefusal) {
  phone.refuse_video("busy");
  const std::string text = run_locked(device(), input_check);
  EXPECT_TRUE(text.starts_with("video start: ")) << text;
  EXPECT_TRUE(refused_stream(text));
  EXPECT_EQ(phone.video_starts(), 2) << "started twice";
  EXPECT_FALSE(refused_stream("video start: no answer"));
  EXPECT_FALSE(refused_stream("display service: no answer"));
}

class ScreenOnPhoneWithoutSpringBoard : public ScreenOnPhone {
 protected:
  // Runs after the base constructor but before the first device() call, which is in time for the
  // attach to see it.
  ScreenOnPhoneWithoutSpringBoard() { springboard = false; }
};

// The service list has no SpringBoard entry, so orientation() returns 0 without connecting.
TEST_F(ScreenOnPhoneWithoutSpringBoard, TheOrientationIsZero) { EXPECT_EQ(br_device_way(device()), 0); }

class ScreenOnPhoneWithoutRtcp : public ScreenOnPhone {
 protected:
  ScreenOnPhoneWithoutRtcp() : ScreenOnPhone(false) {}
};

// When the phone names no feedback port, a request goes to both candidates, since either may be
// the one it listens on. The set drops repeats, so the test doesn't depend on how often a request
// was sent.
TEST_F(ScreenOnPhoneWithoutRtcp, KeyFrameRequestsGoToBothGuessedPorts) {
  // The wait for a named port runs out in full here, so it is cut from 1.5 s.
  stream_limits().feedback_wait = 200ms;
  expect_decodable_key(look());
  a_moment();
  expect_decodable_key(look());
  std::set<std::uint16_t> ports;
  for (const auto& f : phone.sender().feedback())
    if (phone.sender().asks_key(f.bytes)) ports.insert(f.port);
  EXPECT_EQ(ports, (std::set<std::uint16_t>{MediaSender::kVideoPort, MediaSender::kGuessPort}));
}

}  // namespace
}  // namespace brindle_device::screen
