// The live screen watch: a reader thread reads while a phone of our own streams x265 packetised by
// FFmpeg over UDP through the tunnel's stack, with losses injected; what it hands out is checked
// with FFmpeg's decoder, and the phone records every RTCP packet the watch sends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "screen/display_stream.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tests/support/brindle/screen_phone.hpp"
#include "tests/support/media/annexb.hpp"
#include "tests/support/media/ffmpeg_hevc.hpp"
#include "tests/support/pelorus/command_output.hpp"
#include "tools/phone/display/rtp_sender_codec.hpp"
#include "watch/nal_inspection.hpp"
#include "watch/watch.hpp"

namespace brindle_device::watch {

using namespace screen;

using namespace frame;

namespace {

using namespace std::chrono_literals;
using brindle_device::testing::MediaSender;
using brindle_device::testing::OwnDevice;
using brindle_device::testing::ScreenPhone;
using pelorus::Bytes;
namespace xpc = pelorus::xpc;

using pelorus::testing::annexb;

TEST(NalInspection, KeyPicturesAndRaslPictures) {
  // HEVC keeps the unit type in bits 1 to 6 of the first byte: 0x26 >> 1 = 19 is an IDR, 0x2A >> 1
  // = 21 a CRA, and 0x10 and 0x12 give 8 and 9, the two RASL types. The header is two bytes long,
  // which is why the lone 0x26 in the table counts as no picture.
  const Bytes vps = {0x40, 0x01, 0x0C}, idr = {0x26, 0x01, 0xAF}, cra = {0x2A, 0x01, 0xAF};
  const Bytes rasl_n = {0x10, 0x01, 0x80}, rasl_r = {0x12, 0x01, 0x80}, trail = {0x02, 0x01, 0x80};
  const Bytes sei = {0x4E, 0x01, 0x05};
  struct Case {
    const char* what;
    Bytes unit;
    bool irap, rasl;
  } cases[] = {
      {"an IDR with its sets", annexb({vps, idr}), true, false},
      {"a CRA", annexb({cra}), true, false},
      {"RASL pictures only, after an SEI", annexb({sei, rasl_n, rasl_r}), false, true},
      {"a RASL picture and a trailing one", annexb({rasl_n, trail}), false, false},
      {"a trailing picture", annexb({trail}), false, false},
      {"no picture", annexb({sei}), false, false},
      {"a one-byte unit", annexb({{0x26}}), false, false},
  };
  // is_rasl holds only when every picture of the unit is RASL: one trailing picture beside it
  // makes the answer false, and so does a unit without pictures.
  for (const Case& c : cases) {
    EXPECT_EQ(has_irap(c.unit), c.irap) << c.what;
    EXPECT_EQ(is_rasl(c.unit), c.rasl) << c.what;
  }
  // Three- and four-byte start codes; a unit ends before the next one's leading zero.
  const Bytes mixed = {0, 0, 1, 0x40, 1, 7, 0, 0, 0, 1, 0x42, 1};
  // The zero at index 6 belongs to the four-byte code, so the first body is indexes 3 to 5 and the
  // second starts at index 10.
  const auto units = nal_unit_bodies(mixed);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x40, 1, 7}));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x42, 1}));
}

TEST(AccessUnits, PiecesBeginAtDelimiters) {
  const Bytes aud = {0x46, 0x01, 0x50}, vps = {0x40, 0x01, 0x0C}, idr = {0x26, 0x01, 0xAF}, trail = {0x02, 0x01, 0x80};
  // 0x46 and 0x47 both give type 35 once shifted right by one, since the lowest bit belongs to the
  // layer id. Comparing the whole byte would miss this delimiter.
  const Bytes layered_aud = {0x47, 0x01, 0x50};  // the layer bit set: still a delimiter
  const Bytes first = annexb({aud, vps, idr}), second = annexb({aud, trail}), third = annexb({layered_aud, trail});
  const auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Two units behind three-byte codes, the first a delimiter: the second code must not start a
  // piece of its own.
  const Bytes three_byte_code = {0, 0, 1, 0x46, 0x01, 0x50, 0, 0, 1, 0x02, 0x01};
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<Bytes> pieces;
  } cases[] = {
      {"each behind its delimiter, the zero before a start code with it",
       joined({first, second, third}),
       {first, second, third}},
      {"the bytes before the first delimiter are a piece", joined({annexb({vps}), second}), {annexb({vps}), second}},
      {"a three-byte start code", joined({three_byte_code, second}), {three_byte_code, second}},
      {"zero bytes alone in front are left out", joined({Bytes{0, 0}, second}), {second}},
      {"zero bytes alone at the end are kept", Bytes{0, 0, 0}, {Bytes{0, 0, 0}}},
      {"no delimiter: one piece", annexb({vps, idr}), {annexb({vps, idr})}},
      {"nothing: one empty piece", Bytes{}, {Bytes{}}},
  };
  // Comparing whole vectors checks the number of pieces, their order and every byte at the cuts.
  for (const Case& c : cases) EXPECT_EQ(access_units(c.stream), c.pieces) << c.what;
}

TEST(AccessUnits, AStreamOfX265SplitsWhereFfmpegSplitsIt) {
  // The process id keeps test programs running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("access-units-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // aud=1 makes x265 write access unit delimiters. Without them access_units would give the whole
  // stream as one piece, as in the case without a delimiter above.
  const auto path = pelorus::testing::make_hevc_clip(dir, 30, 10, "160x128", "aud=1");
  const Bytes stream = pelorus::testing::read_bytes(path);
  const std::string packets = pelorus::testing::command_output(
      "ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 " +
      path.string());
  // Only now, since ffprobe reads the file by its path.
  std::filesystem::remove_all(dir);
  const std::vector<Bytes> pieces = access_units(stream);
  // ffprobe ends its count with a line break, so the expected text is "30" and a newline.
  EXPECT_EQ(std::to_string(pieces.size()) + "\n", packets) << "FFmpeg's parser counts as many access units";
  EXPECT_EQ(pieces.size(), 30u);
  Bytes again;
  for (const Bytes& piece : pieces) {
    // A key picture decodes alone only with its parameter sets in the same piece, so a cut between
    // the sets and the picture would show here.
    if (has_irap(piece)) {
      EXPECT_EQ(pelorus::testing::decode_frames(piece).size(), 1u) << "a key piece decodes alone";
    }
    again.insert(again.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(again, stream) << "nothing lost between the pieces";
}

// The rows sit on both sides of each edge. Silence ends the watch only when video and RTCP have
// both reached 8 s, so (8, 7) and (7, 9) are not enough. A request unanswered for 1400 ms ends it
// when the video has been silent for 1 s, while with 0 s of silence even 5 s without an answer
// does not.
TEST(GivenUp, SilenceOfBothOrAnUnansweredRequest) {
  struct Case {
    std::int64_t video, rtcp;
    std::optional<Clock::duration> unanswered;
    bool gives_up;
  } cases[] = {
      {8, 8, std::nullopt, true}, {8, 7, std::nullopt, false}, {7, 9, std::nullopt, false}, {1, 0, 1400ms, true},
      {1, 0, 1399ms, false},      {0, 0, 5s, false},           {2, 0, std::nullopt, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(given_up(c.video, c.rtcp, c.unanswered), c.gives_up) << c.video << " " << c.rtcp;
}

// One clip in two forms: the datagrams the phone streams, and the value decode_frames gives for
// each picture. Being a set, pictures tells whether a decoded picture belongs to the clip, not its
// order or how often it came.
struct Footage {
  std::vector<Bytes> datagrams;
  std::set<std::uint64_t> pictures;
};

const Footage& footage() {
  // Made on the first call and kept for the whole process, so encoding, decoding and packetising
  // run once for all the tests that stream it.
  static const Footage made = [] {
    Footage f;
    const auto dir = std::filesystem::temp_directory_path() / ("screen-watch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = pelorus::testing::make_hevc_clip(dir, 120, 120, "320x240");
    // Decoded from the file before any loss, so these values are the reference that
    // expect_all_decode looks pictures up in.
    for (std::uint64_t p : pelorus::testing::decode_frames(pelorus::testing::read_bytes(path))) f.pictures.insert(p);
    f.datagrams = pelorus::testing::rtp_packetize(path);
    std::filesystem::remove_all(dir);
    return f;
  }();
  return made;
}

// What the reader saw, and when.
struct Seen {
  // Guards the lists: take adds to them on the reading thread while a test may look at them from
  // its own.
  std::mutex mutex;
  std::vector<Bytes> frames;
  std::vector<Clock::time_point> key_times;
  // What take tells the watch about each frame; false refuses it and leaves the watch wanting a
  // key frame. Tests set it before they start reading.
  bool answer = true;
  // Static so that it fits the C callback type; the Seen object travels through ctx.
  static bool take(void* ctx, const std::uint8_t* bytes, std::size_t length) {
    auto* seen = static_cast<Seen*>(ctx);
    std::lock_guard lock(seen->mutex);
    // Copied, because the frames are looked at long after the callback has returned.
    seen->frames.emplace_back(bytes, bytes + length);
    if (has_irap(seen->frames.back())) seen->key_times.push_back(Clock::now());
    return seen->answer;
  }
};

// A phone that streams the clip, a device attached to it, and the handle of the watch under test.
// A test opens the watch itself, reads with read_until and looks at what seen and the phone
// recorded; TearDown closes whatever handle is still set.
class WatchOnPhone : public ::testing::Test {
 protected:
  explicit WatchOnPhone(MediaSender::Options options = {}, bool rtcp = true)
      : phone(testing::media_clip(footage().datagrams), std::move(options), rtcp) {}

  void SetUp() override {
    // After a skip the test body does not run but TearDown does, with device still empty and watch
    // still null.
    if (!phone.available()) GTEST_SKIP() << "no network namespace for the phone here (" << phone.reason() << ")";
    // shown_display is read anew for each request, so a test can switch displays while a watch is
    // running. The size is that of the clip, and also what the screen operation reports in a later
    // test.
    phone.device_info().on_feature("com.apple.coredevice.feature.getdisplayinfo", [this](const xpc::XPCDictionary&) {
      xpc::XPCDictionary main{
          {"active", xpc::XPCObject(true)},
          {"nativeSize", xpc::XPCObject(xpc::XPCArray{xpc::XPCObject(320.0), xpc::XPCObject(240.0)})},
          {"uniqueId", xpc::XPCObject("main")},
          {"displayId", xpc::XPCObject(std::int64_t{shown_display.load()})}};
      return xpc::XPCObject(xpc::XPCDictionary{{"displays", xpc::XPCObject(xpc::XPCArray{xpc::XPCObject(main)})}});
    });
    // Built only here, after the skip check and once the phone can answer questions about its
    // display.
    device.emplace();
    phone.attach(device->held());
  }
  void TearDown() override {
    // Null after a skip, after a failed open, and in the test that drives Watch directly.
    if (watch) val_watch_close(watch);
  }

  // Reads until `until` says so or `limit` passes; the results of the reads in order.
  template <class Until>
  std::vector<int> read_until(Until until, std::chrono::milliseconds limit) {
    std::vector<int> results;
    // Time and `until` are checked between reads, so the last read may run past the limit. `until`
    // is also asked before the first read, with no results yet, which is why callers test for
    // empty before they look at the last result.
    const Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end && !until(results)) results.push_back(val_watch_read(watch, &seen, &Seen::take));
    return results;
  }

  // Every frame handed out, decoded by FFmpeg as one stream: each is a picture of the clip.
  void expect_all_decode() {
    std::lock_guard lock(seen.mutex);
    // A fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_FALSE(seen.frames.empty());
    EXPECT_TRUE(has_irap(seen.frames.front())) << "the first frame handed out is a key frame";
    // Joined into one stream because later pictures refer to earlier ones and would not decode
    // alone.
    Bytes stream;
    for (const Bytes& f : seen.frames) stream.insert(stream.end(), f.begin(), f.end());
    const std::vector<std::uint64_t> decoded = pelorus::testing::decode_frames(stream);
    // One picture for each frame handed out: a frame the decoder had to drop makes the counts
    // differ.
    EXPECT_EQ(decoded.size(), seen.frames.size());
    for (std::size_t i = 0; i < decoded.size(); ++i)
      EXPECT_EQ(footage().pictures.count(decoded[i]), 1u) << "frame " << i << " is not a picture of the clip";
  }

  // The phone records all the feedback it gets, so the key-frame requests are picked out from the
  // other RTCP packets.
  std::vector<Clock::time_point> fir_times() {
    std::vector<Clock::time_point> times;
    for (const auto& f : phone.sender().feedback())
      if (phone.sender().asks_key(f.bytes)) times.push_back(f.at);
    return times;
  }

  // Declared before device and so destroyed after it: the device never outlives the phone it is
  // attached to.
  ScreenPhone phone;
  // The display the phone's display information names as shown.
  std::atomic<std::int64_t> shown_display{1};
  // Optional because SetUp may skip before there is anything to attach.
  std::optional<OwnDevice> device;
  ValWatch* watch = nullptr;
  Seen seen;
};

// A read that returns 1 handed out exactly one frame, so the ones are the frames.
std::size_t frames_of(const std::vector<int>& results) {
  return static_cast<std::size_t>(std::count(results.begin(), results.end(), 1));
}

// Two datagrams are lost on the way. The watch's pipeline waits for a missing one until 128 later
// ones have come, about two seconds of this clip.
MediaSender::Options lossy() {
  MediaSender::Options options;
  // Numbers 20 and 40 lie closer together than the 128 later datagrams the pipeline waits for, so
  // the second loss comes while the first is still being waited for.
  options.lose = [](std::uint64_t n) { return n == 20 || n == 40; };
  return options;
}

// TEST_F builds its fixture without arguments, so options for the phone need a fixture of their
// own.
class WatchOnLossyPhone : public WatchOnPhone {
 protected:
  WatchOnLossyPhone() : WatchOnPhone(lossy()) {}
};

TEST_F(WatchOnLossyPhone, AReaderThreadGetsAKeyFrameFirstAndOnlyPicturesThatDecode) {
  watch = val_watch_open(*device);
  ASSERT_NE(watch, nullptr);
  std::vector<int> results;
  // Until the loss was seen, a key frame asked for, and pictures came again after it.
  std::size_t before_request = 0;
  std::thread reader([&] {
    results = read_until(
        [&](const std::vector<int>& r) {
          // Follows the frame count until the first request is seen, then stays. With 12 frames by
          // then, reading ends at 42, so at least 30 frames came after the request.
          if (phone.sender().firs() == 0) before_request = frames_of(r);
          return phone.sender().firs() > 0 && frames_of(r) >= before_request + 30;
        },
        5500ms);
  });
  // results is not guarded, so it may be read only once the reader has finished.
  reader.join();
  EXPECT_GE(frames_of(results), 30u);
  EXPECT_EQ(std::count(results.begin(), results.end(), -1), 0);
  expect_all_decode();
  // The losses broke the picture: the phone was asked for key frames, feedback to its own port.
  EXPECT_GE(phone.sender().firs(), 1u);
  for (const auto& f : phone.sender().feedback()) EXPECT_EQ(f.port, ScreenPhone::kRtcpPort);
}

TEST_F(WatchOnPhone, AReaderThatRefusesEveryFrameGetsRequestsSpacedAndNeverSoonAfterAKey) {
  // With every frame refused a key frame is wanted all the time, so only the watch's own spacing
  // holds requests back.
  seen.answer = false;
  watch = val_watch_open(*device);
  ASSERT_NE(watch, nullptr);
  // The condition never holds, so the reader runs for the full 3.5 s, long enough for more than
  // one request.
  std::thread reader([&] { read_until([](const std::vector<int>&) { return false; }, 3500ms); });
  reader.join();
  const std::vector<Clock::time_point> firs = fir_times();
  ASSERT_GE(firs.size(), 2u);
  // 20 ms under the default request_spacing of 700 ms: the times are taken where requests arrive,
  // and two may arrive slightly closer together than they were sent.
  for (std::size_t i = 1; i < firs.size(); ++i) EXPECT_GE(firs[i] - firs[i - 1], 680ms) << "request " << i;
  std::lock_guard lock(seen.mutex);
  for (const Clock::time_point fir : firs)
    for (const Clock::time_point key : seen.key_times)
      if (key < fir) {
        // Compared with every key frame handed out before the request. The bound is a little under
        // the default keyframe_spacing of 1050 ms, since the two times are taken at different
        // ends.
        EXPECT_GE(fir - key, 1s) << "a request soon after a key frame";
      }
  // The phone still sends: the watch never gave up.
  EXPECT_EQ(phone.stops(), 0);
}

TEST_F(WatchOnPhone, SilentVideoWithAnUnansweredRequestEndsTheReadAndStopsTheStream) {
  seen.answer = false;  // the reader asks for a key frame; none comes once the phone is silent
  watch = val_watch_open(*device);
  ASSERT_NE(watch, nullptr);
  // Stops at the first frame, which the reader refuses, so the request is open when the phone
  // falls silent.
  std::vector<int> results = read_until([](const std::vector<int>& r) { return !r.empty() && r.back() == 1; }, 3s);
  ASSERT_EQ(results.back(), 1);
  phone.sender().set_silent(true);
  // 5 s is less than the 8 s silence limit, so the failure has to come from the unanswered
  // request.
  results = read_until([](const std::vector<int>& r) { return !r.empty() && r.back() == -1; }, 5s);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), -1);
  EXPECT_LE(std::count(results.begin(), results.end(), 0), 3) << "0 at most once a second";
  EXPECT_GE(phone.stops(), 1);
  // The watch is still open here: the failing read itself stopped the stream and took it off the
  // link, not a close.
  device->with_link([](Link& link) {
    EXPECT_FALSE(link.stream.has_value());
    EXPECT_TRUE(link.last_stream_stop.has_value());
  });
}

// An RTP datagram of the given payload type, sequence number and payload.
Bytes rtp(std::uint8_t type, std::uint16_t sequence, Bytes payload) {
  return tools::phone::display::rtpPacket({.payloadType = type, .sequence = sequence, .timestamp = 9, .ssrc = 0x0A0B},
                                          payload);
}

TEST_F(WatchOnPhone, TheStreamsAudioGoesToTheReceiverAttachedUntilItTakesNoMore) {
  // Starts lowered, so finding it raised below shows that start did it.
  const KeyWanted key_wanted = std::make_shared<std::atomic<bool>>(false);
  auto started = Watch::start(device->held(), false, key_wanted);
  // The text after << is evaluated only when the check fails, so std::get does not throw when
  // there is a watch.
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Watch>>(started)) << std::get<std::string>(started);
  const std::unique_ptr<Watch> live = std::move(std::get<std::unique_ptr<Watch>>(started));
  EXPECT_TRUE(key_wanted->load()) << "a new watch wants a key frame";

  // Before a receiver is attached the audio is dropped.
  ASSERT_TRUE(phone.send_audio(rtp(101, 1, {0xD0})));
  // Gives the loop passes enough to take the first packet off the socket; left there, 0xD0 would
  // reach the receiver attached next.
  for (int reads = 0; reads < 20; ++reads)
    ASSERT_FALSE(std::holds_alternative<std::string>(live->frame(device->shared())));
  std::mutex mutex;
  std::vector<Bytes> heard;
  live->sound_to([&](Bytes payload) {
    std::lock_guard lock(mutex);
    heard.push_back(std::move(payload));
    // True at sizes 1 and 2, false at 3: the payload with n = 4 is still kept, and those with 5
    // and 6 find no receiver.
    return heard.size() < 3;
  });
  // Only payload type 101 is audio; the fourth payload finds the receiver let go.
  for (std::uint16_t n = 2; n <= 6; ++n) {
    ASSERT_TRUE(phone.send_audio(rtp(101, n, {0xA0, static_cast<std::uint8_t>(n)})));
    if (n == 3) {
      // Sent while the receiver is still attached, so only its payload type keeps 0xEE out of the
      // list.
      ASSERT_TRUE(phone.send_audio(rtp(96, 100, {0xEE})));
    }
    if (n == 4) {
      // Shorter than the 12-byte fixed header of RTP, so there is no payload to hand on and the
      // reads must go on unharmed.
      ASSERT_TRUE(phone.send_audio(Bytes{0x01, 0x02}));
    }
  }
  const auto heard_three = [&] {
    std::lock_guard lock(mutex);
    return heard.size() >= 3;
  };
  for (int reads = 0; reads < 200 && !heard_three(); ++reads)
    ASSERT_FALSE(std::holds_alternative<std::string>(live->frame(device->shared())));
  // More passes, so that the packets with n = 5 and 6 are taken too; stopping at three payloads
  // would not show that they are dropped.
  for (int reads = 0; reads < 20; ++reads) live->frame(device->shared());
  live->close(device->held());
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard, (std::vector<Bytes>{{0xA0, 2}, {0xA0, 3}, {0xA0, 4}}));
}

TEST_F(WatchOnPhone, OneWatchAtATimeAndANullCallbackReadsNothing) {
  watch = val_watch_open(*device);
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(val_watch_open(*device), nullptr);
  EXPECT_EQ(val_watch_read(watch, nullptr, nullptr), -1);
  EXPECT_EQ(val_watch_read(nullptr, nullptr, &Seen::take), -1);
  // The handle is deleted by this call, and the next line replaces the pointer before TearDown
  // could close it again.
  val_watch_close(watch);
  watch = val_watch_open(*device);
  EXPECT_NE(watch, nullptr) << "open again after the close";
  EXPECT_EQ(phone.video_starts(), 1) << "the stream was kept";
}

TEST_F(WatchOnPhone, OtherOperationsGoThroughWhileAReaderReads) {
  watch = val_watch_open(*device);
  ASSERT_NE(watch, nullptr);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) val_watch_read(watch, &seen, &Seen::take);
  });
  // Lets the reader get into its reads, so the operations below really run beside them.
  std::this_thread::sleep_for(200ms);
  const Clock::time_point asked = Clock::now();
  // These checks are EXPECT, not ASSERT: returning before the join would destroy a running
  // std::thread, which ends the process.
  EXPECT_EQ(testing::take(br_device_screen(*device)), R"({"ok":true,"width":320,"height":240})");
  std::size_t length = 0;
  char* err = nullptr;
  // The key-frame operation is refused while a watch has the stream, but it answers at once with
  // its text instead of waiting for the reader.
  EXPECT_EQ(br_device_keyframe(*device, &length, &err), nullptr);
  EXPECT_EQ(testing::take(err), kWatchedLook);
  EXPECT_LT(Clock::now() - asked, 2s);
  // The reader looks at the flag between reads, so the join waits for the current read to return.
  done = true;
  reader.join();
  std::lock_guard lock(seen.mutex);
  EXPECT_FALSE(seen.frames.empty());
}

TEST_F(WatchOnPhone, AnotherDisplayShownEndsTheReadAndStopsTheStream) {
  // Set before the open, so the switch to 3 further down is a change during the watch.
  shown_display = 2;
  watch = val_watch_open(*device);
  ASSERT_NE(watch, nullptr);
  std::vector<int> results = read_until([](const std::vector<int>& r) { return !r.empty() && r.back() == 1; }, 3s);
  ASSERT_EQ(results.back(), 1);
  // No more pictures: the watch asks which display is shown, and it is another one.
  phone.sender().set_silent(true);
  shown_display = 3;
  // Frames are accepted here, so no refusal leaves a request open, and 5 s is short of the silence
  // limit: the failure comes from the changed display.
  results = read_until([](const std::vector<int>& r) { return !r.empty() && r.back() == -1; }, 5s);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), -1);
  EXPECT_GE(phone.stops(), 1);
  device->with_link([](Link& link) {
    EXPECT_FALSE(link.stream.has_value());
    // The answer to the watch's question is stored on the link as well, so the device knows the
    // new display.
    EXPECT_EQ(link.shown_display, 3);
  });
}

class WatchOnPhoneWithoutRtcp : public WatchOnPhone {
 protected:
  WatchOnPhoneWithoutRtcp() : WatchOnPhone({}, false) {}
};

TEST_F(WatchOnPhoneWithoutRtcp, RequestsGoToBothGuessedPortsAndNothingElseIsSent) {
  seen.answer = false;
  watch = val_watch_open(*device);
  ASSERT_NE(watch, nullptr);
  read_until([&](const std::vector<int>&) { return phone.sender().firs() >= 2; }, 3s);
  std::set<std::uint16_t> ports;
  for (const auto& f : phone.sender().feedback()) {
    // The other RTCP packets are left out when the phone names no RTCP port; only key-frame
    // requests go to guessed ones.
    EXPECT_TRUE(phone.sender().asks_key(f.bytes)) << "only key-frame requests: no receiver control, no acknowledgement";
    ports.insert(f.port);
  }
  // Comparing sets fails for a port left out as well as for one too many.
  EXPECT_EQ(ports, (std::set<std::uint16_t>{MediaSender::kVideoPort, MediaSender::kGuessPort}));
}

}  // namespace
}  // namespace brindle_device::watch
