// The XML reader against two outside readers of the same bytes: Python's plistlib and libplist.
#include "plist/xml_reader.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "core/utf8.hpp"
#include "plist/codec.hpp"
#include "tests/support/pelorus/python.hpp"

namespace pelorus::plist {
namespace {

using testing::run_python;

// One line of text per value that Python, libplist and we render alike: strings with every byte
// outside printable ASCII (and the quote and backslash) as \xHH, reals by their bits, dates as
// seconds since 2001, integers past INT64_MAX as the negative numbers the reader makes of them.
constexpr std::string_view kRefused = "refused";

// Works byte by byte, so UTF-8 é becomes \xc3\xa9. The unsigned loop variable keeps bytes from
// 0x80 up from turning negative in the range test and the hex output. Escaping newlines also keeps
// each rendered value on one line, which plistlibs() and the random test rely on when they split
// Python's output.
std::string in_quotes(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    char buf[8];
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Compares reals exactly rather than by a decimal rendering: 0.0 and -0.0 differ, and a NaN
// matches a NaN of the same bits, which == would not allow. 1.5 gives r:3ff8000000000000. The most
// significant digit comes first, as in Python's big-endian struct.pack('>d').
std::string real_text(double v) {
  std::uint64_t bits;
  // Copying the bytes is the defined way to see a double as an integer; a pointer cast would break
  // the aliasing rules.
  std::memcpy(&bits, &v, sizeof bits);
  char buf[32];
  std::snprintf(buf, sizeof buf, "r:%016" PRIx64, bits);
  return buf;
}

// Takes seconds since 2001, not Unix time: 2020-01-02T03:04:05Z is t:599627045. Anything that is
// not a whole second collapses to one fixed word, the same one Python's c() uses.
std::string date_text(double seconds) {
  if (seconds != std::floor(seconds)) return "t:fraction";
  return "t:" + std::to_string(static_cast<long long>(seconds));
}

// The d: prefix keeps empty data apart from other values: it renders as d: while an empty string
// is a pair of quotes. With n at 0 the pointer is not read, so a null one is accepted.
std::string hex(const std::uint8_t* p, std::size_t n) {
  std::string out = "d:";
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    out += buf;
  }
  return out;
}

// Renders a value recursively, each type in a form the others do not share: integer 5 is 5, real
// 5.0 is r:4014000000000000 and string 5 is in quotes. A reader that picks the wrong type
// therefore fails the comparison. Any change of format here has to be made in libplist_canonical()
// and in Python's c() as well.
std::string canonical(const Value& value) {
  struct Visitor {
    std::string operator()(const Array& a) const {
      std::string out = "[";
      for (std::size_t i = 0; i < a.size(); ++i) out += (i ? "," : "") + canonical(a[i]);
      return out + "]";
    }
    // Entries come out in the dictionary's own iteration order, without sorting, so the comparison
    // covers key order too. Python's c() walks its dict in insertion order.
    std::string operator()(const Dictionary& d) const {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : d) {
        out += (first ? "" : ",") + in_quotes(key) + ":" + canonical(item);
        first = false;
      }
      return out + "}";
    }
    // A bool converts implicitly to double, so without an overload of its own it would be rendered
    // as a real.
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Bytes& b) const { return hex(b.data(), b.size()); }
    std::string operator()(const Date& d) const { return date_text(d.seconds_since_2001); }
    std::string operator()(double r) const { return real_text(r); }
    std::string operator()(const Integer& i) const { return i.to_string(); }
    std::string operator()(const std::string& s) const { return in_quotes(s); }
    std::string operator()(const Uid& u) const { return "uid:" + std::to_string(u.value); }
  };
  return std::visit(Visitor{}, value.storage());
}

// Goes through from_bytes(), whereas the tests on bounds and messages call from_xml() directly.
// Each Error becomes the same word, so a table case shows that a document is refused but not why.
// Any other exception passes through and fails the test.
std::string ours(std::string_view doc) {
  try {
    return canonical(from_bytes(as_bytes(doc)));
  } catch (const Error&) {
    return std::string(kRefused);
  }
}

// libplist's reading, with text checked as UTF-8 the way a caller of it must.
std::optional<std::string> libplist_canonical(plist_t node) {
  // An empty result means that some value has no common form or some text is not UTF-8. It travels
  // up through each enclosing array and dictionary, so one such value makes libplists() report the
  // whole document as refused.
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return v ? "true" : "false";
    }
    case PLIST_UINT: {
      // The value arrives as 64 unsigned bits, so -5 comes as 18446744073709551611. Anything above
      // INT64_MAX is printed as the signed number with the same bits: that one becomes -5 again,
      // and 18446744073709551615 becomes -1, as in Python's c().
      std::uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return v > static_cast<std::uint64_t>(INT64_MAX) ? std::to_string(static_cast<std::int64_t>(v))
                                                       : std::to_string(v);
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return real_text(v);
    }
    case PLIST_STRING: {
      // libplist hands over an allocated copy that the caller must free. The text moves into a
      // std::string first, so the early return below leaks nothing.
      char* raw = nullptr;
      plist_get_string_val(node, &raw);
      const std::string s = raw ? raw : "";
      std::free(raw);
      if (!valid_utf8(s)) return std::nullopt;
      return in_quotes(s);
    }
    case PLIST_DATE: {
      // The seconds count from 2001 in 32 bits, which reaches about 68 years either way. The
      // table's date in 1900 lies at -3187198555, below -2147483648, which is why it is marked as
      // differing for libplist, like the years 1 and 9999.
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return date_text(static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      std::uint64_t n = 0;
      plist_get_data_val(node, &raw, &n);
      // The length comes from n, since data may hold zero bytes that would end a C string early.
      const std::string out = hex(reinterpret_cast<const std::uint8_t*>(raw), n);
      std::free(raw);
      return out;
    }
    case PLIST_ARRAY: {
      std::string out = "[";
      for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        // The item still belongs to the tree and is not freed here; libplists() releases
        // everything at once through the root.
        const auto item = libplist_canonical(plist_array_get_item(node, i));
        if (!item) return std::nullopt;
        out += (i ? "," : "") + *item;
      }
      return out + "]";
    }
    case PLIST_DICT: {
      std::string out = "{";
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      bool first = true;
      // Stays empty unless the loop reaches the end of the dictionary. Failures leave by break
      // rather than return, so that the iterator below is freed on either way out.
      std::optional<std::string> result;
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        // A null item marks the end of the iteration. Freeing the key is harmless even when it is
        // null.
        if (!item) {
          std::free(key);
          result = out + "}";
          break;
        }
        // The key is an allocated copy owned by the caller, unlike the item, so it is copied and
        // freed before anything can leave the loop.
        const std::string name = key;
        std::free(key);
        const auto text = libplist_canonical(item);
        if (!text || !valid_utf8(name)) break;
        out += (first ? "" : ",") + in_quotes(name) + ":" + *text;
        first = false;
      }
      std::free(iter);
      return result;
    }
    default:
      return std::nullopt;
  }
}

std::string libplists(std::string_view doc) {
  // libplist stops at a NUL inside text, and asserts on it.
  if (doc.find('\0') != std::string_view::npos) return std::string(kRefused);
  // Stays null when libplist cannot parse the document, which is how a refusal is recognised here.
  plist_t node = nullptr;
  plist_from_memory(doc.data(), static_cast<std::uint32_t>(doc.size()), &node);
  if (!node) return std::string(kRefused);
  const auto text = libplist_canonical(node);
  // The rendered text is a string of its own, so the tree can go before the result is returned.
  plist_free(node);
  return text ? *text : std::string(kRefused);
}

// Definitions alone, to which a main part is appended before running. In c() the bool test must
// precede the int test, because True is an int in Python. Integers from 2**63 up to 2**64 - 1 wrap
// to negatives, and wider ones give int:too-wide, which matches no expected text. The
// surrogatepass option lets a lone surrogate be rendered instead of raising an exception that
// canonical() would turn into a refusal.
constexpr std::string_view kPythonCanonical = R"(
import datetime, plistlib, struct, sys
REF = datetime.datetime(2001, 1, 1)
def q(s):
    return '"' + ''.join(chr(b) if 0x20 <= b < 0x7f and b not in (0x5c, 0x22) else '\\x%02x' % b
                         for b in s.encode('utf-8', 'surrogatepass')) + '"'
def c(v):
    if isinstance(v, bool): return 'true' if v else 'false'
    if isinstance(v, int):
        if 2**63 <= v < 2**64: v -= 2**64
        return str(v) if -2**63 <= v < 2**63 else 'int:too-wide'
    if isinstance(v, float): return 'r:' + struct.pack('>d', v).hex()
    if isinstance(v, str): return q(v)
    if isinstance(v, bytes): return 'd:' + v.hex()
    if isinstance(v, datetime.datetime):
        t = v - REF
        return 't:fraction' if t.microseconds else 't:%d' % (t.days * 86400 + t.seconds)
    if isinstance(v, list): return '[' + ','.join(map(c, v)) + ']'
    if isinstance(v, dict): return '{' + ','.join(q(k) + ':' + c(x) for k, x in v.items()) + '}'
    return 'other:' + repr(v)
def canonical(doc):
    try:
        return c(plistlib.loads(doc))
    except Exception:
        return 'refused'
)";

// plistlib's reading of each document, one line each.
std::vector<std::string> plistlibs(const std::vector<std::string>& docs) {
  std::string input;
  // Each document is preceded by its length, because documents contain newlines and even NULs that
  // would defeat a separator. The seven bytes of <true/> are sent as 7, a newline and then the
  // text. One Python process answers for the whole table.
  for (const auto& doc : docs) input += std::to_string(doc.size()) + "\n" + doc;
  const std::string program = std::string(kPythonCanonical) + R"(
data = open(sys.argv[1], 'rb').read()
at, out = 0, []
while at < len(data):
    nl = data.index(b'\n', at)
    n = int(data[at:nl])
    out.append(canonical(data[nl + 1:nl + 1 + n]))
    at = nl + 1 + n
sys.stdout.write('\n'.join(out) + '\n')
)";
  const std::string text(as_text(run_python(program, as_bytes(input))));
  std::vector<std::string> lines;
  // Depends on the newline the program writes after its last line. Without it find() would return
  // npos, nl + 1 would wrap to 0 and the loop would start over without end.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The body is inserted exactly as given, with no escaping, so cases can pass malformed markup,
// invalid UTF-8 or an embedded NUL.
std::string in_plist(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + std::string(body) + "</plist>\n";
}

// Unscoped, so that the tables can write the bare names.
enum Reference { kAgrees, kDiffers };

// The two references are positional and default to agreement. A case on which libplist alone
// differs therefore has to spell out kAgrees for plistlib first, while a single trailing kDiffers
// speaks of plistlib.
struct Case {
  const char* name;
  std::string doc;
  std::optional<Value> expected;  // nothing: refused
  Reference plistlib = kAgrees;
  Reference libplist = kAgrees;
};

// Each of the three readers is compared with the expected text, not with the others. kDiffers thus
// says that a reference gives something else, without recording what: for 18446744073709551616
// plistlib yields int:too-wide where a refusal is expected.
void check_table(const std::vector<Case>& cases) {
  std::vector<std::string> docs;
  for (const auto& c : cases) docs.push_back(c.doc);
  const std::vector<std::string> python = plistlibs(docs);
  // Must stop the function rather than merely report, since python[i] is indexed below. A fatal
  // assertion needs a function returning void, so this helper has to stay one.
  ASSERT_EQ(python.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string want = c.expected ? canonical(*c.expected) : std::string(kRefused);
    EXPECT_EQ(ours(c.doc), want) << c.name;
    // A difference from a reference reader is stated in the table, and stays one.
    if (c.plistlib == kAgrees)
      EXPECT_EQ(python[i], want) << c.name << ": plistlib";
    else
      EXPECT_NE(python[i], want) << c.name << ": plistlib agrees now";
    if (c.libplist == kAgrees)
      EXPECT_EQ(libplists(c.doc), want) << c.name << ": libplist";
    else
      EXPECT_NE(libplists(c.doc), want) << c.name << ": libplist agrees now";
  }
}

// The largest time in the tables, 253402300799, is far below 2^53, so the conversion to double is
// exact.
Date utc(std::int64_t unix) { return Date::from_unix_seconds(static_cast<double>(unix)); }

// XML parsers turn a raw CR LF into LF, hence the difference from plistlib on that case; a CR
// written as &#13; escapes this and comes through unchanged in both.
TEST(XmlRead, TextAsTheReferenceReadersReadIt) {
  // The raw NUL case gives its length, 20, explicitly: 8 bytes of start tag, 3 of text and 9 of
  // end tag. Built from the literal alone, the string would end at the NUL. In the CDATA case the
  // first of the three closing brackets is content, as the section ends at the last two and the
  // '>'.
  check_table({
      {"predefined entities and character references",
       in_plist("<string>a &amp; &lt; &gt; &quot; &apos; &#65; &#x42; &#x1F600;</string>"),
       Value("a & < > \" ' A B \xF0\x9F\x98\x80")},
      {"CDATA inside text", in_plist("<string>x<![CDATA[a<b&c]]]>y</string>"), Value("xa<b&c]y")},
      {"comment inside text", in_plist("<string>a<!-- c -->b</string>"), Value("ab")},
      {"whitespace kept", in_plist("<string>  sp\n\t</string>"), Value("  sp\n\t")},
      {"a lone '>' and ']'", in_plist("<string>a > b ] ]]</string>"), Value("a > b ] ]]")},
      {"empty string", in_plist("<array><string/><string></string></array>"), Value(Array{"", ""})},
      {"UTF-8 text", in_plist("<string>caf\xC3\xA9 \xE2\x9C\x93</string>"), Value("caf\xC3\xA9 \xE2\x9C\x93")},
      {"raw CR kept as it stands", in_plist("<string>a\r\nb</string>"), Value("a\r\nb"), kDiffers},
      {"CR by reference", in_plist("<string>a&#13;b</string>"), Value("a\rb")},
      {"unknown entity", in_plist("<string>&nbsp;</string>"), std::nullopt},
      {"entity without ';'", in_plist("<string>&amp</string>"), std::nullopt},
      {"bare '&'", in_plist("<string>a & b</string>"), std::nullopt},
      {"reference to NUL", in_plist("<string>&#0;</string>"), std::nullopt},
      {"reference to a control", in_plist("<string>&#1;</string>"), std::nullopt, kAgrees, kDiffers},
      {"reference to a surrogate", in_plist("<string>&#xD800;</string>"), std::nullopt},
      {"reference to U+FFFE", in_plist("<string>&#xFFFE;</string>"), std::nullopt, kAgrees, kDiffers},
      {"reference past U+10FFFF", in_plist("<string>&#x110000;</string>"), std::nullopt},
      {"malformed reference", in_plist("<string>&#1a;</string>"), std::nullopt},
      {"raw control character", in_plist("<string>\x01</string>"), std::nullopt, kAgrees, kDiffers},
      {"raw NUL", in_plist(std::string("<string>a\0b</string>", 20)), std::nullopt},
      {"text not UTF-8", in_plist("<string>\xFF</string>"), std::nullopt},
      {"overlong UTF-8", in_plist("<string>\xC0\x80</string>"), std::nullopt},
      {"raw U+FFFF", in_plist("<string>\xEF\xBF\xBF</string>"), std::nullopt, kAgrees, kDiffers},
      {"']]>' in text", in_plist("<string>a]]>b</string>"), std::nullopt, kAgrees, kDiffers},
      {"'<' in text", in_plist("<string>a<b</string>"), std::nullopt},
      {"element inside text", in_plist("<string>a<b/>c</string>"), std::nullopt, kDiffers},
      {"instruction inside text", in_plist("<string>a<?pi x?>b</string>"), std::nullopt, kDiffers},
      {"unterminated CDATA", in_plist("<string><![CDATA[ab</string>"), std::nullopt},
  });
}

// Overflow is treated differently by type. An integer outside -2^63 to 2^64 - 1 is refused, while
// 1e400 reads as infinity and 1e-400 as zero. Leading zeros do not mean octal, so 007 is 7, and
// 0x1F is 31. Python's int() takes underscores, which is why plistlib differs on 1_000.
TEST(XmlRead, NumbersAsTheReferenceReadersReadThem) {
  check_table({
      {"integers",
       in_plist("<array><integer>42</integer><integer>-5</integer><integer> 7 </integer>"
                "<integer>+5</integer><integer>007</integer><integer>0x1F</integer></array>"),
       Value(Array{42, -5, 7, 5, 7, 31})},
      {"the 64-bit ends",
       in_plist("<array><integer>-9223372036854775808</integer><integer>9223372036854775807</integer>"
                "<integer>18446744073709551615</integer></array>"),
       Value(Array{INT64_MIN, INT64_MAX, Integer::from_signed(-1)})},
      {"integer past 64 bits", in_plist("<integer>18446744073709551616</integer>"), std::nullopt, kDiffers, kDiffers},
      {"integer below -2^63", in_plist("<integer>-9223372036854775809</integer>"), std::nullopt, kDiffers, kDiffers},
      {"integer with trailing text", in_plist("<integer>12abc</integer>"), std::nullopt, kAgrees, kDiffers},
      {"empty integer", in_plist("<integer></integer>"), std::nullopt, kAgrees, kDiffers},
      {"self-closed integer", in_plist("<integer/>"), std::nullopt, kAgrees, kDiffers},
      {"negative hexadecimal", in_plist("<integer>-0x1F</integer>"), std::nullopt, kAgrees, kDiffers},
      {"underscores", in_plist("<integer>1_000</integer>"), std::nullopt, kDiffers, kDiffers},
      {"two signs", in_plist("<integer>--5</integer>"), std::nullopt, kAgrees, kDiffers},
      {"reals",
       in_plist("<array><real>1.5</real><real> -0.25 </real><real>5</real><real>.5</real>"
                "<real>1e3</real><real>+2.5E-3</real></array>"),
       Value(Array{1.5, -0.25, 5.0, 0.5, 1000.0, 2.5e-3})},
      {"reals out of range", in_plist("<array><real>1e400</real><real>-1e400</real><real>1e-400</real></array>"),
       Value(Array{HUGE_VAL, -HUGE_VAL, 0.0})},
      {"named reals", in_plist("<array><real>inf</real><real>-Infinity</real><real>nan</real></array>"),
       Value(Array{HUGE_VAL, -HUGE_VAL, std::nan("")})},
      {"real with trailing text", in_plist("<real>1.5x</real>"), std::nullopt, kAgrees, kDiffers},
      {"hexadecimal real", in_plist("<real>0x10</real>"), std::nullopt, kAgrees, kDiffers},
      {"empty real", in_plist("<real></real>"), std::nullopt, kAgrees, kDiffers},
      {"decimal comma", in_plist("<real>1,5</real>"), std::nullopt, kAgrees, kDiffers},
      {"NaN with a payload", in_plist("<real>nan(1)</real>"), std::nullopt, kAgrees, kDiffers},
  });
}

// The first date is 18263 days of 86400 seconds after 1970 plus 11045 seconds, giving 1577934245.
// For spare bits, AB== carries the twelve bits 000000 000001: the first eight make the byte 0 and
// the last four, 0001, are dropped without a refusal. Surplus padding is accepted too, but missing
// padding and characters after the padding are not.
TEST(XmlRead, DatesDataAndBooleansAsTheReferenceReadersReadThem) {
  check_table({
      {"date", in_plist("<date>2020-01-02T03:04:05Z</date>"), Value(utc(1577934245))},
      {"leap day", in_plist("<date>2020-02-29T23:59:59Z</date>"), Value(utc(1583020799))},
      {"date before 1901", in_plist("<date>1900-01-02T03:04:05Z</date>"), Value(utc(-2208891355)), kAgrees, kDiffers},
      {"first and last years",
       in_plist("<array><date>0001-01-01T00:00:00Z</date><date>9999-12-31T23:59:59Z</date></array>"),
       Value(Array{utc(-62135596800), utc(253402300799)}), kAgrees, kDiffers},
      {"no leap day", in_plist("<date>2019-02-29T00:00:00Z</date>"), std::nullopt, kAgrees, kDiffers},
      {"month 13", in_plist("<date>2020-13-02T03:04:05Z</date>"), std::nullopt, kAgrees, kDiffers},
      {"second 60", in_plist("<date>2020-01-02T03:04:60Z</date>"), std::nullopt, kAgrees, kDiffers},
      {"fraction of a second", in_plist("<date>2020-01-02T03:04:05.5Z</date>"), std::nullopt, kAgrees, kDiffers},
      {"no zone", in_plist("<date>2020-01-02T03:04:05</date>"), std::nullopt, kAgrees, kDiffers},
      {"date padded", in_plist("<date> 2020-01-02T03:04:05Z</date>"), std::nullopt, kAgrees, kDiffers},
      {"year only", in_plist("<date>2020Z</date>"), std::nullopt, kAgrees, kDiffers},
      {"data", in_plist("<array><data>AAEC</data><data>AAE=</data><data>AA==</data><data/></array>"),
       Value(Array{Bytes{0, 1, 2}, Bytes{0, 1}, Bytes{0}, Bytes{}})},
      {"data in lines", in_plist("<data>\n\tAAEC\n\tAA EC\r\n\t</data>"), Value(Bytes{0, 1, 2, 0, 1, 2})},
      {"data with extra padding and spare bits", in_plist("<array><data>AAEC====</data><data>AB==</data></array>"),
       Value(Array{Bytes{0, 1, 2}, Bytes{0}})},
      {"data without padding", in_plist("<data>AAE</data>"), std::nullopt, kAgrees, kDiffers},
      {"data of one character", in_plist("<data>A</data>"), std::nullopt, kAgrees, kDiffers},
      {"data outside the alphabet", in_plist("<data>A!EC</data>"), std::nullopt, kAgrees, kDiffers},
      {"data after padding", in_plist("<data>AA==AA==</data>"), std::nullopt, kDiffers, kDiffers},
      {"booleans", in_plist("<array><true/><false></false><true /></array>"), Value(Array{true, false, true})},
      {"boolean with content", in_plist("<true>x</true>"), std::nullopt, kDiffers, kDiffers},
  });
}

// plistlib recognises XML by the first bytes of the input, so it differs on a bare <integer> and
// on white space before the root. For the duplicate key, a keeps its place before b but takes the
// later value 2, just as assigning to an existing key does in a Python dict.
TEST(XmlRead, StructureAsTheReferenceReadersReadIt) {
  const std::string apple_header =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  check_table({
      {"Apple's header, comments and instructions",
       apple_header + "<!-- a --><?app x?>\n<plist version=\"1.0\"><!-- b --><dict><!-- c --><key>a</key>"
                      "<!-- d --><true/></dict><?app y?></plist>\n<!-- e -->\n",
       Value(Dictionary{{"a", true}})},
      {"no declaration", "<plist><array/></plist>", Value(Array{})},
      {"no <plist> after a declaration", "<?xml version=\"1.0\"?><integer>5</integer>", Value(5)},
      {"no <plist> and no declaration", "<integer>5</integer>", Value(5), kDiffers},
      {"byte order mark", "\xEF\xBB\xBF<plist><true/></plist>", Value(true), kAgrees, kDiffers},
      {"space before the root", "\n <plist><true/></plist>", Value(true), kDiffers},
      {"attributes", in_plist("<string a=\"x>y\" b='z'>s</string >"), Value("s")},
      {"unquoted attribute", in_plist("<string a=x>s</string>"), std::nullopt, kAgrees, kDiffers},
      {"duplicate key: the last value in the first place",
       in_plist("<dict><key>a</key><integer>1</integer><key>b</key><true/><key>a</key><integer>2</integer></dict>"),
       Value(Dictionary{{"a", 2}, {"b", true}})},
      {"empty keys", in_plist("<array><dict><key></key><true/></dict><dict><key/><false/></dict></array>"),
       Value(Array{Dictionary{{"", true}}, Dictionary{{"", false}}}), kAgrees, kDiffers},
      {"keys like CF$UID stay dictionaries", in_plist("<dict><key>CF$UID</key><integer>7</integer></dict>"),
       Value(Dictionary{{"CF$UID", 7}})},
      {"empty containers", in_plist("<array><array/><dict/><array></array><dict></dict></array>"),
       Value(Array{Array{}, Dictionary{}, Array{}, Dictionary{}})},
      {"key without a value", in_plist("<dict><key>a</key></dict>"), std::nullopt, kAgrees, kDiffers},
      {"value without a key", in_plist("<dict><integer>1</integer></dict>"), std::nullopt},
      {"two keys", in_plist("<dict><key>a</key><key>b</key><true/></dict>"), std::nullopt},
      {"a key outside a dictionary", in_plist("<key>a</key>"), std::nullopt, kAgrees, kDiffers},
      {"text in an array", in_plist("<array>junk<true/></array>"), std::nullopt, kDiffers},
      {"mismatched end tag", in_plist("<array><true/></dict>"), std::nullopt},
      {"unknown element", in_plist("<foo/>"), std::nullopt, kDiffers},
      {"upper-case element", in_plist("<TRUE/>"), std::nullopt, kDiffers},
      {"empty <plist>", in_plist(""), std::nullopt, kDiffers},
      {"two values in <plist>", in_plist("<true/><false/>"), std::nullopt, kDiffers, kDiffers},
      {"text after the list", in_plist("<true/>") + "junk", std::nullopt, kAgrees, kDiffers},
      {"a second declaration", in_plist("<true/>") + "<?xml version=\"1.0\"?>", std::nullopt, kAgrees, kDiffers},
      {"no </plist>", "<plist><true/>", std::nullopt, kAgrees, kDiffers},
      {"truncated dictionary", "<plist><dict><key>a</key>", std::nullopt},
      {"internal document type subset", "<!DOCTYPE plist [ <!ENTITY x \"y\"> ]><plist><string>a</string></plist>",
       std::nullopt, kAgrees, kDiffers},
      {"comment holding '--'", "<plist><!-- a -- b --><true/></plist>", std::nullopt, kAgrees, kDiffers},
      {"comment not UTF-8", "<plist><!-- \xFF --><true/></plist>", std::nullopt, kAgrees, kDiffers},
      {"nothing but a comment", "<!-- only -->", std::nullopt},
  });
}

// Random values written by a Python program of ours with every form the dialect allows (references,
// sections, comments, padding, each header), checked to read back in plistlib as they were made.
constexpr std::string_view kRandomDocuments = R"(
import base64, datetime, random
rnd = random.Random(20261229)
ALPHABET = 'abcXYZ019 \t\n&<>"\']\r\u00e9\u2713\U0001F600'
def text():
    return ''.join(rnd.choice(ALPHABET) for _ in range(rnd.randrange(0, 12)))
def escaped(s):
    out = []
    for ch in s:
        r = rnd.random()
        if ch in '&<>\r':
            out.append({'&': '&amp;', '<': '&lt;', '>': '&gt;', '\r': '&#13;'}[ch] if r < .7 else '&#x%x;' % ord(ch))
        elif r < .05: out.append('&#%d;' % ord(ch))
        elif r < .08: out.append('<![CDATA[%s]]>' % ch)
        elif r < .1: out.append('<!-- c -->' + ch)
        else: out.append(ch)
    return ''.join(out)
def gap():
    return rnd.choice(['', '\n', '\n\t\t', '  ', '<!-- note -->', '\n<?app x?>\n'])
def leaf():
    kind = rnd.randrange(7)
    if kind == 0:
        s = text()
        return s, ('<string>%s</string>' % escaped(s)) if s or rnd.random() < .5 else '<string/>'
    if kind == 1:
        v = rnd.choice([rnd.randrange(-2**63, 2**64), rnd.randrange(-1000, 1000), 0])
        form = str(v) if v < 0 or rnd.random() < .7 else rnd.choice(['+%d' % v, '0x%x' % v, ' %d\n' % v])
        return v, '<integer>%s</integer>' % form
    if kind == 2:
        v = rnd.choice([rnd.uniform(-1e6, 1e6), rnd.random() * 10 ** rnd.randrange(-300, 300), float('inf'), 0.0])
        return v, '<real>%s</real>' % rnd.choice([repr(v), '%.17e' % v, ' %r ' % v])
    if kind == 3:
        v = rnd.random() < .5
        return v, rnd.choice(['<%s/>', '<%s></%s>']).replace('%s', 'true' if v else 'false')
    if kind == 4:
        v = datetime.datetime(rnd.randrange(1, 10000), rnd.randrange(1, 13), rnd.randrange(1, 29),
                              rnd.randrange(24), rnd.randrange(60), rnd.randrange(60))
        return v, '<date>%04d-%02d-%02dT%02d:%02d:%02dZ</date>' % (v.year, v.month, v.day, v.hour, v.minute, v.second)
    if kind == 5:
        v = bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 90)))
        b = base64.b64encode(v).decode()
        cut = ''.join(c + ('\n\t' if i % 17 == 16 else '') for i, c in enumerate(b))
        return v, '<data>%s</data>' % rnd.choice([b, cut, '\n' + cut + '\n'])
    return [], rnd.choice(['<array/>', '<array></array>'])
def node(depth):
    kind = rnd.randrange(4) if depth < 4 else 3
    if kind == 0:
        items = [node(depth + 1) for _ in range(rnd.randrange(0, 6))]
        return [v for v, _ in items], '<array>' + ''.join(gap() + x for _, x in items) + gap() + '</array>'
    if kind == 1:
        keys = list(dict.fromkeys(text() for _ in range(rnd.choice([3, 6, 40] if depth < 2 else [2, 4]))))
        items = [(k, node(depth + 1)) for k in keys]
        body = ''.join(gap() + '<key>%s</key>' % escaped(k) + gap() + x for k, (_, x) in items)
        return {k: v for k, (v, _) in items}, '<dict>' + body + gap() + '</dict>'
    return leaf()
HEADERS = ['<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
           '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n', '<?xml version="1.0"?>', '']
docs = []
for i in range(300):
    value, body = node(0)
    doc = (rnd.choice(HEADERS) + '<plist version="1.0">' + gap() + body + gap() + '</plist>\n').encode()
    if i % 10 == 0 and '\\r' not in repr(value):
        doc = plistlib.dumps(value, sort_keys=False)
    assert plistlib.loads(doc) == value, doc
    docs.append(doc)
sys.stdout.buffer.write(b''.join(b'%d\n' % len(d) + d + canonical(d).encode() + b'\n' for d in docs))
)";

TEST(XmlRead, RandomDocumentsReadAsPlistlibReadsThem) {
  // The generator runs after the shared definitions and uses their imports and canonical(). Its
  // seed is fixed, so a failure can be repeated. For each document it writes the length, a
  // newline, the document, plistlib's reading and a newline.
  const Bytes out = run_python(std::string(kPythonCanonical) + std::string(kRandomDocuments));
  // A view into out, as are doc and theirs below, so out must live as long as the loop.
  const std::string_view all = as_text(out);
  std::size_t count = 0;
  for (std::size_t at = 0; at < all.size(); ++count) {
    const std::size_t nl = all.find('\n', at);
    const std::size_t n = std::stoul(std::string(all.substr(at, nl - at)));
    const std::string_view doc = all.substr(nl + 1, n);
    // The reading starts directly after the n bytes of the document and runs to the next newline.
    // It holds none itself, as in-string newlines are escaped.
    const std::size_t end = all.find('\n', nl + 1 + n);
    const std::string_view theirs = all.substr(nl + 1 + n, end - (nl + 1 + n));
    // The generator makes valid documents only. Without this check, a refusal by both readers
    // would compare equal and pass.
    ASSERT_NE(theirs, kRefused) << doc;
    EXPECT_EQ(ours(doc), theirs) << doc;
    at = end + 1;
  }
  // Matches the generator's range(300), and catches empty or shortened output, for which the loop
  // would run too few times and still succeed.
  EXPECT_EQ(count, 300u);
}

// The innermost array is empty, so the document holds exactly as many values as levels.
std::string nested_arrays(std::size_t levels) {
  std::string doc = "<plist>";
  for (std::size_t i = 0; i < levels; ++i) doc += "<array>";
  for (std::size_t i = 0; i < levels; ++i) doc += "</array>";
  return doc + "</plist>";
}

TEST(XmlRead, BoundsNestingAndValueCount) {
  // With the outermost array at depth 0, kMaxDepth + 1 levels put the innermost at depth
  // kMaxDepth, the last one admitted. One more level has to throw.
  EXPECT_NO_THROW(from_xml(as_bytes(nested_arrays(kMaxDepth + 1))));
  EXPECT_THROW(from_xml(as_bytes(nested_arrays(kMaxDepth + 2))), Error);
  std::string many = "<plist><array>";
  // Starts at 1 because the enclosing array counts as a value itself: kMaxValues - 1 booleans and
  // the array reach the limit exactly, and the extra <true/> in the last check passes it.
  for (std::uint64_t i = 1; i < kMaxValues; ++i) many += "<true/>";
  EXPECT_EQ(from_xml(as_bytes(many + "</array></plist>")).as_array()->size(), kMaxValues - 1);
  EXPECT_THROW(from_xml(as_bytes(many + "<true/></array></plist>")), Error);
}

TEST(XmlRead, ErrorsNameWhatAndWhere) {
  try {
    from_xml(as_bytes(std::string("<plist><array><true/></dict></plist>")));
    // Reached when nothing was thrown; without it, a reader that accepted the document would pass
    // the test.
    FAIL() << "read";
  } catch (const Error& e) {
    // Offsets count from 0 and point at the start of the offending tag: <plist>, <array> and
    // <true/> take seven bytes each, so </dict> begins at 21. The whole message is compared, so
    // rewording it means changing this line.
    EXPECT_STREQ(e.what(), "malformed XML property list: <array> closed by </dict> at byte 21");
  }
}

}  // namespace
}  // namespace pelorus::plist
