#include "plist/codec.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/pelorus/python.hpp"

namespace pelorus::plist {
namespace {

using testing::run_python;

// A value holding every kind the XML form has, as plistlib builds it and as we build it.
constexpr std::string_view kRichPython = R"(
import datetime, plistlib, sys
value = {
    "Zebra": "first key, not sorted",
    "Int": 42, "Zero": 0, "Negative": -1, "MaxSigned": 2**63 - 1, "MinSigned": -2**63,
    "Real": 1.5, "Whole": 2.0, "Tiny": -1e-7,
    "True": True, "False": False,
    "Date": datetime.datetime(2020, 1, 2, 3, 4, 5),
    "Data": bytes(range(0, 70)), "Empty data": b"",
    "Text": "caf\u00e9 \u2713 \U0001F600 & <tag> \"q\" 'a'",
    "Nested": {"Array": [1, "two", [3, {}], []], "Inner": {"k": "v"}},
    "Empty": {},
}
)";

Dictionary rich_value() {
  Bytes data;
  for (int i = 0; i < 70; ++i) data.push_back(static_cast<std::uint8_t>(i));
  return Dictionary{
      {"Zebra", "first key, not sorted"},
      {"Int", 42},
      {"Zero", 0},
      {"Negative", -1},
      {"MaxSigned", INT64_MAX},
      {"MinSigned", INT64_MIN},
      {"Real", 1.5},
      {"Whole", 2.0},
      {"Tiny", -1e-7},
      {"True", true},
      {"False", false},
      {"Date", Date::from_unix_seconds(1577934245)},
      {"Data", data},
      {"Empty data", Bytes{}},
      {"Text", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 & <tag> \"q\" 'a'"},
      {"Nested",
       Dictionary{{"Array", Array{1, "two", Array{3, Dictionary{}}, Array{}}}, {"Inner", Dictionary{{"k", "v"}}}}},
      {"Empty", Dictionary{}},
  };
}

TEST(PlistRead, ReadsWhatPlistlibWritesInBothFormats) {
  for (const char* format : {"FMT_XML", "FMT_BINARY"}) {
    Bytes made = run_python(std::string(kRichPython) + "sys.stdout.buffer.write(plistlib.dumps(value, fmt=plistlib." +
                            format + ", sort_keys=False))");
    Value read = from_bytes(made);
    ASSERT_TRUE(read.as_dictionary()) << format;
    EXPECT_EQ(*read.as_dictionary(), rich_value()) << format << "\n" << debug(read);
    // Insertion order survives.
    EXPECT_EQ(read.as_dictionary()->begin()->first, "Zebra");
  }
}

TEST(PlistRead, ReadsBinaryOnlyKindsAndLargeUnsigned) {
  Bytes made = run_python(R"(
import plistlib, sys
sys.stdout.buffer.write(plistlib.dumps({"uid": plistlib.UID(7), "big": 2**64 - 1, "u32": 2**32},
                                       fmt=plistlib.FMT_BINARY, sort_keys=False)))");
  Dictionary read = dictionary_from_bytes(made);
  EXPECT_EQ(read.get("uid")->as_uid(), Uid{7});
  EXPECT_EQ(read.get_unsigned("u32"), 4294967296u);
  // Without a sign from the reader, 2**64-1 reads as -1 (see the reader).
  EXPECT_EQ(read.get_signed("big"), -1);
}

// Binary lists with what plistlib never writes: a set, a single-precision real, one string used
// twice, a date before 2001 with a fraction; and a string whose UTF-16 holds a lone surrogate.
TEST(PlistRead, ReadsHandMadeBinaryKinds) {
  // Objects: 0 set [1, 1], 1 "ab", 2 real32 1.5, 3 date -0.5, 4 array [0, 2, 3].
  Bytes list = to_bytes("bplist00");
  const std::size_t at[] = {8, 11, 14, 19, 28};
  append(list, Bytes{0xC2, 1, 1, 0x52, 'a', 'b', 0x22, 0x3F, 0xC0, 0x00, 0x00});
  append(list, Bytes{0x33, 0xBF, 0xE0, 0, 0, 0, 0, 0, 0, 0xA3, 0, 2, 3});
  const std::size_t table = list.size();
  for (std::size_t offset : at) list.push_back(static_cast<std::uint8_t>(offset));
  Bytes trailer(32, 0);
  trailer[6] = 1;
  trailer[7] = 1;
  trailer[15] = 5;
  trailer[23] = 4;
  trailer[31] = static_cast<std::uint8_t>(table);
  append(list, trailer);
  const Value read = from_bytes(list);
  ASSERT_TRUE(read.as_array()) << debug(read);
  const Array& top = *read.as_array();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0], Value(Array{"ab", "ab"}));
  EXPECT_EQ(top[1], Value(1.5));
  EXPECT_EQ(top[2], Value(Date{-0.5}));

  Bytes lone = list;
  lone[11] = 0x61;  // the string as UTF-16: D8 00 ('a', 'b' read as one unit), no low half
  lone[12] = 0xD8;
  lone[13] = 0x00;
  EXPECT_THROW(from_bytes(lone), Error);
}

TEST(PlistWrite, XmlIsByteForByteWhatWeExpect) {
  Dictionary value{{"Label", "valtric"},
                   {"Request", "GetValue"},
                   {"Nested", Dictionary{{"List", Array{true, 7, -3, 1.25}}, {"Empty", Array{}}}},
                   {"Data", Bytes{0, 1, 2}},
                   {"Escapes", "a&b<c>d\re"},
                   {"Uid", Uid{3}}};
  EXPECT_EQ(
      to_xml(value),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>valtric</string>\n"
      "\t<key>Request</key>\n"
      "\t<string>GetValue</string>\n"
      "\t<key>Nested</key>\n"
      "\t<dict>\n"
      "\t\t<key>List</key>\n"
      "\t\t<array>\n"
      "\t\t\t<true/>\n"
      "\t\t\t<integer>7</integer>\n"
      "\t\t\t<integer>-3</integer>\n"
      "\t\t\t<real>1.25</real>\n"
      "\t\t</array>\n"
      "\t\t<key>Empty</key>\n"
      "\t\t<array/>\n"
      "\t</dict>\n"
      "\t<key>Data</key>\n"
      "\t<data>AAEC</data>\n"
      "\t<key>Escapes</key>\n"
      "\t<string>a&amp;b&lt;c&gt;d&#13;e</string>\n"
      "\t<key>Uid</key>\n"
      "\t<dict>\n"
      "\t\t<key>CF$UID</key>\n"
      "\t\t<integer>3</integer>\n"
      "\t</dict>\n"
      "</dict>\n"
      "</plist>\n");
}

TEST(PlistWrite, XmlWithoutDataMatchesPlistlibExactly) {
  Dictionary value = rich_value();
  value.erase("Data");
  value.erase("Empty data");
  Bytes theirs = run_python(std::string(kRichPython) +
                            "del value['Data']\ndel value['Empty data']\n"
                            "sys.stdout.buffer.write(plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=False))");
  EXPECT_EQ(to_xml(value), as_text(theirs));
}

TEST(PlistWrite, PlistlibReadsOurXmlAndBinary) {
  std::string check = std::string(kRichPython) + R"(
with open(sys.argv[1], "rb") as f:
    got = plistlib.loads(f.read())
assert got == value, repr(got)
assert list(got) == list(value)
sys.stdout.write("same")
)";
  EXPECT_EQ(as_text(run_python(check, as_bytes(to_xml(rich_value())))), "same");
  EXPECT_EQ(as_text(run_python(check, to_binary(rich_value()))), "same");
}

TEST(PlistWrite, BinaryCarriesUidsLargeUnsignedAndLongCollections) {
  Array many;
  for (int i = 0; i < 300; ++i) many.emplace_back(i * 1000);
  Dictionary value{{"uid", Uid{70000}},
                   {"big", Integer::from_unsigned(UINT64_MAX)},
                   {"many", many},
                   {"long", std::string(100, 'x')}};
  Bytes ours = to_binary(value);
  std::string check = R"(
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    got = plistlib.loads(f.read())
assert got == {"uid": plistlib.UID(70000), "big": 2**64 - 1, "many": [i * 1000 for i in range(300)], "long": "x" * 100}, repr(got)
sys.stdout.write("same")
)";
  EXPECT_EQ(as_text(run_python(check, ours)), "same");
  Dictionary back = dictionary_from_bytes(ours);
  EXPECT_EQ(back.get("uid")->as_uid(), Uid{70000});
  EXPECT_EQ(*back.get_array("many"), many);
}

TEST(PlistWrite, RefusesTextXmlCannotCarry) {
  EXPECT_THROW(to_xml(Value("bad \xff byte")), InvalidUtf8);
  EXPECT_THROW(to_xml(Dictionary{{"\xc0\x80", 1}}), InvalidUtf8);
  EXPECT_THROW(to_binary(Value("\xed\xa0\x80")), InvalidUtf8);
  EXPECT_THROW(to_xml(Value(std::string("nul \0 inside", 12))), Error);
  EXPECT_THROW(to_xml(Value("bell \x07")), Error);
  try {
    to_xml(Value("bell \x07"));
  } catch (const InvalidUtf8&) {
    ADD_FAILURE() << "a control character is not a UTF-8 fault";
  } catch (const Error&) {
  }
}

TEST(PlistRoundTrip, OurWritersAndTheReaderAgree) {
  Value value(rich_value());
  EXPECT_EQ(from_bytes(as_bytes(to_xml(value))), value);
  EXPECT_EQ(from_bytes(to_binary(value)), value);
  Value text("line\r\nnext & <more>");
  EXPECT_EQ(from_bytes(as_bytes(to_xml(text))), text);
}

// A binary list of `n` objects where object i is an array of `width` references to object i+1.
Bytes chained_binary(std::size_t n, std::size_t width) {
  Bytes out = to_bytes("bplist00");
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < n; ++i) {
    offsets.push_back(out.size());
    out.push_back(static_cast<std::uint8_t>(0xA0 | width));
    for (std::size_t k = 0; k < width; ++k) append_be32(out, static_cast<std::uint32_t>(i + 1));
  }
  offsets.push_back(out.size());
  out.push_back(0x10);
  out.push_back(0x01);
  std::uint64_t table = out.size();
  for (auto offset : offsets) append_be32(out, static_cast<std::uint32_t>(offset));
  out.insert(out.end(), 6, 0);
  out.push_back(4);
  out.push_back(4);
  append_be64(out, offsets.size());
  append_be64(out, 0);
  append_be64(out, table);
  return out;
}

TEST(PlistHostile, RefusesDeepNestingAndExpansion) {
  EXPECT_NO_THROW(from_bytes(chained_binary(100, 1)));
  EXPECT_THROW(from_bytes(chained_binary(100000, 1)), Error);
  EXPECT_THROW(from_bytes(chained_binary(60, 2)), Error);  // 2^60 values once shared objects expand

  std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 1000; ++i) deep += "<array>";
  for (int i = 0; i < 1000; ++i) deep += "</array>";
  deep += "</plist>";
  EXPECT_THROW(from_bytes(as_bytes(deep)), Error);
}

TEST(PlistHostile, RefusesMalformedInput) {
  Bytes cyclic = chained_binary(3, 1);
  // Point the last array at the first one.
  Bytes valid = to_binary(Array{Array{1}});
  Bytes self_ref = to_bytes("bplist00");
  self_ref.insert(self_ref.end(), {0xA1, 0x00});
  std::uint8_t table = static_cast<std::uint8_t>(self_ref.size());
  self_ref.push_back(8);
  self_ref.insert(self_ref.end(), 6, 0);
  self_ref.insert(self_ref.end(), {1, 1});
  append_be64(self_ref, 1);
  append_be64(self_ref, 0);
  append_be64(self_ref, table);

  Bytes bad_ref = valid;
  bad_ref[9] = 0x7f;  // the outer array's reference
  Bytes bad_table = valid;
  bad_table[bad_table.size() - 1] = 0xff;
  Bytes number_key = to_binary(Dictionary{{"a", 1}});
  ASSERT_EQ(number_key[11], 0x51);  // the key object "a"
  number_key[11] = 0x10;            // now the integer 0x61

  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"garbage", to_bytes("not a plist at all")},
      {"binary header only", to_bytes("bplist00")},
      {"other binary version", to_bytes("bplist15 and more bytes to fill up a trailer........")},
      {"truncated binary", Bytes(valid.begin(), valid.end() - 1)},
      {"self reference", self_ref},
      {"reference out of range", bad_ref},
      {"offset table out of range", bad_table},
      {"dictionary key not a string", number_key},
      {"truncated XML", to_bytes("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>")},
      {"XML string not UTF-8", to_bytes("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>\xff</string></plist>")},
  };
  for (const auto& [name, bytes] : cases) EXPECT_THROW(from_bytes(bytes), Error) << name;
  EXPECT_THROW(dictionary_from_bytes(to_binary(Array{})), Error);
}

// Flipped, dropped and inserted bytes (NULs included) in both encodings: an Error or a value.
TEST(PlistHostile, MutatedListsNeverCrash) {
  const Bytes bases[] = {to_binary(rich_value()), to_bytes(to_xml(rich_value()))};
  std::mt19937 random(12345);
  for (int round = 0; round < 4000; ++round) {
    Bytes mutated = bases[round % 2];
    int mode = static_cast<int>(random() % 3);
    int edits = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < edits; ++i) {
      std::size_t at = random() % mutated.size();
      auto byte = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
      if (mode == 0)
        mutated[at] = byte;
      else if (mode == 1)
        mutated.erase(mutated.begin() + static_cast<std::ptrdiff_t>(at));
      else
        mutated.insert(mutated.begin() + static_cast<std::ptrdiff_t>(at), byte);
    }
    try {
      from_bytes(mutated);
    } catch (const Error&) {
    }
  }
}

TEST(PlistDebug, RendersStructurally) {
  Dictionary value{{"Error", "InvalidHostID"}, {"Blob", Bytes{1, 2, 3}}, {"List", Array{true, 1.0, -2}},
                   {"When", Date{0}},          {"Ref", Uid{5}},          {"Quote", "a\"b\n"}};
  EXPECT_EQ(
      debug(Value(value)),
      "Dictionary({\"Error\": String(\"InvalidHostID\"), \"Blob\": Data([1, 2, 3]), \"List\": Array([Boolean(true), "
      "Real(1.0), Integer(-2)]), \"When\": Date(2001-01-01T00:00:00Z), \"Ref\": Uid(Uid { value: 5 }), \"Quote\": "
      "String(\"a\\\"b\\n\")})");
  EXPECT_EQ(debug(value).front(), '{');
}

TEST(PlistDebug, LogRenderingHidesSecretsAndData) {
  Dictionary value{{"HostPrivateKey", Bytes{9, 9}},
                   {"Password", "hunter2"},
                   {"Key", "ProductVersion"},
                   {"Nested", Dictionary{{"EscrowBag", "abc"}}}};
  std::string shown = render_for_log(value);
  EXPECT_EQ(shown.find("hunter2"), std::string::npos);
  EXPECT_EQ(shown.find("abc"), std::string::npos);
  EXPECT_EQ(shown.find("9, 9"), std::string::npos);
  EXPECT_NE(shown.find("ProductVersion"), std::string::npos);
  EXPECT_NE(shown.find("Data(<2 bytes>)"), std::string::npos);
}

TEST(PlistModel, DictionaryKeepsOrderAndReplacesInPlace) {
  Dictionary d{{"b", 1}, {"a", 2}};
  d.insert("b", 3);
  d.insert("c", 4);
  ASSERT_TRUE(d.erase("a"));
  EXPECT_FALSE(d.erase("a"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(d.get_signed("b"), 3);
  EXPECT_EQ(d.get_signed("c"), 4);
  EXPECT_EQ(d.get_string("b"), nullptr);
  EXPECT_EQ(Integer::from_signed(-1).as_unsigned(), std::nullopt);
  EXPECT_EQ(Integer::from_unsigned(UINT64_MAX).as_signed(), std::nullopt);
  EXPECT_EQ(Integer::from_unsigned(5), Integer::from_signed(5));
}

}  // namespace
}  // namespace pelorus::plist
