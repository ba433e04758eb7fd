// Which display is shown and how large it is, read from display-information answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "screen/screen_info.hpp"

namespace brindle_device::screen {

using namespace frame;

namespace {

using pelorus::plist::Array;
using pelorus::plist::Dictionary;
using pelorus::plist::Value;

// An argument left as nullopt leaves its key out, which the tests tell apart from a key set to
// false. The display id is 7 for every display made here, the number the KeptShown test expects
// back.
Value display(std::string id, std::optional<bool> active, std::optional<bool> primary, Array size = {},
              std::optional<bool> external = std::nullopt) {
  Dictionary d;
  if (external) d.insert("external", *external);
  if (active) d.insert("active", *active);
  if (primary) d.insert("primary", *primary);
  d.insert("nativeSize", Value(std::move(size)));
  d.insert("uniqueId", Value(std::move(id)));
  d.insert("displayId", std::int64_t{7});
  return Value(std::move(d));
}

Value answer(Array displays) { return Value(Dictionary{{"displays", Value(std::move(displays))}}); }

// Reads uniqueId without a check, so every dictionary put into an answer here has to come from
// display(), which sets it.
std::string shown_id(const Value& info) {
  const Dictionary* d = shown_display(info);
  return d ? *d->get_string("uniqueId") : "<none>";
}

// Each row pits one rule against the next: in the first, "b" wins by being active although "a" is
// primary. An external display loses even when it is active, and when no other is left there is no
// shown display.
TEST(ShownDisplay, ActiveBeforePrimaryBeforeFirstAndNeverExternal) {
  struct Case {
    const char* what;
    Value info;
    std::string shown;
  } cases[] = {
      {"the second is active", answer({display("a", false, true), display("b", true, false)}), "b"},
      {"neither active nor primary", answer({display("a", false, false), display("b", std::nullopt, false)}), "a"},
      {"only primary", answer({display("a", false, false), display("b", false, true)}), "b"},
      {"the active one is external",
       answer({display("a", true, false, {}, true), display("b", false, false, {}, false)}), "b"},
      {"all external", answer({display("a", true, true, {}, true)}), "<none>"},
      {"a non-dictionary element is skipped", answer({Value("junk"), display("b", false, false)}), "b"},
      {"no displays", Value(Dictionary{}), "<none>"},
      {"not a dictionary", Value("displays"), "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_id(c.info), c.shown) << c.what;
}

// The range is judged after truncation: 1179.9 gives 1179, while 0.999 becomes 0 and is refused.
// 65535 is the last side accepted. One bad side, or a count other than two, leaves no size at all
// rather than half of one.
TEST(ScreenSize, TwoSidesInOneTo65535TruncatedTowardZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Array size;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;
  } cases[] = {
      {"reals", {Value(1179.0), Value(2556.0)}, std::pair(1179u, 2556u)},
      {"integers", {Value(std::uint64_t{1170}), Value(std::uint64_t{2532})}, std::pair(1170u, 2532u)},
      {"fractions", {Value(1179.9), Value(2556.2)}, std::pair(1179u, 2556u)},
      {"a zero side", {Value(std::uint64_t{0}), Value(2556.0)}, std::nullopt},
      {"one side", {Value(1179.0)}, std::nullopt},
      {"three sides", {Value(1179.0), Value(2556.0), Value(1.0)}, std::nullopt},
      {"too large", {Value(std::uint64_t{70000}), Value(std::uint64_t{10})}, std::nullopt},
      {"just below one", {Value(0.999), Value(10.0)}, std::nullopt},
      {"the largest side", {Value(65535.0), Value(1.0)}, std::pair(65535u, 1u)},
      {"NaN", {Value(nan), Value(10.0)}, std::nullopt},
      {"a text", {Value("1179"), Value(10.0)}, std::nullopt},
      {"a negative integer", {Value(std::int64_t{-5}), Value(10.0)}, std::nullopt},
  };
  // The sizes are compared as pairs because ScreenSize declares no equality of its own.
  for (const Case& c : cases) {
    const auto size = screen_size(answer({display("a", true, true, c.size)}));
    const auto got = size ? std::optional(std::pair(size->width, size->height)) : std::nullopt;
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// A null pointer stands for no answer and keeps {"old", 3}. An empty dictionary is an answer that
// names no display, so it clears both halves instead of keeping the former ones.
TEST(KeptShown, AnAnswerReplacesThePairAndNoAnswerKeepsIt) {
  const ShownPair before{"old", 3};
  EXPECT_EQ(kept_shown(before, nullptr), before);
  const Value info = answer({display("new", true, true)});
  EXPECT_EQ(kept_shown(before, &info), (ShownPair{"new", 7}));
  const Value none = Value(Dictionary{});
  EXPECT_EQ(kept_shown(before, &none), (ShownPair{std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace brindle_device::screen
