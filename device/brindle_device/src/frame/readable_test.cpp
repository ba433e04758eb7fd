// Making error texts readable, with archived errors written by Python's plistlib.
#include <gtest/gtest.h>

#include <string>

#include "frame/readable.hpp"
#include "services/core_device/core_device_error.hpp"
#include "tests/support/pelorus/python.hpp"

namespace brindle_device::frame {
namespace {

// `Data([...])` as the device library prints data, of the bytes Python's plistlib writes for an
// archive whose $objects are `objects` (a Python list literal).
std::string printed_archive(const std::string& objects, const char* format = "FMT_BINARY") {
  const std::string program =
      "import plistlib, sys\nsys.stdout.buffer.write(plistlib.dumps({'$archiver': "
      "'NSKeyedArchiver', '$objects': " +
      objects + ", '$version': 100000}, fmt=plistlib." + format + "))\n";
  const pelorus::Bytes bytes = pelorus::testing::run_python(program);
  std::string out = "Data([";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? ", " : "") + std::to_string(bytes[i]);
  return out + "])";
}

// The debug form of the error the CoreDevice services make of a phone's error dictionary.
std::string phone_error(const std::string& description) {
  const pelorus::plist::Dictionary error{{"NSLocalizedDescription", description}, {"Code", 4}};
  return to_pelorus_error(pelorus::services::core_device::CoreDeviceError::device_error(error)).debug();
}

TEST(Readable, PicksTheDescriptionOutOfAPrintedErrorObject) {
  struct Case {
    const char* name;
    std::string error;
    std::string readable;
  } cases[] = {
      {"label kept, quote unescaped", "launch: " + phone_error(R"(The app "Maps" isn't installed.)"),
       R"(launch: The app "Maps" isn't installed.)"},
      {"localized before debug",
       R"(x: E { "NSDebugDescription": String("debug"), "NSLocalizedDescription": String("localized") })",
       "x: localized"},
      {"debug when no localized", R"(screenshot: E { "NSDebugDescription": String("no display") })",
       "screenshot: no display"},
      {"unclosed localized falls to debug",
       R"(x: "NSDebugDescription": String("the debug one") "NSLocalizedDescription": String("never closed)",
       "x: the debug one"},
      {"a 25-byte label is dropped", R"(abcdefghijklmnopqrstuvwxy: "NSLocalizedDescription": String("why"))", "why"},
      {"a 24-byte label is kept", R"(abcdefghijklmnopqrstuvwx: "NSLocalizedDescription": String("why"))",
       "abcdefghijklmnopqrstuvwx: why"},
      {"a label holding ( is dropped", R"(Xpc(Boom): "NSLocalizedDescription": String("why"))", "why"},
      {"nothing to find", "tunnel: line one\nline two", "tunnel: line one\nline two"},
      {"only escapes of quotes are undone", R"(a: "NSLocalizedDescription": String("tab\t \\ \"q\""))",
       R"(a: tab\t \\ "q")"},
  };
  for (const Case& c : cases) EXPECT_EQ(readable(c.error), c.readable) << c.name;
}

TEST(Readable, TakesTheLongestSentenceOfAnArchivedError) {
  // Strings starting with NS or $, and strings without a space, are no sentence; of two equally
  // long sentences the later wins.
  const std::string objects =
      "['$null', 'NSError', 'NS Error that is the longest of all', '$ class with spaces', "
      "'short one', 'The first sentence here!', 'A later sentence as long', 'unspacedandverylongtext']";
  EXPECT_EQ(readable("install: Dvt(Archive(" + printed_archive(objects) + "))"), "install: A later sentence as long");
  EXPECT_EQ(readable("install: " + printed_archive(objects, "FMT_XML")), "install: A later sentence as long");
  EXPECT_EQ(readable("x: " + printed_archive("['one two', 'The operation couldn’t be completed.']")),
            "x: The operation couldn’t be completed.");
}

TEST(Readable, ReadsOnlyTheByteItemsOfTheList) {
  const std::string printed = printed_archive("['$null', 'It went wrong here']");
  // Items that are no decimal byte are skipped; a leading plus sign is allowed.
  std::string noisy = printed;
  noisy.insert(noisy.find("[") + 1, "junk, 300, -1, ");
  noisy.replace(noisy.find(", "), 2, ", +");
  EXPECT_EQ(readable("a: " + noisy), "a: It went wrong here");
}

TEST(Readable, LeavesTextsWithoutASentenceAlone) {
  const std::string cases[] = {
      "a: Data([1, 2, 3])",
      "a: Data([1, 2, 3",
      "b: " + printed_archive("['$null', 'NSError', 'nospace']"),
      "c: " + printed_archive("['$null', 'NS starts so', '$ starts so']"),
  };
  for (const std::string& error : cases) EXPECT_EQ(readable(error), error);
}

TEST(WithWhat, KeepsAShortLabel) {
  EXPECT_EQ(with_what("launch: whatever: more", "d"), "launch: d");
  EXPECT_EQ(with_what("no label here", "d"), "d");
  EXPECT_EQ(with_what(": empty label", "d"), ": d");
}

}  // namespace
}  // namespace brindle_device::frame
