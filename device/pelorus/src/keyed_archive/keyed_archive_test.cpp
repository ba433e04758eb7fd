/*
 * Tests the archive codec against Python's plistlib as an independent implementation, so that an
 * error made equally in writing and reading cannot hide. One direction hands our archives to a
 * small Python reader and compares JSON; the other has Python build archives, well-formed or
 * malformed, for unarchive. Further tests pin the exact bytes, the table layout and the refusals
 * on writing. Every script goes through the python helper, so python3 must be on the path.
 */
#include "keyed_archive/keyed_archive.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "plist/codec.hpp"

namespace pelorus::keyed_archive {
namespace {

namespace fs = std::filesystem;
using plist::Array;
using plist::Dictionary;
using plist::Value;

// Runs a Python script with `input` on its standard input; gives its standard output.
std::string python(const std::string& script, ByteView input = {}) {
  // The process id and a random number keep the directory apart from those of other test processes
  // and earlier calls.
  const fs::path dir = fs::temp_directory_path() /
                       ("keyed_archive_test_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()));
  fs::create_directories(dir);
  {
    // The inner block closes both files before the command starts; otherwise the script or its
    // input might still be sitting in a stream buffer.
    std::ofstream(dir / "s.py") << script;
    std::ofstream in(dir / "in", std::ios::binary);
    in.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  const std::string cmd =
      "python3 " + (dir / "s.py").string() + " < " + (dir / "in").string() + " > " + (dir / "out").string();
  const int rc = std::system(cmd.c_str());
  std::ifstream out(dir / "out", std::ios::binary);
  // Read in full before the directory is removed on the next line.
  std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  // A failed script is reported with its source but does not stop the helper, so the caller still
  // gets whatever was printed.
  EXPECT_EQ(rc, 0) << script;
  return text;
}

// A reader of keyed archives written with plistlib alone; prints the root as JSON.
const char* kPythonUnarchiver = R"(
import json, plistlib, sys
top = plistlib.loads(sys.stdin.buffer.read())
assert top['$archiver'] == 'NSKeyedArchiver' and top['$version'] == 100000
objs = top['$objects']
assert objs[0] == '$null'
def get(ref):
    assert isinstance(ref, plistlib.UID)
    o = objs[ref.data]
    if isinstance(o, dict):
        cls = objs[o['$class'].data]
        name = cls['$classname']
        assert cls['$classes'] == [name, 'NSObject']
        if name == 'NSArray':
            return [get(r) for r in o['NS.objects']]
        if name == 'NSDictionary':
            return {get(k): get(v) for k, v in zip(o['NS.keys'], o['NS.objects'])}
        if name == 'NSDate':
            return {'date': o['NS.time']}
        raise ValueError(name)
    if isinstance(o, bytes):
        return {'data': o.hex()}
    return o
print(json.dumps(get(top['$top']['root']), sort_keys=True))
)";

// Covers each kind of value the encoder treats differently: inline scalars and data, nested
// containers, a date and an empty array. The count is negative, and 2^63 is one more than a signed
// 64-bit integer can hold, so both signs of integer handling are exercised.
TEST(KeyedArchive, PlistlibReadsWhatWeWrite) {
  Dictionary inner{{"flag", true}, {"ratio", 1.5}};
  Value value(Dictionary{{"name", "audit"},
                         {"count", std::int64_t{-3}},
                         {"big", std::uint64_t{1} << 63},
                         {"items", Array{Value("a"), Value(std::int64_t{2}), Value(inner)}},
                         {"bytes", Bytes{1, 2, 255}},
                         {"when", plist::Date{12.5}},
                         {"empty", Array{}}});
  // The reader sorts its keys, so the expected text does not depend on the order in which the
  // dictionary was written.
  const std::string json = python(kPythonUnarchiver, archive(value));
  EXPECT_EQ(json,
            "{\"big\": 9223372036854775808, \"bytes\": {\"data\": \"0102ff\"}, \"count\": -3, \"empty\": [], "
            "\"items\": [\"a\", 2, {\"flag\": true, \"ratio\": 1.5}], \"name\": \"audit\", \"when\": {\"date\": "
            "12.5}}\n");
}

// Compares the complete output, so a change in key order or integer width fails here even if the
// archive would still decode to the same value.
TEST(KeyedArchive, ArchiveOfAStringByteForByte) {
  // bplist00; {$version: 100000, $archiver, $top: {root: UID 1}, $objects: [$null, hello]}; offsets; trailer.
  EXPECT_EQ(to_hex(archive(Value("hello"))),
            "62706c6973743030d4010305090204060a582476657273696f6e12000186a0592461726368697665725f100f4e534b65796564"
            "41726368697665725424746f70d1070854726f6f74800158246f626a65637473a20b0c55246e756c6c5568656c6c6f08111a1f"
            "293b4043484a53565c0000000000000101000000000000000d00000000000000000000000000000062");
}

TEST(KeyedArchive, LayoutOfAString) {
  // One object besides "$null", no classes.
  const Value top = plist::from_bytes(archive(Value("hello")));
  const auto* d = top.as_dictionary();
  ASSERT_NE(d, nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *d) keys.push_back(k);
  // The order of the outer keys is checked as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"$version", "$archiver", "$top", "$objects"}));
  EXPECT_EQ(*d->get_array("$objects"), (Array{Value("$null"), Value("hello")}));
  EXPECT_EQ(d->get_dictionary("$top")->get("root")->as_uid(), plist::Uid{1});
}

TEST(KeyedArchive, ClassEntriesAreShared) {
  // Two inner arrays inside an outer one give three objects of the same class, enough to show
  // whether its entry is reused.
  const Value top = plist::from_bytes(archive(Value(Array{Value(Array{Value(1)}), Value(Array{Value(2)})})));
  const auto& objects = *top.as_dictionary()->get_array("$objects");
  // $null, outer, inner, 1, NSArray class, inner, 2: the class comes after the first object's members.
  ASSERT_EQ(objects.size(), 7u);
  EXPECT_EQ(*objects[4].as_dictionary()->get_string("$classname"), "NSArray");
  EXPECT_EQ(objects[1].as_dictionary()->get("$class")->as_uid(), plist::Uid{4});
  EXPECT_EQ(objects[2].as_dictionary()->get("$class")->as_uid(), plist::Uid{4});
  EXPECT_EQ(objects[5].as_dictionary()->get("$class")->as_uid(), plist::Uid{4});
}

TEST(KeyedArchive, RoundTrip) {
  // The date is one second before the start of 2001, so a negative time has to survive too.
  Value value(Dictionary{{"k", Array{Value("x"), Value(Dictionary{{"n", std::uint64_t{7}}})}}, {"d", plist::Date{-1}}});
  EXPECT_EQ(unarchive(archive(value)), value);
}

// Archives as NSKeyedArchiver writes them, made with plistlib: one per ($objects, root) pair.
std::vector<Bytes> python_archives(const std::vector<std::pair<std::string, std::string>>& archives) {
  // All cases go into one generated script, so Python starts once however many archives are
  // wanted.
  std::string script = "import plistlib, struct, sys\nfrom plistlib import UID\ncases = [\n";
  for (const auto& [objects, root] : archives) script += "  (" + objects + ", " + root + "),\n";
  script +=
      "]\nfor objs, root in cases:\n"
      "  top = {'$version': 100000, '$archiver': 'NSKeyedArchiver', '$top': {'root': root}, '$objects': objs}\n"
      "  b = plistlib.dumps(top, fmt=plistlib.FMT_BINARY)\n"
      "  sys.stdout.buffer.write(struct.pack('>I', len(b)) + b)\n";
  const std::string out = python(script);
  std::vector<Bytes> result;
  // Each archive comes with a four-byte big-endian length in front, because binary plists written
  // back to back have no separator. An archive of 100 bytes moves the position on by 104.
  for (std::size_t at = 0; at + 4 <= out.size();) {
    const std::size_t n = load_be32(reinterpret_cast<const std::uint8_t*>(out.data() + at));
    result.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        out.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
    at += 4 + n;
  }
  // Catches a script that stopped early, which would otherwise leave later cases untested.
  EXPECT_EQ(result.size(), archives.size());
  return result;
}

Bytes python_archive(const std::string& objects, const std::string& root = "UID(1)") {
  // Using at means that a script with no output throws here and does not read past an empty
  // vector.
  return python_archives({{objects, root}}).at(0);
}

TEST(KeyedArchive, ReadsPlistlibArchives) {
  // The root pairs entries 2 and 3, the keys, with entries 4 and 6. Entry 4 lists 42 and nil, and
  // the nil is dropped, leaving [42]; entry 6 is a string object that unwraps to its text. All
  // three classes are mutable forms, recognised only through the ancestors in $classes.
  const Bytes bytes = python_archive(
      "['$null', {'NS.keys': [UID(2), UID(3)], 'NS.objects': [UID(4), UID(6)], '$class': UID(8)}, 'list', 'text',"
      " {'NS.objects': [UID(5), UID(0)], '$class': UID(7)}, 42,"
      " {'NS.string': 'mutable', '$class': UID(9)},"
      " {'$classname': 'NSMutableArray', '$classes': ['NSMutableArray', 'NSArray', 'NSObject']},"
      " {'$classname': 'NSMutableDictionary', '$classes': ['NSMutableDictionary', 'NSDictionary', 'NSObject']},"
      " {'$classname': 'NSMutableString', '$classes': ['NSMutableString', 'NSString', 'NSObject']}]");
  EXPECT_EQ(unarchive(bytes), Value(Dictionary{{"list", Array{Value(std::uint64_t{42})}}, {"text", "mutable"}}));
}

TEST(KeyedArchive, ObjectsOfOtherClassesKeepTheirMembers) {
  const Bytes bytes = python_archive(
      "['$null', {'label': UID(2), 'depth': 3, 'parent': UID(0), '$class': UID(3)}, 'Button',"
      " {'$classname': 'AXAuditElement', '$classes': ['AXAuditElement', 'NSObject']}]");
  const Value v = unarchive(bytes);
  const auto* d = v.as_dictionary();
  ASSERT_NE(d, nullptr) << plist::debug(v);
  // The three are label, depth and $classname: the nil parent is left out and $class is not
  // copied.
  EXPECT_EQ(d->size(), 3u) << plist::debug(v);
  EXPECT_EQ(*d->get_string("label"), "Button");
  EXPECT_EQ(d->get_unsigned("depth"), 3u);
  EXPECT_EQ(*d->get_string("$classname"), "AXAuditElement");
}

TEST(KeyedArchive, HostileArchivesAreRefused) {
  struct Case {
    const char* name;
    std::string objects;
    std::string root;
  };
  // A chain of arrays each holding the next: deeper than the limit.
  std::string deep = "['$null'";
  // Entries 1 to 100 are the arrays, 101 is the innermost string and 102 the shared class.
  // Decoding stops at depth 65, well before the string.
  for (int i = 1; i <= 100; ++i) deep += ", {'NS.objects': [UID(" + std::to_string(i + 1) + ")], '$class': UID(102)}";
  deep += ", 'end', {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}]";
  // Each array holds the next one twice: 2^60 values once expanded.
  std::string wide = "['$null'";
  // Sixty levels stay within the depth limit of 64, so this archive has to be stopped by the count
  // of values.
  for (int i = 1; i <= 60; ++i)
    wide +=
        ", {'NS.objects': [UID(" + std::to_string(i + 1) + "), UID(" + std::to_string(i + 1) + ")], '$class': UID(62)}";
  wide += ", 'leaf', {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}]";
  const std::string cls = "{'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}";
  // Arrays each holding the next one twice down to `leaf` (object 11): 2^10 copies of it, fewer
  // values than kMaxValues but far more bytes than the archive holds. Object 13 on are `more`.
  auto shared = [](const std::string& leaf, const std::string& more = "") {
    std::string s = "['$null'";
    // Ten doubling levels reach the leaf 1024 times with only 2047 references followed. With a
    // leaf of 262144 bytes that comes to 268435456 bytes, twice kMaxBytes, so the byte limit is
    // the one that applies.
    for (int i = 1; i <= 10; ++i)
      s += ", {'NS.objects': [UID(" + std::to_string(i + 1) + "), UID(" + std::to_string(i + 1) +
           ")], '$class': UID(12)}";
    return s + ", " + leaf + ", {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}" + more + "]";
  };
  // The three shared cases reach the byte limit by different routes: a plain string entry, a data
  // member stored inside an object, and a class name copied for each object. Other rows break one
  // structural rule each.
  const Case cases[] = {
      {"shared text", shared("'x' * 262144"), "UID(1)"},
      {"shared member", shared("{'$class': UID(13), 'blob': b'x' * 262144}", ", {'$classname': 'Thing'}"), "UID(1)"},
      {"shared class name", shared("{'$class': UID(13)}", ", {'$classname': 'N' * 262144}"), "UID(1)"},
      {"deep", deep, "UID(1)"},
      {"wide", wide, "UID(1)"},
      {"cycle", "['$null', {'NS.objects': [UID(1)], '$class': UID(2)}, " + cls + "]", "UID(1)"},
      {"reference out of range", "['$null', 'x']", "UID(9)"},
      {"root nil", "['$null']", "UID(0)"},
      {"root not a reference", "['$null', 'x']", "1"},
      {"no $class", "['$null', {'NS.objects': []}]", "UID(1)"},
      {"class out of range", "['$null', {'NS.objects': [], '$class': UID(5)}]", "UID(1)"},
      {"keys and objects differ",
       "['$null', {'NS.keys': [UID(3)], 'NS.objects': [], '$class': UID(2)},"
       " {'$classname': 'NSDictionary', '$classes': ['NSDictionary', 'NSObject']}, 'k']",
       "UID(1)"},
      {"key not text",
       "['$null', {'NS.keys': [UID(3)], 'NS.objects': [UID(3)], '$class': UID(2)},"
       " {'$classname': 'NSDictionary', '$classes': ['NSDictionary', 'NSObject']}, 5]",
       "UID(1)"},
  };
  std::vector<std::pair<std::string, std::string>> sources;
  // Pushed in the order of the table, so archive i below belongs to the case with the same index.
  for (const auto& c : cases) sources.emplace_back(c.objects, c.root);
  const std::vector<Bytes> archives = python_archives(sources);
  for (std::size_t i = 0; i < archives.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_THROW(unarchive(archives[i]), KeyedArchiveError);
  }
  EXPECT_THROW(unarchive(to_bytes("not a plist")), KeyedArchiveError);
  // A valid property list is not enough: the top level has to be a dictionary.
  EXPECT_THROW(unarchive(plist::to_binary(Value(Array{}))), KeyedArchiveError);
}

TEST(KeyedArchive, RefusesWhatItCannotWrite) {
  EXPECT_THROW(archive(Value(plist::Uid{1})), KeyedArchiveError);
  Value deep("leaf");
  // Wraps the leaf in 66 arrays. The outermost is encoded at depth 0 and the innermost at depth
  // 65, one past the limit.
  for (std::size_t i = 0; i < kMaxDepth + 2; ++i) deep = Value(Array{deep});
  EXPECT_THROW(archive(deep), KeyedArchiveError);
}

}  // namespace
}  // namespace pelorus::keyed_archive
