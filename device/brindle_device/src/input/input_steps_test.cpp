/*
 * Checks the planning of inputs as plain data, with no device: taps, swipes, pinches, typing and
 * buttons become lists of steps plus a time allowance. Expected values are either written out or
 * worked out by a short Python program on the same input, so the planner is compared with a
 * separate implementation. Touch plans are read position by position through contacts, while key
 * and button plans are compared whole through expect_steps.
 */
#include "input/input_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pelorus/python.hpp"

namespace brindle_device::input {
namespace {

using std::chrono::milliseconds;

// Programs that take input open the file named by sys.argv[1]. The bytes go over unchanged, so
// UTF-8 text and control characters reach Python as they are here.
std::string python(const std::string& program, const std::string& input = {}) {
  const auto out = pelorus::testing::run_python(
      program, pelorus::ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  return std::string(out.begin(), out.end());
}

// std::get throws when the step is a wait, so a plan whose steps come in another order fails at
// the lookup.
const Contacts& contacts(const Touch& touch) { return std::get<Contacts>(touch); }

// The index check comes first because the std::get calls on b below throw if b holds another
// alternative. What is neither a key nor a button is compared as a wait.
bool same(const Step& a, const Step& b) {
  if (a.index() != b.index()) return false;
  if (const auto* k = std::get_if<KeyStep>(&a))
    return k->usage == std::get<KeyStep>(b).usage && k->up == std::get<KeyStep>(b).up;
  if (const auto* p = std::get_if<ButtonStep>(&a)) {
    const auto& q = std::get<ButtonStep>(b);
    return p->usage_page == q.usage_page && p->usage == q.usage && p->up == q.up;
  }
  return std::get<StepWait>(a).ms == std::get<StepWait>(b).ms;
}

// ASSERT_EQ returns from this helper only, not from the calling test. It keeps the loop from
// indexing past the shorter list.
void expect_steps(const std::vector<Step>& got, const std::vector<Step>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << "step " << i;
}

TEST(InputSteps, CoordinatesRoundHalvesAwayFromZeroLikePythonsDecimal) {
  // The case that tells rounding modes apart is 0.5: 0.5 * 65535 is 32767.5, which must become
  // 32768.
  const std::vector<double> fractions = {0, 0.5, 1, 1e-9, 0.25, 1.0 / 3, 0.999999, 0.7, 0.123456789};
  std::string ours, listing;
  char buffer[64];
  for (const double v : fractions) {
    ours += std::to_string(coordinate(v)) + "\n";
    // Seventeen significant digits bring a double back exactly, so Python multiplies the very same
    // value; fewer could move a result across a rounding boundary.
    std::snprintf(buffer, sizeof buffer, "%.17g\n", v);
    listing += buffer;
  }
  const std::string theirs = python(
      "import sys\nfrom decimal import Decimal, ROUND_HALF_UP\n"
      "for line in open(sys.argv[1]).read().split():\n"
      "  v = Decimal(float(line) * 65535).quantize(Decimal(1), rounding=ROUND_HALF_UP)\n"
      "  print(min(max(int(v), 0), 65535))\n",
      listing);
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(coordinate(0.5), 32768);
  // Fractions outside 0 to 1 are clamped to the ends of the 16-bit range instead of wrapping.
  EXPECT_EQ(coordinate(-0.1), 0);
  EXPECT_EQ(coordinate(1.5), 65535);
}

TEST(InputSteps, TapIsDownWaitUpWithOneFinger) {
  const Input tap = tap_input(0.5, 1);
  ASSERT_EQ(tap.kind, Input::Kind::Touches);
  const auto& steps = tap.steps->touches;
  // Down, wait, up: the touches sit at 0 and 2 with the wait between them.
  ASSERT_EQ(steps.size(), 3u);
  ASSERT_EQ(contacts(steps[0]).size(), 1u);
  EXPECT_EQ(contacts(steps[0])[0].x, 32768);
  EXPECT_EQ(contacts(steps[0])[0].y, 65535);
  EXPECT_EQ(contacts(steps[0])[0].identity, 2);
  EXPECT_TRUE(contacts(steps[0])[0].touching);
  EXPECT_EQ(std::get<TouchWait>(steps[1]).ms, 50u);
  EXPECT_FALSE(contacts(steps[2])[0].touching);
  // The lift repeats the position of the press, so the finger doesn't appear to move as it leaves.
  EXPECT_EQ(contacts(steps[2])[0].x, 32768);
  // The 50 ms hold comes on top of a fixed 14000 ms; the swipe below shows the same base with 48
  // ms of waits.
  EXPECT_EQ(input_time(tap), milliseconds(14050));
}

TEST(InputSteps, SwipeInterpolatesEverySixteenMsThenLiftsAtTheEnd) {
  const Input swipe = swipe_input(50, 0, 0, 1, 0.5);
  const auto& steps = swipe.steps->touches;
  // 50 ms holds three whole 16 ms intervals: four positions, three waits between them and one lift
  // make 8 steps.
  ASSERT_EQ(steps.size(), 8u);
  const std::vector<std::uint16_t> xs = {0, 21845, 43690, 65535, 65535};
  // Positions are at even indexes and waits at odd ones. After thirds of the way, 65535 / 3 =
  // 21845 and twice that is 43690.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(contacts(steps[2 * i])[0].x, xs[i]) << i;
    EXPECT_TRUE(contacts(steps[2 * i])[0].touching);
    EXPECT_EQ(std::get<TouchWait>(steps[2 * i + 1]).ms, 16u);
  }
  EXPECT_EQ(contacts(steps[2])[0].y, 10923);  // 32768 / 3 rounded
  // The finger arrives at the end still touching, and a separate step at the same place lifts it.
  EXPECT_TRUE(contacts(steps[6])[0].touching);
  EXPECT_FALSE(contacts(steps[7])[0].touching);
  EXPECT_EQ(contacts(steps[7])[0].x, 65535);
  EXPECT_EQ(input_time(swipe), milliseconds(14048));
  // 5000 / 16 is 312.5, cut to 312 intervals: 313 positions, 312 waits and the lift are 626 steps.
  EXPECT_EQ(swipe_input(5000, 0.1, 0.1, 0.9, 0.9).steps->touches.size(), 626u);
}

TEST(InputSteps, KeyboardCoversExactlyPrintableAsciiLineFeedAndBackspace) {
  // One digit per code from 0 to 255, so a key too many shows up as surely as a missing one. Tab
  // and carriage return are outside the set.
  const std::string typable = python(
      "import string\n"
      "ok = set(string.ascii_letters + string.digits + string.punctuation + ' \\n\\b')\n"
      "print(''.join('1' if chr(c) in ok else '0' for c in range(256)))\n");
  std::string ours;
  for (char32_t c = 0; c < 256; ++c) ours += key(c) ? '1' : '0';
  // Python's print ends its line, hence the added line feed.
  EXPECT_EQ(ours + "\n", typable);
  EXPECT_FALSE(key(U'\u00e9'));
  EXPECT_FALSE(key(U'\U0001F600'));
}

TEST(InputSteps, KeyboardUsagesAndShift) {
  struct Case {
    char32_t character;
    std::uint64_t usage;
    bool shift;
  };
  // Characters sharing a key differ only in shift: '-' and '_' are both 45, '1' and '!' both 30.
  // Zero comes after nine, at 39, not before one.
  const std::vector<Case> cases = {
      {'a', 4, false},   {'z', 29, false},  {'A', 4, true},    {'Z', 29, true},  {'1', 30, false}, {'9', 38, false},
      {'0', 39, false},  {'\n', 40, false}, {'\b', 42, false}, {' ', 44, false}, {'-', 45, false}, {'_', 45, true},
      {'\\', 49, false}, {'|', 49, true},   {';', 51, false},  {'"', 52, true},  {'~', 53, true},  {'/', 56, false},
      {'?', 56, true},   {'!', 30, true},   {'@', 31, true},   {'(', 38, true},  {')', 39, true},
  };
  for (const auto& c : cases) {
    const auto typed = key(c.character);
    // The cast prints the code as a number; C++20 deletes stream output of char32_t to a narrow
    // stream.
    ASSERT_TRUE(typed) << std::uint32_t(c.character);
    EXPECT_EQ(typed->usage, c.usage) << std::uint32_t(c.character);
    EXPECT_EQ(typed->shift, c.shift) << std::uint32_t(c.character);
  }
  // Backslash and bar are expected on 49 above; this sweep makes sure that no ASCII character
  // comes out as 50.
  for (char32_t c = 0; c < 128; ++c)
    if (const auto typed = key(c)) {
      EXPECT_NE(typed->usage, 50u);
    }
}

TEST(InputSteps, TypingStepsShiftAroundTheKeyAndWaitLongerWhenShifted) {
  const Input typed = type_input("Hi!");
  ASSERT_EQ(typed.kind, Input::Kind::Keys);
  // 225 goes down before a shifted key and up before the wait that follows, so 'i' between 'H' and
  // '!' is typed unshifted.
  const KeyStep shift_down{225, false}, shift_up{225, true};
  expect_steps(
      type_steps(typed.steps->keys),
      {shift_down, KeyStep{11, false}, KeyStep{11, true}, shift_up, StepWait{90}, KeyStep{12, false}, KeyStep{12, true},
       StepWait{60}, shift_down, KeyStep{30, false}, KeyStep{30, true}, shift_up, StepWait{90}});
  // The waits alone add up to 90 + 60 + 90 = 240 ms; the allowance for typing is well above that.
  EXPECT_EQ(input_time(typed), milliseconds(10600));
}

TEST(InputSteps, UntypableCharacterIsNamedByItsPositionInCharactersAsPythonCounts) {
  // The last text has two untypable characters, and only the first is reported: "ok " takes
  // positions 1 to 3, so the emoji is 4.
  const std::vector<std::string> texts = {"ab\tc", "caf\xc3\xa9!", "\xe2\x82\xac", "ok \xf0\x9f\x98\x80 then \xc3\xa9"};
  for (const auto& text : texts) {
    // The position counts from 1 and is printed without a line end, because it is spliced into the
    // expected message. The encoding is given since Python's default can depend on the locale.
    const std::string position = python(
        "import sys\ns = open(sys.argv[1], encoding='utf-8').read()\n"
        "ok = lambda c: c.isascii() and (c.isalnum() or c in ' \\n\\b' or (c.isprintable() and not c.isspace()))\n"
        "print(next(i + 1 for i, c in enumerate(s) if not ok(c)), end='')\n",
        text);
    const Input typed = type_input(text);
    EXPECT_EQ(typed.kind, Input::Kind::Invalid) << text;
    EXPECT_EQ(typed.text,
              "can't type character " + position + " of the text: only what a US keyboard has (paste takes anything)");
  }
}

TEST(InputSteps, FixedStepLists) {
  const ButtonStep home_down{0x0C, 0x40, false}, home_up{0x0C, 0x40, true};
  // Two presses of the same button 80 ms apart. No wait follows the last release.
  expect_steps(app_switcher(), {home_down, StepWait{60}, home_up, StepWait{80}, home_down, StepWait{60}, home_up});
  // 44 is the space key and 227 left Command. The modifier goes down first and up last, so the key
  // is never seen without it.
  expect_steps(spotlight_steps(),
               {KeyStep{227, false}, KeyStep{44, false}, StepWait{80}, KeyStep{44, true}, KeyStep{227, true}});
  // 25 is the V key, counting from A at 4.
  expect_steps(paste_steps(), {KeyStep{227, false}, KeyStep{25, false}, KeyStep{25, true}, KeyStep{227, true}});
  expect_steps(button_steps({0x0C, 0x30, 200}),
               {ButtonStep{0x0C, 0x30, false}, StepWait{200}, ButtonStep{0x0C, 0x30, true}});
}

TEST(InputSteps, ButtonTable) {
  struct Case {
    const char* name;
    std::uint64_t usage;
    std::uint32_t hold;
  };
  for (const Case& c :
       std::vector<Case>{{"home", 0x40, 80}, {"lock", 0x30, 200}, {"volume-up", 0xE9, 80}, {"volume-down", 0xEA, 80}}) {
    const Input pressed = button_input(c.name);
    ASSERT_EQ(pressed.kind, Input::Kind::Button) << c.name;
    EXPECT_EQ(pressed.button.usage_page, 0x0Cu);
    EXPECT_EQ(pressed.button.usage, c.usage) << c.name;
    EXPECT_EQ(pressed.button.hold_ms, c.hold) << c.name;
  }
  // Names are matched with their case, so a capital letter makes the request invalid.
  EXPECT_EQ(button_input("Home").kind, Input::Kind::Invalid);
  // The hold is added to 10000 ms: 80 gives 10080.
  EXPECT_EQ(input_time(button_input("home")), milliseconds(10080));
}

TEST(InputSteps, BudgetsOfRequestsWithoutSteps) {
  Input paste{Input::Kind::Paste, std::string(100, 'x'), {}, nullptr};
  // The paste figures fit 15000 ms plus one for every 16 bytes, rounded down: 100 bytes add 6, and
  // the 60 bytes below add 3.
  EXPECT_EQ(input_time(paste), milliseconds(15006));
  // The switcher's waits, 60 + 80 + 60, are the 200 ms above 10000; Spotlight's single wait is the
  // 80.
  EXPECT_EQ(input_time({Input::Kind::AppSwitcher, {}, {}, nullptr}), milliseconds(10200));
  EXPECT_EQ(input_time({Input::Kind::Spotlight, {}, {}, nullptr}), milliseconds(10080));
  // Paste counts UTF-8 bytes, not characters: 20 euro signs are 60 bytes.
  std::string euros;
  for (int i = 0; i < 20; ++i) euros += "\xe2\x82\xac";
  EXPECT_EQ(input_time({Input::Kind::Paste, euros, {}, nullptr}), milliseconds(15003));
}

TEST(InputSteps, PinchSpreadsTwoFingersAndLiftsBoth) {
  // With no turn the fingers lie level with the centre. They start 0.05 to each side of 0.4, and
  // scale 4 takes them to 0.2 on each side.
  const auto planned = pinch_steps({50, 0.4, 0.5, 4, 0}, 1, 1);
  // The plan is either the steps or a text saying why there are none, so the alternative is
  // checked before the steps are read.
  ASSERT_TRUE(std::holds_alternative<std::vector<Touch>>(planned));
  const auto& steps = std::get<std::vector<Touch>>(planned);
  ASSERT_EQ(steps.size(), 8u);  // n = 3: four positions, three waits, the lift
  const auto& first = contacts(steps[0]);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].identity, 0);
  EXPECT_EQ(first[1].identity, 1);
  EXPECT_EQ(first[0].x, 29491);  // 0.45
  EXPECT_EQ(first[1].x, 22937);  // 0.35
  EXPECT_EQ(first[0].y, 32768);
  const auto& end = contacts(steps[6]);
  EXPECT_EQ(end[0].x, 39321);  // 0.6
  EXPECT_EQ(end[1].x, 13107);  // 0.2
  EXPECT_EQ(std::get<TouchWait>(steps[1]).ms, 16u);
  const auto& lift = contacts(steps[7]);
  EXPECT_FALSE(lift[0].touching || lift[1].touching);
  // Both fingers leave in one report, from where the spread ended.
  EXPECT_EQ(lift[0].x, end[0].x);
}

TEST(InputSteps, PinchTurnsOnACircleInPixelsAndRefusesToLeaveTheScreen) {
  // A quarter turn on a 1000 x 2000 screen: the radius is 200 pixels, straight up at the end.
  const auto turned = pinch_steps({32, 0.5, 0.5, 1, 90}, 1000, 2000);
  const auto& steps = std::get<std::vector<Touch>>(turned);
  // The last step is the lift, so the one before it holds the final position.
  const auto& end = contacts(steps[steps.size() - 2]);
  EXPECT_EQ(end[0].x, 32768);
  // 200 pixels are a tenth of the height of 2000, which puts the fingers at 0.6 and 0.4: 39321 and
  // 26214. Turning in fractions instead of pixels would give 0.7 and 0.3.
  EXPECT_EQ(end[0].y, 39321);
  EXPECT_EQ(end[1].y, 26214);
  const std::string off = "a finger would go off the screen: pinch nearer the middle, or with a scale nearer 1";
  // Around 0.1, the final distance of 0.2 would put one finger at -0.1. A screen of size zero gets
  // the same refusal.
  EXPECT_EQ(std::get<std::string>(pinch_steps({50, 0.1, 0.5, 4, 0}, 1, 1)), off);
  EXPECT_EQ(std::get<std::string>(pinch_steps({50, 0.5, 0.5, 1, 0}, 0, 0)), off);
}

}  // namespace
}  // namespace brindle_device::input
