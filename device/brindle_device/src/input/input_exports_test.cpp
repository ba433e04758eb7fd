// The input exports: their argument checks byte for byte, and the input frame's replies.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "input/input_operations.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tests/support/pelorus/python.hpp"

namespace brindle_device::input {

using namespace frame;

namespace {

using testing::OwnDevice;
using testing::Replaced;
using testing::take;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The success reply with its time set to 0. In the table below it also marks the cases that must
// reach a delivery.
const std::string kDone = R"({"ok":true,"ms":0,"reconnected":false})";

// Puts the text in without JSON escaping, so it suits messages that have no quotes or control
// characters. The failed-delivery test writes its escaped reply out by hand.
std::string invalid_text(const std::string& text) { return R"({"ok":false,"invalid":true,"error":")" + text + "\"}"; }

// A device whose deliveries are recorded and succeed at once.
class InputFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // `pasted` is overwritten at each delivery, so a test must read it before it sends another
    // input.
    input->deliver = [this](Operation&, const Input& given) -> asio::awaitable<void> {
      delivered.push_back(given.kind);
      pasted = given.text;
      co_return;
    };
    input->pinch = [this](Operation&, const Pinch& given) -> asio::awaitable<void> {
      pinched.push_back(given);
      co_return;
    };
  }

  OwnDevice device;
  // The exports look up input_operations() at each call, so the functions SetUp stores through
  // this member are the ones they run. `type` is left as it was, and plain typing goes through the
  // library's keyboard mapping unless a test replaces it.
  Replaced<InputOperations> input{input_operations()};
  std::vector<Input::Kind> delivered;
  std::vector<Pinch> pinched;
  std::string pasted;
};

// Runs each case twice, with a device and with a null handle. Limits are tried on both sides (49
// and 50 ms, 5000 and 5001 ms), and cases with several wrong arguments pin which one is reported:
// a pinch of scale 9 and turn 999 must name the scale.
TEST_F(InputFrame, ChecksEachArgumentBeforeTheDeviceIsTouched) {
  const std::string outside = invalid_text("x and y must be within 0...1");
  const std::string duration = invalid_text("duration must be 50...5000 ms");
  const std::string scale = invalid_text("scale must be 0.25...4");
  const std::string turn = invalid_text("the turn (degrees, or --rotate) must be -180...180");
  const std::string bad_text = invalid_text("bad text");
  const std::string no_button =
      invalid_text("no such button; one of: appswitcher, spotlight, home, lock, volume-up, volume-down");
  struct Case {
    const char* name;
    std::function<char*(BRDevice*)> call;
    std::string reply;  // kDone: accepted and delivered
  } cases[] = {
      {"tap inside", [](BRDevice* d) { return br_device_tap(d, 0, 1); }, kDone},
      {"tap x 2", [](BRDevice* d) { return br_device_tap(d, 2.0, 0.5); }, outside},
      {"tap y below 0", [](BRDevice* d) { return br_device_tap(d, 0.5, -0.01); }, outside},
      {"tap NaN", [](BRDevice* d) { return br_device_tap(d, kNaN, 0.5); }, outside},
      {"swipe 49 ms", [](BRDevice* d) { return br_device_swipe(d, 49, 0, 0, 1, 1); }, duration},
      {"swipe 50 ms", [](BRDevice* d) { return br_device_swipe(d, 50, 0, 0, 1, 1); }, kDone},
      {"swipe 5000 ms", [](BRDevice* d) { return br_device_swipe(d, 5000, 0, 0, 1, 1); }, kDone},
      {"swipe 5001 ms", [](BRDevice* d) { return br_device_swipe(d, 5001, 0, 0, 1, 1); }, duration},
      {"swipe end NaN, coordinates first", [](BRDevice* d) { return br_device_swipe(d, 1, 0, 0, 1, kNaN); }, outside},
      {"pinch scale 4, turn -180", [](BRDevice* d) { return br_device_pinch(d, 300, 0.5, 0.5, 4, -180); }, kDone},
      {"pinch scale 0.25, turn 180", [](BRDevice* d) { return br_device_pinch(d, 50, 0, 1, 0.25, 180); }, kDone},
      {"pinch scale 4.01", [](BRDevice* d) { return br_device_pinch(d, 300, 0.5, 0.5, 4.01, 0); }, scale},
      {"pinch scale NaN", [](BRDevice* d) { return br_device_pinch(d, 300, 0.5, 0.5, kNaN, 0); }, scale},
      {"pinch turn 181", [](BRDevice* d) { return br_device_pinch(d, 300, 0.5, 0.5, 1, 181); }, turn},
      {"pinch scale before turn", [](BRDevice* d) { return br_device_pinch(d, 300, 0.5, 0.5, 9, 999); }, scale},
      {"pinch ms last", [](BRDevice* d) { return br_device_pinch(d, 10, 0.5, 0.5, 1, 0); }, duration},
      {"pinch centre first", [](BRDevice* d) { return br_device_pinch(d, 10, 3, 0.5, 9, 999); }, outside},
      {"type null", [](BRDevice* d) { return br_device_type(d, nullptr); }, bad_text},
      {"type not UTF-8", [](BRDevice* d) { return br_device_type(d, "\xc3\x28"); }, bad_text},
      {"type", [](BRDevice* d) { return br_device_type(d, "hello"); }, kDone},
      {"paste null", [](BRDevice* d) { return br_device_paste(d, nullptr); }, bad_text},
      {"paste surrogate", [](BRDevice* d) { return br_device_paste(d, "\xed\xa0\x80"); }, bad_text},
      {"home", [](BRDevice* d) { return br_device_button(d, "home"); }, kDone},
      {"Home", [](BRDevice* d) { return br_device_button(d, "Home"); }, no_button},
      {"no button name", [](BRDevice* d) { return br_device_button(d, nullptr); }, no_button},
      {"button not UTF-8", [](BRDevice* d) { return br_device_button(d, "\xff"); }, no_button},
      {"volume-down", [](BRDevice* d) { return br_device_button(d, "volume-down"); }, kDone},
      {"appswitcher", [](BRDevice* d) { return br_device_button(d, "appswitcher"); }, kDone},
  };
  for (const Case& c : cases) {
    // One fixture serves the whole table and its records pile up, so each case is judged by how
    // much they grow.
    const std::size_t before = delivered.size() + pinched.size();
    // A success reply such as {"ok":true,"ms":3,"reconnected":false} is rewritten below to have 0
    // milliseconds, so it can be compared with kDone as a whole.
    std::string reply = take(c.call(device));
    // The milliseconds vary; the rest is exact.
    if (c.reply == kDone && reply.starts_with(R"({"ok":true,"ms":)"))
      reply = R"({"ok":true,"ms":0,)" + reply.substr(reply.find("\"reconnected\""));
    EXPECT_EQ(reply, c.reply) << c.name;
    // An accepted case must deliver exactly once, and a refused one must not reach either delivery
    // function.
    EXPECT_EQ(delivered.size() + pinched.size() - before, c.reply == kDone ? 1u : 0u) << c.name;
    // A null handle answers null, whatever the arguments.
    EXPECT_EQ(take(c.call(nullptr)), "<null>") << c.name;
  }
}

// The expected list follows the order of the calls. Paste has to be the last of them because
// `pasted` keeps just the newest text. The kind doesn't tell one button from another, so lock and
// volume-up both appear as Button.
TEST_F(InputFrame, EachExportAsksForItsKindOfInput) {
  for (const char* button : {"appswitcher", "spotlight", "lock", "volume-up"}) take(br_device_button(device, button));
  take(br_device_tap(device, 0.5, 0.5));
  take(br_device_type(device, "x"));
  take(br_device_paste(device, "pasted text, any length"));
  using K = Input::Kind;
  EXPECT_EQ(delivered,
            (std::vector<K>{K::AppSwitcher, K::Spotlight, K::Button, K::Button, K::Touches, K::Keys, K::Paste}));
  EXPECT_EQ(pasted, "pasted text, any length");
  // The five values all differ, so two arguments passed on in the wrong order would show.
  take(br_device_pinch(device, 700, 0.25, 0.75, 2, -30));
  ASSERT_EQ(pinched.size(), 1u);
  EXPECT_EQ(pinched[0].ms, 700u);
  EXPECT_EQ(pinched[0].center_x, 0.25);
  EXPECT_EQ(pinched[0].center_y, 0.75);
  EXPECT_EQ(pinched[0].scale, 2);
  EXPECT_EQ(pinched[0].degrees, -30);
}

TEST_F(InputFrame, TypingCountsUnicodeScalarValuesAsPythonDoes) {
  // Python's len() of a str counts scalar values; the limit is 2000 of them whatever their bytes.
  // The keyboard mapping (which refuses most of these characters) is not what is tested here.
  input->type = [](std::string_view) { return Input{Input::Kind::Keys, {}, {}, nullptr}; };
  // The texts sit on both sides of the limit and use characters of one to four bytes: 1999 emoji
  // and an 'a' are 7997 bytes but 2000 characters. Each text is written as one line and its length
  // as the next, which works because none of them contains a newline. The flush keeps that order,
  // since the texts go straight to the byte buffer while the lengths pass through the text layer
  // above it.
  const std::string program = R"(
import sys
for text in ['a' * 2000, 'é' * 2000, '😀' * 1999 + 'a', 'a' * 2001, '✓' * 2001, '😀' * 2001]:
    sys.stdout.buffer.write(text.encode('utf-8') + b'\n')
    sys.stdout.write('%d\n' % len(text)); sys.stdout.flush()
)";
  const pelorus::Bytes out = pelorus::testing::run_python(program);
  std::string lines(out.begin(), out.end());
  const std::string too_long = invalid_text("too long to type: 2000 characters at most (paste takes any length)");
  // Each round takes two lines off the front, the text and then its length, and erases the newline
  // with each.
  while (!lines.empty()) {
    const std::string text = lines.substr(0, lines.find('\n'));
    lines.erase(0, text.size() + 1);
    const int length = std::stoi(lines.substr(0, lines.find('\n')));
    lines.erase(0, lines.find('\n') + 1);
    const std::string reply = take(br_device_type(device, text.c_str()));
    if (length <= 2000)
      EXPECT_TRUE(reply.starts_with(R"({"ok":true,)")) << length << " characters: " << reply;
    else
      EXPECT_EQ(reply, too_long) << length << " characters";
  }
}

// The mapping is replaced, so this checks how its refusal travels and not which characters it
// refuses. The text must arrive unchanged, and `delivered` stays empty because run() answers an
// invalid input before any delivery.
TEST_F(InputFrame, AKeyboardMappingRefusalIsTheInvalidFormWithItsText) {
  input->type = [](std::string_view) { return Input::invalid("can't type “€” on this keyboard"); };
  EXPECT_EQ(take(br_device_type(device, "€")), invalid_text("can't type “€” on this keyboard"));
  EXPECT_TRUE(delivered.empty());
}

TEST_F(InputFrame, ReportsWhetherTheInputServiceWasReconnectedAndHowLongItTook) {
  // Each delivery waits 30 ms, which gives the reply a known lower bound. It raises the
  // reconnection count just when bare inputs are on, so the first tap must report false and the
  // second true.
  input->deliver = [](Operation& op, const Input&) -> asio::awaitable<void> {
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(30));
    co_await pause.async_wait(asio::use_awaitable);
    if (op.link.bare_inputs) ++op.link.reconnections;
  };
  const std::string first = take(br_device_tap(device, 0.5, 0.5));
  br_device_bare_inputs(device, true);
  const std::string second = take(br_device_tap(device, 0.5, 0.5));
  for (const std::string& reply : {first, second}) {
    // Skips the fixed start of the reply; stoul then stops by itself at the comma after the
    // digits.
    const std::size_t ms = std::stoul(reply.substr(std::string(R"({"ok":true,"ms":)").size()));
    EXPECT_GE(ms, 30u) << reply;
  }
  EXPECT_TRUE(first.ends_with(R"(,"reconnected":false})")) << first;
  EXPECT_TRUE(second.ends_with(R"(,"reconnected":true})")) << second;
}

// Tells the two failure forms apart: an OperationFailure gives the invalid form with its own text,
// while another exception gives a fixed text without the "invalid" mark.
TEST_F(InputFrame, AFailedDeliveryIsTheInvalidFormWithItsTextAsItIs) {
  input->deliver = [](Operation&, const Input&) -> asio::awaitable<void> {
    throw OperationFailure("touch: CoreDevice(TooManyTouchscreenContacts)\n\"quoted\"");
    // Can't be reached, but it makes the lambda a coroutine. Without it the lambda would be a
    // plain function that throws when called, not when its result is awaited.
    co_return;
  };
  EXPECT_EQ(take(br_device_tap(device, 0.5, 0.5)),
            R"({"ok":false,"invalid":true,"error":"touch: CoreDevice(TooManyTouchscreenContacts)\u000a\"quoted\""})");
  // The delivery set above would still throw the touch error, so the stop text in the reply shows
  // that a raised flag takes precedence over it.
  std::uint8_t stop = 1;
  br_device_stop_at(device, &stop);
  EXPECT_EQ(take(br_device_swipe(device, 100, 0, 0, 1, 1)),
            invalid_text("stopped: told to stop where it was (the device was switched off or let go of, or "
                         "whoever asked left)"));
  // Clears the flag's address, or the paste below would be answered as stopped too.
  br_device_stop_at(device, nullptr);
  input->deliver = [](Operation&, const Input&) -> asio::awaitable<void> {
    throw std::bad_alloc();
    co_return;
  };
  EXPECT_EQ(take(br_device_paste(device, "x")), R"({"ok":false,"error":"the library failed unexpectedly"})");
}

}  // namespace
}  // namespace brindle_device::input
