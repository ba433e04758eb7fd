/*
 * Tests the archive reader on archives from two sources: plistlib, driven through a Python
 * program, for hand-placed UIDs and odd shapes, and the project's own archiver for a round trip.
 * The tables cover the lenient side, where bad members are skipped or objects kept raw, and the
 * strict side, where a broken frame or an exceeded limit must give an UnexpectedResponse with a
 * known text.
 */
#include "services/dvt/archived_objects.hpp"

#include <gtest/gtest.h>

#include "keyed_archive/keyed_archive.hpp"
#include "plist/codec.hpp"
#include "tests/support/pelorus/expect_error.hpp"
#include "tests/support/pelorus/python.hpp"

namespace pelorus::services::dvt {
namespace {

using plist::Array;
using plist::Dictionary;
using plist::Uid;
using plist::Value;
using testing::expect_error;
using testing::run_python;
using Kind = PelorusError::Kind;

// Builds an archive with plistlib from the Python expression `objects` (the "$objects" list, UIDs
// written U(n)) whose root is U(root).
Bytes python_archive(const std::string& objects, int root = 1) {
  // `objects` is pasted in as source, so any Python expression that yields a list works, including
  // the comprehension used for the doubling case. The plist is binary and therefore goes to
  // stdout.buffer.
  const std::string program = "import plistlib, sys\nU = plistlib.UID\nobjects = " + objects +
                              "\narchive = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$objects': objects, "
                              "'$top': {'root': U(" +
                              std::to_string(root) +
                              ")}}\nsys.stdout.buffer.write(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY))\n";
  return run_python(program);
}

// List items without brackets, to be spliced into a longer list. Their order fixes the UIDs the
// cases use: 2 for the dictionary, 3 for the ordered set, 4 for the date.
constexpr const char* kClasses =
    "{'$classname': 'NSMutableDictionary'}, {'$classname': 'NSOrderedSet'}, {'$classname': 'NSDate'}";
// "$objects" with `object` at 1, the classes of kClasses at 2 to 4 and `rest` from 5 on.
std::string with_classes(const std::string& object, const std::string& rest = "") {
  // `rest` is likewise bare list items; its first one gets index 5.
  return "['$null', " + object + ", " + kClasses + (rest.empty() ? "" : ", " + rest) + "]";
}

TEST(ArchivedObjects, DecodesWhatPlistlibArchives) {
  // In the duplicate-key case, 5 and 6 are 'b' and 'a', and 7 to 9 are 1, 2, 3: b = 1, a = 2, then
  // b = 3 in b's old place. In the uneven case, the 7 is no UID, so its pair is dropped, and U(6)
  // has no partner, which leaves only 'k'. In the ordered set, U(0) leads to "$null" and so yields
  // an empty dictionary.
  struct Case {
    const char* name;
    std::string objects;
    Value expected;
  };
  // Objects 2, 3 and 4 are the class descriptions of kClasses.
  const Case cases[] = {
      {"a root UID leading to a UID leading to the object", "['$null', U(5), " + std::string(kClasses) + ", U(6), 'x']",
       Value("x")},
      {"a mutable dictionary, keys in order, later key wins in place",
       with_classes("{'$class': U(2), 'NS.keys': [U(5), U(6), U(5)], 'NS.objects': [U(7), U(8), U(9)]}",
                    "'b', 'a', 1, 2, 3"),
       Value(Dictionary{{"b", 3}, {"a", 2}})},
      {"fewer objects than keys, and a position that is not a UID",
       with_classes("{'$class': U(2), 'NS.keys': [U(5), 7, U(6)], 'NS.objects': [U(5), U(5)]}", "'k', 'l'"),
       Value(Dictionary{{"k", "k"}})},
      {"number keys become decimal text",
       with_classes("{'$class': U(2), 'NS.keys': [U(5), U(6)], 'NS.objects': [U(7), U(7)]}", "42, 1.5, 'v'"),
       Value(Dictionary{{"42", "v"}, {"1.5", "v"}})},
      {"an ordered set is an array, non-UID members skipped",
       with_classes("{'$class': U(3), 'NS.objects': [U(5), 9, U(0)]}", "'m'"),
       Value(Array{Value("m"), Value(Dictionary{})})},
      {"a dictionary without arrays is empty", with_classes("{'$class': U(2), 'NS.keys': 'no'}"), Value(Dictionary{})},
      {"a date stays its raw object", with_classes("{'$class': U(4), 'NS.time': 1.0}"),
       Value(Dictionary{{"$class", Uid{4}}, {"NS.time", 1.0}})},
      {"a class UID outside the objects gives no class name", "['$null', {'$class': U(99), 'NS.keys': []}]",
       Value(Dictionary{{"$class", Uid{99}}, {"NS.keys", Array{}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing debug text makes a mismatch readable in the test's output.
    EXPECT_EQ(plist::debug(decode_nka_int_keys(python_archive(c.objects))), plist::debug(c.expected));
  }
}

TEST(ArchivedObjects, RefusesMalformedArchives) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Null where the end of the message comes from the plist parser; only the prefix is then
    // checked.
    const char* display;
  };
  // Enough for archives that fail before an object is resolved; the cases that follow UIDs come
  // from python_archive.
  auto plist_of = [](const Value& v) { return plist::to_binary(v); };
  const Case cases[] = {
      {"not a property list", to_bytes("nope"), nullptr},
      {"root not a dictionary", plist_of(Array{}),
       "unexpected response from device: NSKeyedArchive root is not a dict"},
      {"no $objects", plist_of(Dictionary{{"$top", Dictionary{}}}),
       "unexpected response from device: missing $objects"},
      {"no $top", plist_of(Dictionary{{"$objects", Array{}}}), "unexpected response from device: missing $top"},
      {"root not a UID", plist_of(Dictionary{{"$objects", Array{}}, {"$top", Dictionary{{"root", 1}}}}),
       "unexpected response from device: missing $top.root UID"},
      {"root out of bounds", python_archive("['$null']", 3),
       "unexpected response from device: UID index 3 out of bounds"},
      {"a UID chain that loops", python_archive("['$null', U(2), U(1)]"),
       "unexpected response from device: NSKeyedArchive UID chain does not end"},
      {"an array that contains itself", python_archive(with_classes("{'$class': U(3), 'NS.objects': [U(1)]}")),
       "unexpected response from device: NSKeyedArchive nests deeper than 64"},
      {"shared members that double at every level",
       python_archive("['$null'] + [{'$class': U(41), 'NS.objects': [U(i + 2), U(i + 2)]} for i in range(40)] + "
                      "[{'$classname': 'NSArray'}, 'leaf']"),
       "unexpected response from device: NSKeyedArchive expands beyond its value limit"},
  };
  // The limits are hit one at a time. The looping chain 1, 2, 1 stays inside resolve, so only the
  // chain limit applies. The array holding itself adds a level with each value and fails at depth
  // 65, after few values. The doubling arrays are only 40 levels deep, under the depth limit of
  // 64, but would expand to about 2^40 values and so pass 65536 first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      decode_nka_int_keys(c.bytes);
      // Reached only if nothing was thrown; it records a failure and lets the remaining cases run.
      ADD_FAILURE() << "decoded";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), Kind::UnexpectedResponse);
      if (c.display)
        EXPECT_EQ(e.display(), c.display);
      else
        EXPECT_EQ(e.display().rfind("unexpected response from device: plist parse error: ", 0), 0u) << e.display();
    }
  }
}

TEST(ArchivedObjects, ReadsTheArchivesOfOurOwnArchiver) {
  // The keys are text because the reader returns text keys whatever the archive held; "101" shows
  // that digits in a text key stay text. Equality with the input also checks that nested
  // containers, the real and the integer keep their types.
  const Value value(Dictionary{{"101", Dictionary{{"energy.cost", 2.5}}}, {"list", Array{Value("a"), Value(3)}}});
  EXPECT_EQ(decode_nka_int_keys(keyed_archive::archive(value)), value);
}

}  // namespace
}  // namespace pelorus::services::dvt
