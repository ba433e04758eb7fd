// The reply texts, byte for byte and as Python's json reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/replies.hpp"
#include "tests/support/pelorus/python.hpp"

namespace brindle_device::frame {
namespace {

// One reply as the library wrote it, beside the text Python must give back for it; the name only
// labels a failing case.
struct Reply {
  const char* name;
  std::string text;
  // Python's compact re-dump of what json.loads read (ensure_ascii off).
  std::string python;
};

// Builds the cases anew on each call, in the same order, because the Python test walks them twice:
// once to write the lines and once to match the answers.
std::vector<Reply> replies() {
  const std::pair<std::string, std::string> txt[] = {{"name", "Mac \"mini\""}, {"ver", "26"}};
  const std::string elements[] = {R"({"label":"OK"})", R"({"label":"Cancel"})"};
  return {
      {"failure", failure("tunnel: broken\nline"), R"({"ok":false,"error":"tunnel: broken\nline"})"},
      {"action", action_done(57, true), R"({"ok":true,"ms":57,"reconnected":true})"},
      {"invalid", invalid("x and y must be within 0...1"),
       R"({"ok":false,"invalid":true,"error":"x and y must be within 0...1"})"},
      {"app empty", app_done(""), R"({"ok":true})"},
      {"app members", app_done(R"(,"pid":4242)"), R"({"ok":true,"pid":4242})"},
      {"screen", screen_reply(1179, 4294967295u), R"({"ok":true,"width":1179,"height":4294967295})"},
      {"elements", elements_reply(elements, false, "round", 12),
       R"({"ok":true,"elements":[{"label":"OK"},{"label":"Cancel"}],"complete":false,"ended":"round","ms":12})"},
      {"no elements", elements_reply({}, true, "quiet", 0),
       R"({"ok":true,"elements":[],"complete":true,"ended":"quiet","ms":0})"},
      {"app check", app_check_reply("com.example.app", 3, 345),
       R"({"ok":true,"bundle":"com.example.app","megabytes":3,"seconds":345})"},
      {"app check without bundle", app_check_reply(std::nullopt, 0, 300),
       R"({"ok":true,"bundle":null,"megabytes":0,"seconds":300})"},
      {"advert", pairing_advert(49152, "MAC-ID", txt),
       R"({"port":49152,"identifier":"MAC-ID","txt":{"name":"Mac \"mini\"","ver":"26"}})"},
      {"paired", pairing_reply({"udid-1", "Phone ☎", "iPhone17,2", "fe80::1%en0", "<plist>\n</plist>"}),
       R"({"ok":true,"udid":"udid-1","name":"Phone ☎","model":"iPhone17,2","address":"fe80::1%en0","pairing":"<plist>\n</plist>"})"},
      {"incomplete", pairing_incomplete("the code wasn't entered in time"),
       R"({"ok":false,"incomplete":true,"error":"the code wasn't entered in time"})"},
  };
}

TEST(Replies, EachFormIsTheExactBytes) {
  const std::pair<std::string, std::string> txt[] = {{"ver", "26"}};
  EXPECT_EQ(failure("a\nb"), R"({"ok":false,"error":"a\u000ab"})");
  EXPECT_EQ(action_done(0, false), R"({"ok":true,"ms":0,"reconnected":false})");
  EXPECT_EQ(invalid("stopped: x"), R"({"ok":false,"invalid":true,"error":"stopped: x"})");
  EXPECT_EQ(app_done(R"(,"pid":7)"), R"({"ok":true,"pid":7})");
  EXPECT_EQ(pairing_advert(1, "i", txt), R"({"port":1,"identifier":"i","txt":{"ver":"26"}})");
  EXPECT_EQ(pairing_incomplete("no"), R"({"ok":false,"incomplete":true,"error":"no"})");
}

TEST(Replies, PythonJsonReadsEveryFormAsMeant) {
  std::string lines;
  // One reply per line works only because the replies escape their newlines; a raw one would cut a
  // reply in two and json.loads would fail on the first half.
  for (const Reply& reply : replies()) lines += reply.text + "\n";
  // json.loads keeps the order of members, so the re-dump checks order as well as values.
  // splitlines also breaks at U+0085 and U+2028, which quoted() copies unescaped, so a case
  // holding one of them would be cut.
  const std::string program = R"(
import json, sys
for line in open(sys.argv[1], encoding='utf-8').read().splitlines():
    value = json.loads(line)
    assert next(iter(value)) in ('ok', 'port'), line
    sys.stdout.write(json.dumps(value, ensure_ascii=False, separators=(',', ':')) + '\n')
)";
  const pelorus::Bytes out = pelorus::testing::run_python(program, pelorus::as_bytes(lines));
  std::string read(out.begin(), out.end());
  for (const Reply& reply : replies()) {
    const std::size_t end = read.find('\n');
    ASSERT_NE(end, std::string::npos) << reply.name;
    EXPECT_EQ(read.substr(0, end), reply.python) << reply.name;
    // Removing the matched line with its newline puts the next reply's answer at position 0.
    read.erase(0, end + 1);
  }
}

TEST(Quoted, EscapesOnlyWhatJsonNeeds) {
  // The NUL case gives its length, 5, because a plain literal would end at the zero byte. U+007F
  // is not below U+0020 and so is copied, while the lone byte 0xFF becomes the three bytes of
  // U+FFFD.
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"line\nfeed", R"("line\u000afeed")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f\t\r", R"("\u001f\u0009\u000d")"},
      {"\x7f and é and 😀", "\"\x7f and é and 😀\""},
      // A byte that is no UTF-8 would make the reply unreadable as JSON.
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const Case& c : cases) EXPECT_EQ(frame::quoted(c.text), c.quoted) << c.text;
}

TEST(HandingOut, ATextHoldingANulIsNoText) {
  char* text = c_string("fine");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "fine");
  // Freed here with std::free, so c_string must take its memory from malloc.
  std::free(text);
  EXPECT_EQ(c_string(std::string("a\0b", 3)), nullptr);
  // A non-null value that is never dereferenced: finding null afterwards proves that set_error
  // stored its result even though there was no text to hand out.
  char* err = reinterpret_cast<char*>(1);
  set_error(&err, std::string("x\0y", 3));
  EXPECT_EQ(err, nullptr);
  set_error(nullptr, "discarded");
}

TEST(HandingOut, MillisecondsAreRoundedDown) {
  using namespace std::chrono;
  // 1,999,999 / 1,000,000 is 1 in whole numbers, where rounding to the nearest would give 2.
  EXPECT_EQ(whole_ms(nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(whole_ms(seconds(2) + nanoseconds(999'999)), 2000u);
  EXPECT_EQ(whole_ms(nanoseconds(0)), 0u);
}

}  // namespace
}  // namespace brindle_device::frame
