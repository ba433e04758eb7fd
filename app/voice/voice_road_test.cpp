// The whole voice road on Linux: the phone app's audio and pictures over the
// live link into a voice session, its voice through the audio bridge into the
// built virtual microphone, JPEG and HEVC pictures into the viewer, and an
// answer typed in the viewer back to the phone with its receipt.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/bytes.hpp"
#include "live/live_answer.hpp"
#include "phone/video/live_decoder.hpp"
#include "tests/support/voice/voice_call_fixture.hpp"
#include "tests/support/phone/hevc_clips.hpp"

namespace valtric::voice {
namespace {

using testing::VoiceCallTest;

// A JPEG picture made by FFmpeg.
base::Bytes jpegPicture() {
  auto file = phone::testing::made(phone::testing::clipFolder() / "portrait-402x874.jpg",
                                   "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                   "testsrc2=size=402x874 -frames:v 1 -f mjpeg");
  return phone::testing::readFile(file);
}

std::optional<platform::Image> decodeJpeg(const live::Bytes& data) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colours = 0;
  std::optional<platform::Image> out;
  if (tjDecompressHeader3(handle, data.data(), data.size(), &width, &height, &subsampling, &colours) == 0) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
    if (tjDecompress2(handle, data.data(), data.size(), pixels->data(), width, width * 4, height, TJPF_BGRA, 0) == 0) {
      out = platform::Image{width, height, static_cast<std::size_t>(width) * 4,
                            std::shared_ptr<const std::uint8_t>(pixels, pixels->data())};
    }
  }
  tjDestroy(handle);
  return out;
}

using testing::rampBlock;

class VoiceRoad : public VoiceCallTest {
 protected:
  // What the companion does with delivered frames: pictures decoded on the
  // link's queue, then everything handed to the session on the main thread.
  void glue() {
    link.forward = [this](live::LiveKind kind, live::Bytes payload) {
      if (kind == live::LiveKind::status) {
        if (auto id = live::LiveAnswer::acknowledged(payload)) {
          std::lock_guard lock(receiptsMutex);
          receipts.push_back(live::answerIdText(*id));
          receiptArrived.notify_all();
        }
      } else if (kind == live::LiveKind::audio) {
        base::mainLoop().post([this, payload] { call->sound(payload); });
      } else if (kind == live::LiveKind::keyframe || kind == live::LiveKind::video) {
        bool jpeg = payload.size() > 2 && payload[0] == 0xFF && payload[1] == 0xD8;
        auto picture = jpeg ? decodeJpeg(payload) : std::optional(decoder.decode(payload));
        if (picture) {
          base::mainLoop().post([this, picture = *picture, jpeg] {
            if (jpeg) ++call->jpegCount;
            call->picture(picture);
          });
        }
      }
      ++delivered;
    };
  }

  // The phone's 20 ms: one audio block, and a picture every fifth time;
  // time moves on only once the session has them.
  void phoneStep() {
    int expected = delivered + 1;
    phoneSide.control->sendFrame(2, rampBlock(blocks++));
    if (blocks % 5 == 0) {
      const auto& unit = units[pictureIndex % units.size()];
      bool key = pictureIndex % 5 == 0;
      phoneSide.pictures->sendFrame(pictureIndex == 3 ? 0 : (key ? 0 : 1), pictureIndex == 3 ? jpeg : unit);
      ++pictureIndex;
      ++expected;
    }
    while (delivered < expected) std::this_thread::yield();
    settle();
    // The audio server plays at the phone's pace, a little behind it.
    while ((cycles + 1) * 512 + 2400 <= std::int64_t(blocks) * 960) {
      audio.runCycles(1);
      ++cycles;
    }
    pass(0.02);
  }

  phone::video::LiveDecoder decoder;
  std::vector<base::Bytes> units = phone::testing::accessUnits(phone::testing::makeClip({402, 874, 10, 5, ""}));
  base::Bytes jpeg = jpegPicture();
  std::atomic<int> delivered{0};
  int blocks = 0;
  int pictureIndex = 0;
  std::int64_t cycles = 0;
  // Written on the link's thread.
  std::mutex receiptsMutex;
  std::condition_variable receiptArrived;
  std::vector<std::string> receipts;
};

TEST_F(VoiceRoad, VoicePicturesAndAnswersTravelTheWholeRoad) {
  glue();
  audioOn = picturesOn = false;  // the phone's media come over the link
  valtric::testing::LoopbackProbe recorder;
  run();
  for (int i = 0; i < 500 && !call->enabled(); ++i) phoneStep();
  ASSERT_TRUE(call->enabled()) << call->lastState() << " / " << (host->ends.empty() ? "" : host->ends[0]);
  // The agent app records from the microphone from here on.
  ASSERT_EQ(audio.attach(valtric::testing::kMicrophoneUID, recorder), 0);
  for (int i = 0; i < 50; ++i) phoneStep();
  audio.detach(valtric::testing::kMicrophoneUID, recorder);

  EXPECT_GE(call->window().frames(), 10);
  EXPECT_EQ(call->jpegCount, 1);
  // The phone's samples come out of the microphone's input unchanged, block after block.
  auto recorded = recorder.recorded();
  auto value = [](std::int64_t k) { return float(1000 + k % 20000) / 32768.0f; };
  auto at = std::find_if(recorded.begin(), recorded.end(), [](float v) { return v != 0.0f; });
  ASSERT_NE(at, recorded.end()) << "no voice reached the microphone";
  std::int64_t k = std::llround(*at * 32768.0f) - 1000;
  std::size_t matched = 0;
  for (auto it = at; it != recorded.end() && *it == value(k); ++it, ++k) ++matched;
  EXPECT_GE(matched, 960u * 40) << "samples out of order or lost";
  EXPECT_EQ(at + static_cast<std::ptrdiff_t>(matched), recorded.end()) << "a gap in the voice";

  call->window().ui().setCanReply(true);
  const std::string id = "5B3C8F0E-1D2A-4B6C-9E7F-0123456789AB";
  call->window().onAnswer("It is 4.", id);
  auto answer = phoneSide.control->readMessage();
  while (answer && answer->kind != 6) answer = phoneSide.control->readMessage();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text(), id + "It is 4.");
  phoneSide.control->sendText(3, "received:" + id);
  std::unique_lock lock(receiptsMutex);
  ASSERT_TRUE(receiptArrived.wait_for(lock, std::chrono::seconds(5), [&] { return !receipts.empty(); }));
  EXPECT_EQ(receipts, std::vector<std::string>{id});
}

}  // namespace
}  // namespace valtric::voice
