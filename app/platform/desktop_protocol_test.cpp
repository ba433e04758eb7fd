/*
 * Checks that the desktop protocol bounds what it parses and that its values survive encoding
 * followed by decoding. The cases start at raw text, where parse and LineBuffer enforce maxDepth
 * and maxLine, and go on to the JSON forms of attribute values, events and notices. Malformed
 * forms have to come back as an empty result instead of a partly filled value.
 */
#include "platform/desktop_protocol.hpp"

#include <gtest/gtest.h>

namespace valtric::platform::protocol {
namespace {

using nlohmann::json;

TEST(DesktopProtocol, ParseBoundsDepthAndLength) {
  EXPECT_TRUE(parse(R"({"op":"hello"})"));
  EXPECT_FALSE(parse(R"(["op"])")) << "not an object";
  EXPECT_FALSE(parse(R"({"op":)")) << "not JSON";
  std::string deep(maxDepth, '[');
  // The enclosing object takes one level, so maxDepth - 1 arrays inside it reach exactly maxDepth
  // and still parse. The tooDeep text below has maxDepth arrays inside the object, one level over.
  std::string ok = "{\"a\":" + std::string(maxDepth - 1, '[') + std::string(maxDepth - 1, ']') + "}";
  EXPECT_TRUE(parse(ok));
  std::string tooDeep = "{\"a\":" + deep + std::string(maxDepth, ']') + "}";
  EXPECT_FALSE(parse(tooDeep));
  // The escaped quote must not end the string for the depth count, or the bracket behind it would
  // be counted as structure.
  EXPECT_TRUE(parse(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"["})")) << "brackets in strings do not count";
  // This is valid JSON, but the wrapping adds eight characters to maxLine, so its length alone has
  // to refuse it.
  EXPECT_FALSE(parse("{\"a\":\"" + std::string(maxLine, 'x') + "\"}"));
}

TEST(DesktopProtocol, LineBuffer) {
  LineBuffer in;
  // The append ends in the middle of a line: "ab" comes out without its newline, and "cd" is held
  // back until its own newline arrives.
  in.append("ab\ncd", 5);
  EXPECT_EQ(in.next(), "ab");
  EXPECT_FALSE(in.next());
  in.append("\n", 1);
  EXPECT_EQ(in.next(), "cd");
  // One byte over maxLine with no newline in sight: there is no line to hand out, and the overflow
  // is flagged.
  std::string big(maxLine + 1, 'x');
  in.append(big.data(), big.size());
  EXPECT_FALSE(in.next());
  EXPECT_TRUE(in.overflowed());
}

TEST(DesktopProtocol, ValuesRoundTripAndMalformedOnesAreRefused) {
  // The lookup knows no element, so {"e":7} below must be refused, while an empty Element still
  // has to survive its round trip.
  auto none = [](ElementID) -> Element { return nullptr; };
  auto idOf = [](const Element&) -> ElementID { return 7; };
  for (const AXValue& v : {AXValue{1.0}, AXValue{std::string("x")}, AXValue{Point{1, 2}}, AXValue{Size{3, 4}},
                           AXValue{TextRange{5, 6}}, AXValue{Element{}}}) {
    auto back = decode(encode(v, idOf), none);
    ASSERT_TRUE(back);
    // Only the alternative held by the variant is compared here, not the value inside it.
    EXPECT_EQ(back->index(), v.index());
  }
  // Each text is well-formed JSON, so a refusal comes from decode and not from the parser. Among
  // the cases are a number given as a string, a point with one coordinate, a fractional range, two
  // keys in one object, an unknown key and an array in place of an object.
  for (const char* bad : {R"({"n":"1"})", R"({"s":1})", R"({"e":7})", R"({"l":[7]})", R"({"p":[1]})",
                          R"({"r":[1.5,2]})", R"({"n":1,"s":"x"})", R"({"q":1})", R"([])"}) {
    EXPECT_FALSE(decode(json::parse(bad), none)) << bad;
  }
}

TEST(DesktopProtocol, SharedValuesRoundTrip) {
  // The second character lies outside the 16-bit range and takes the surrogate pair D83D DE00, so
  // the text is three UTF-16 units and all three have to come back.
  const KeyEvent key{36, false, 0x100, u"\u00e9\U0001F600"};
  auto keyBack = decodeKeyEvent(encode(key));
  ASSERT_TRUE(keyBack);
  EXPECT_EQ(keyBack->keyCode, 36);
  EXPECT_FALSE(keyBack->keyDown);
  EXPECT_EQ(keyBack->flags, 0x100u);
  EXPECT_EQ(keyBack->text, key.text);

  for (auto type : {MouseEventType::leftDown, MouseEventType::leftUp}) {
    auto back = decodeMouseEvent(encode(MouseEvent{type, Point{1.5, -2}, 7, 2}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, type);
    EXPECT_EQ(back->location, (Point{1.5, -2}));
    EXPECT_EQ(back->flags, 7u);
    EXPECT_EQ(back->clickCount, 2);
  }

  for (const ConsoleSession& session : {ConsoleSession{}, ConsoleSession{true, false}, ConsoleSession{false, {}}}) {
    // decodeSession returns a session directly, not an optional, so there is no result to assert
    // before the fields are read.
    auto back = decodeSession(encode(session));
    EXPECT_EQ(back.screenIsLocked, session.screenIsLocked);
    EXPECT_EQ(back.onConsole, session.onConsole);
  }

  auto requirement = decodeRequirement(encode(Requirement{"vor.x", "2DE432RUZ2"}));
  ASSERT_TRUE(requirement);
  EXPECT_EQ(requirement->identifier, "vor.x");
  EXPECT_EQ(requirement->team, "2DE432RUZ2");

  // The two rectangles differ, so swapping them in encode or decode would show in the visible one.
  auto screen = decodeScreen(encode(Screen{Rect{0, 0, 10, 20}, Rect{0, 1, 10, 19}}));
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->visible, (Rect{0, 1, 10, 19}));

  auto entry = decodeAppEntry(encode(AppEntry{9, 401, "vor.y"}));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->app, 9u);
  EXPECT_EQ(entry->pid, 401);
  EXPECT_EQ(entry->bundle, "vor.y");

  auto open = decodeOpenState(encode(OpenState{true, false}));
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->completed);
  EXPECT_FALSE(open->succeeded);
}

TEST(DesktopProtocol, NoticesRoundTripForEveryKind) {
  using Kind = WindowEvent::Kind;
  // The kinds are listed by hand; a new one is covered only once it is added here.
  for (auto kind :
       {Kind::command, Kind::pressed, Kind::textChanged, Kind::closed, Kind::becameKey, Kind::resignedKey}) {
    auto back = decodeNotice(encode(WindowNotice{3, WindowEvent{kind, "editor", "insertNewline:", 0x20000}}));
    ASSERT_TRUE(back);
    // Window events and hot key presses share one decoder that returns a variant. std::get throws
    // if the notice came back as the other type.
    const auto& notice = std::get<WindowNotice>(*back);
    EXPECT_EQ(notice.window, 3u);
    EXPECT_EQ(notice.event.kind, kind) << kindName(kind);
    EXPECT_EQ(notice.event.item, "editor");
    EXPECT_EQ(notice.event.command, "insertNewline:");
    EXPECT_EQ(notice.event.flags, 0x20000u);
  }
  auto press = decodeNotice(encode(HotKeyPress{4, 0x56414c54, 1}));
  ASSERT_TRUE(press);
  EXPECT_EQ(std::get<HotKeyPress>(*press).hotKey, 4u);
  EXPECT_EQ(std::get<HotKeyPress>(*press).signature, 0x56414c54u);
}

TEST(DesktopProtocol, MalformedSharedValuesAreRefused) {
  // 70000 is above 65535, the largest value 16 bits can hold, so it must be refused and not
  // wrapped to 4464.
  EXPECT_FALSE(decodeKeyEvent(json::parse(R"({"code":70000,"down":true,"flags":0,"text":""})")));
  EXPECT_FALSE(decodeKeyEvent(json::parse(R"({"code":1,"down":1,"flags":0,"text":""})")));
  EXPECT_FALSE(decodeMouseEvent(json::parse(R"({"type":"left","at":[0,0],"flags":0,"clicks":1})")));
  EXPECT_FALSE(decodeMouseEvent(json::parse(R"({"type":"down","at":[0],"flags":0,"clicks":1})")));
  EXPECT_FALSE(decodeRequirement(json::parse(R"({"identifier":"x"})")));
  EXPECT_FALSE(decodeScreen(json::parse(R"({"frame":[0,0,1,1]})")));
  EXPECT_FALSE(decodeAppEntry(json::parse(R"({"app":1,"pid":"2","bundle":"b"})")));
  EXPECT_FALSE(decodeOpenState(json::parse(R"({"completed":true})")));
  EXPECT_FALSE(decodeNotice(json::parse(R"({"window":1,"kind":"moved"})")));
  // 4294967296 is 2^32, one more than an unsigned 32-bit signature can hold; truncated, it would
  // turn into 0.
  EXPECT_FALSE(decodeNotice(json::parse(R"({"hotKey":1,"signature":4294967296,"id":1})")));
  // With neither a window nor a hotKey there is nothing to tell which kind of notice this is.
  EXPECT_FALSE(decodeNotice(json::parse(R"({"item":"x"})")));
}

}  // namespace
}  // namespace valtric::platform::protocol
