// A reader of our own for XML property lists. Where libplist and Python's plistlib disagree it
// refuses what either refuses, except that raw carriage returns stay as they are (as libplist and
// Apple's reader keep them) and the root need not be wrapped in <plist>.
#include "plist/xml_reader.hpp"

#include <array>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "plist/codec.hpp"

namespace pelorus::plist {

namespace {

using std::string_view;

// The UTF-8 byte order mark, accepted only as the very first bytes of the input.
constexpr string_view kBom = "\xEF\xBB\xBF";

// Bytes text may hold as they stand: printable ASCII but the three markup ones, tab, LF, CR, and
// every byte of a multi-byte sequence (checked afterwards as UTF-8).
constexpr std::array<bool, 256> make_plain() {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x100; ++c) plain[c] = true;
  plain['\t'] = plain['\n'] = plain['\r'] = true;
  // ']' is taken out so that the text scanners stop at it and can look for "]]>"; '>' by itself
  // remains plain.
  plain['<'] = plain['&'] = plain[']'] = false;
  return plain;
}
constexpr auto kPlain = make_plain();

// ASCII name characters; names past ASCII are no part of the dialect.
constexpr std::array<bool, 256> make_name_char() {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  table['_'] = table[':'] = table['-'] = table['.'] = true;
  return table;
}
constexpr auto kNameChar = make_name_char();

constexpr std::array<std::int8_t, 256> make_base64() {
  std::array<std::int8_t, 256> table{};
  // -1 marks every byte that is not a Base64 digit, including '=' and whitespace, which data()
  // tells apart itself.
  for (auto& entry : table) entry = -1;
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kBase64 = make_base64();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

string_view trimmed(string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Applied to character references, where a number can name anything: 0, most control characters,
// surrogates, U+FFFE and U+FFFF are all refused.
bool xml_char(std::uint32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0a || c == 0x0d;
  return (c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Text with bytes past ASCII must be UTF-8 and free of the two non-characters XML excludes.
bool valid_text(string_view s) {
  if (!valid_utf8(s)) return false;
  // U+FFFE is EF BF BE and U+FFFF is EF BF BF. In text already known to be UTF-8 the byte EF can
  // only start a sequence, so a plain byte search cannot land in the middle of one.
  for (std::size_t at = s.find('\xEF'); at != string_view::npos; at = s.find('\xEF', at + 1))
    if (s.substr(at, 2) == "\xEF\xBF" && at + 2 < s.size() && (s[at + 2] == '\xBE' || s[at + 2] == '\xBF'))
      return false;
  return true;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before. For 2001-01-01
  // this gives y = 2000, era 5, doy 306 and a result of 11323 days, which times 86400 is
  // Date::kUnixOffset.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The month must be 1 to 12, since it indexes the table directly. February has 29 days in 2000 but
// 28 in 1900.
unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// "nan", "inf" or "infinity" in any case.
bool named_real(string_view word) {
  // Eight characters are enough for "infinity"; longer words are turned down by the size test
  // below.
  std::string lower(word.substr(0, 8));
  // Setting this bit lower-cases ASCII letters, and no byte other than a letter can turn into one.
  for (char& c : lower) c = static_cast<char>(c | 0x20);
  return word.size() <= 8 && (lower == "nan" || lower == "inf" || lower == "infinity");
}

// Out-of-range reals read as the C library reads them: infinity or zero with their sign.
double real_out_of_range(const std::string& text) {
  // Created once and kept. The "C" locale fixes '.' as the decimal point, whatever locale the
  // process has set.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// A recursive-descent reader over one contiguous buffer. All parsing methods share the cursor p_:
// each expects it at the start of its construct and leaves it just past the end. value() reads a
// start tag and hands over to element(), which either takes the text and converts it or goes into
// array() or dictionary(), and these call value() again one level deeper. The first error throws,
// so there is no recovery and no partial result.
class XmlReader {
 public:
  // Only points into the caller's bytes, which must outlive the reader. The members are
  // initialised in the order of their declaration, so begin_ has to stay ahead of the other two.
  explicit XmlReader(ByteView data)
      : begin_(reinterpret_cast<const char*>(data.data())), p_(begin_), end_(begin_ + data.size()) {}

  Value run();

 private:
  // Reports the current cursor, as a zero-based offset from the start of the input. That is why
  // some callers set p_ back, or leave it where it was, before failing.
  [[noreturn]] void fail(const std::string& what) const {
    throw Error("malformed XML property list: " + what + " at byte " + std::to_string(p_ - begin_));
  }
  // Compares the remaining length first, so it is usable right at the end of the input. It never
  // moves the cursor.
  bool at(string_view s) const {
    return static_cast<std::size_t>(end_ - p_) >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
  }
  void skip_spaces() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }
  void skip_past(string_view terminator, const char* what);
  void skip_comment();
  void skip_instruction();
  void skip_doctype();
  void skip_misc(bool in_prolog);
  string_view name();
  bool skip_attributes();
  void end_tag(string_view tag);
  string_view text(string_view tag);
  string_view text_slowly(string_view tag, const char* start);
  void reference();
  void cdata();

  Value value(std::size_t depth);
  Value element(string_view tag, bool empty, std::size_t depth);
  Array array(std::size_t depth);
  Dictionary dictionary(std::size_t depth);
  Integer integer(string_view s) const;
  double real(string_view s) const;
  Date date(string_view s) const;
  Bytes data(string_view s) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  // Counts over the whole document, not for each container.
  std::uint64_t values_ = 0;
  std::string scratch_;  // text that entities, sections or comments split
};

void XmlReader::skip_past(string_view terminator, const char* what) {
  const char* found =
      static_cast<const char*>(memmem(p_, static_cast<std::size_t>(end_ - p_), terminator.data(), terminator.size()));
  // The cursor has not moved yet, so the error points to where the search began rather than to the
  // end of the input.
  if (!found) fail(std::string("unterminated ") + what);
  if (!valid_utf8(string_view(p_, static_cast<std::size_t>(found - p_)))) fail(std::string(what) + " not UTF-8");
  p_ = found + terminator.size();
}

void XmlReader::skip_comment() {
  p_ += 4;  // "<!--"
  // Searches for "--" rather than "-->" because XML forbids a double hyphen within a comment. The
  // first one found must therefore be followed directly by '>'.
  skip_past("--", "comment");
  if (p_ >= end_ || *p_ != '>') fail("\"--\" inside a comment");
  ++p_;
}

void XmlReader::skip_instruction() {
  p_ += 2;  // "<?"
  const string_view target = name();
  // An XML declaration is only accepted by run() at the very start, so a target of "xml" in any
  // case is an error here. Longer names such as "xml-stylesheet" pass.
  if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
    fail("XML declaration out of place");
  skip_past("?>", "processing instruction");
}

// A document type naming an outside definition; an internal subset (entity definitions) is refused.
void XmlReader::skip_doctype() {
  p_ += 9;  // "<!DOCTYPE"
  while (p_ < end_ && *p_ != '>') {
    if (*p_ == '[') fail("document type with an internal subset");
    // Jumps over quoted identifiers, so that a '>' or '[' inside the quotes neither ends the
    // document type nor counts as a subset.
    if (*p_ == '"' || *p_ == '\'') {
      const char* close = static_cast<const char*>(std::memchr(p_ + 1, *p_, static_cast<std::size_t>(end_ - p_ - 1)));
      if (!close) fail("unterminated document type");
      p_ = close;
    }
    ++p_;
  }
  if (p_ >= end_) fail("unterminated document type");
  ++p_;
}

// Whitespace, comments and processing instructions; in the prolog a document type too.
void XmlReader::skip_misc(bool in_prolog) {
  // A second document type is not consumed; it is left for value(), which fails on the '!' where a
  // name should be.
  bool doctype_seen = false;
  for (;;) {
    skip_spaces();
    if (at("<!--")) {
      skip_comment();
    } else if (at("<?")) {
      skip_instruction();
    } else if (in_prolog && !doctype_seen && at("<!DOCTYPE")) {
      skip_doctype();
      doctype_seen = true;
    } else {
      return;
    }
  }
}

string_view XmlReader::name() {
  const char* start = p_;
  while (p_ < end_ && kNameChar[static_cast<unsigned char>(*p_)]) ++p_;
  // The table also admits digits, '-' and '.', which may not begin a name, hence the extra tests.
  // The empty case comes first so that *start is not read at the end of the input.
  if (p_ == start || !kNameChar[static_cast<unsigned char>(*start)] || *start == '-' || *start == '.' ||
      (*start >= '0' && *start <= '9'))
    fail("expected a name");
  return {start, static_cast<std::size_t>(p_ - start)};
}

// Attributes are checked for form and ignored; true when the tag closes itself.
bool XmlReader::skip_attributes() {
  for (;;) {
    const char* before = p_;
    skip_spaces();
    if (at("/>")) {
      p_ += 2;
      return true;
    }
    if (at(">")) {
      ++p_;
      return false;
    }
    // No whitespace was skipped, so something is stuck to the tag name or to the previous
    // attribute, as in a="1"b="2".
    if (p_ == before) fail("malformed tag");
    name();
    skip_spaces();
    if (!at("=")) fail("attribute without a value");
    ++p_;
    skip_spaces();
    if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) fail("attribute value not quoted");
    const char quote = *p_++;
    const char* close = static_cast<const char*>(std::memchr(p_, quote, static_cast<std::size_t>(end_ - p_)));
    // XML does not allow a raw '<' in an attribute value. The null test must come first, as the
    // length of the second search depends on close.
    if (!close || std::memchr(p_, '<', static_cast<std::size_t>(close - p_))) fail("malformed attribute value");
    if (!valid_utf8(string_view(p_, static_cast<std::size_t>(close - p_)))) fail("attribute value not UTF-8");
    p_ = close + 1;
  }
}

// At "</": the end tag of `tag`.
void XmlReader::end_tag(string_view tag) {
  const char* start = p_;
  p_ += 2;
  const string_view closing = name();
  if (closing != tag) {
    // Puts the cursor back on "</" so that the error points to the start of the wrong end tag.
    p_ = start;
    fail("<" + std::string(tag) + "> closed by </" + std::string(closing) + ">");
  }
  skip_spaces();
  if (!at(">")) fail("malformed end tag");
  ++p_;
}

Value XmlReader::run() {
  if (at(kBom)) p_ += kBom.size();
  // The character after "<?xml" is checked so that "<?xml-stylesheet" is left to skip_misc() as an
  // ordinary instruction.
  if (at("<?xml") && p_ + 5 < end_ && (is_space(p_[5]) || p_[5] == '?')) skip_past("?>", "XML declaration");
  skip_misc(true);
  if (p_ >= end_) fail("no value");
  Value root;
  // The same kind of check: a longer name such as <plists> is no wrapper and ends up as an unknown
  // element.
  if (at("<plist") && p_ + 6 < end_ && (is_space(p_[6]) || p_[6] == '>' || p_[6] == '/')) {
    p_ += 6;
    if (skip_attributes()) fail("<plist> holds no value");
    skip_misc(false);
    if (at("</")) fail("<plist> holds no value");
    root = value(0);
    skip_misc(false);
    if (!at("</")) fail("<plist> holds more than one value");
    end_tag("plist");
  } else {
    root = value(0);
  }
  // Comments, instructions and whitespace may follow the root, but nothing else.
  skip_misc(false);
  if (p_ != end_) fail("content after the property list");
  return root;
}

// At the '<' of a start tag.
Value XmlReader::value(std::size_t depth) {
  // The root has depth 0, so kMaxDepth itself is still allowed. Checking before any descent bounds
  // the recursion through array() and dictionary().
  if (depth > kMaxDepth) throw Error("property list nested too deeply");
  // Containers count as values as well as what they hold; dictionary keys do not.
  if (++values_ > kMaxValues) throw Error("property list has too many values");
  if (!at("<") || at("</")) fail("expected a value");
  ++p_;
  const string_view tag = name();
  const bool empty = skip_attributes();
  return element(tag, empty, depth);
}

Value XmlReader::element(string_view tag, bool empty, std::size_t depth) {
  // text() returns a view that may lie in scratch_, so the string is copied straight away.
  if (tag == "string") return Value(empty ? std::string() : std::string(text(tag)));
  // A self-closing tag is converted like empty text. That is an error for integer, real and date,
  // but gives zero bytes for data.
  if (tag == "integer") return Value(integer(empty ? string_view() : text(tag)));
  if (tag == "real") return Value(real(empty ? string_view() : text(tag)));
  if (tag == "dict") return Value(empty ? Dictionary() : dictionary(depth));
  if (tag == "array") return Value(empty ? Array() : array(depth));
  if (tag == "true" || tag == "false") {
    // Only an immediate end tag is accepted; even a space or a comment between the two tags is
    // refused.
    if (!empty && !at("</")) fail("<" + std::string(tag) + "> holds content");
    if (!empty) end_tag(tag);
    return Value(tag == "true");
  }
  if (tag == "data") return Value(data(empty ? string_view() : text(tag)));
  if (tag == "date") return Value(date(empty ? string_view() : text(tag)));
  fail("unknown element <" + std::string(tag) + ">");
}

Array XmlReader::array(std::size_t depth) {
  Array items;
  for (;;) {
    skip_misc(false);
    if (at("</")) break;
    // Stray text or the end of the input is not handled here: value() rejects both because it
    // needs a '<'.
    items.push_back(value(depth + 1));
  }
  end_tag("array");
  return items;
}

Dictionary XmlReader::dictionary(std::size_t depth) {
  Dictionary entries;
  for (;;) {
    skip_misc(false);
    if (at("</")) break;
    if (!at("<")) fail("expected a <key>");
    ++p_;
    if (name() != "key") fail("expected a <key>");
    // The key must be an owned copy, because reading the value can overwrite scratch_. A
    // self-closing <key/> stands for the empty key.
    std::string key = skip_attributes() ? std::string() : std::string(text("key"));
    skip_misc(false);
    if (at("</")) fail("key \"" + key + "\" without a value");
    // A repeated key is no error: the entry keeps its first place and takes the last value.
    entries.insert(std::move(key), value(depth + 1));
  }
  end_tag("dict");
  return entries;
}

// The text of `tag` up to and past its end tag. Plain text is a view of the input; text with
// references, sections or comments is gathered in scratch_.
string_view XmlReader::text(string_view tag) {
  const char* start = p_;
  bool wide = false;
  while (p_ < end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (kPlain[c]) {
      // Remembers whether a byte past ASCII was seen, so that pure ASCII text skips the UTF-8
      // check.
      wide |= c >= 0x80;
      ++p_;
      continue;
    }
    if (c == '<' && at("</")) break;
    // Reached on a reference, a ']', other markup or a control character. What was scanned so far
    // is handed over, so nothing is read twice: for "a&amp;b" the slow path starts with "a"
    // already taken.
    return text_slowly(tag, start);
  }
  if (p_ >= end_) fail("unterminated <" + std::string(tag) + ">");
  const string_view s(start, static_cast<std::size_t>(p_ - start));
  if (wide && !valid_text(s)) fail("<" + std::string(tag) + "> text not UTF-8");
  end_tag(tag);
  return s;
}

// The view returned is of scratch_ and lasts only until the next text that needs the slow path, so
// callers must copy or parse it first.
string_view XmlReader::text_slowly(string_view tag, const char* start) {
  scratch_.assign(start, static_cast<std::size_t>(p_ - start));
  while (p_ < end_) {
    const char c = *p_;
    if (kPlain[static_cast<unsigned char>(c)]) {
      scratch_.push_back(c);
      ++p_;
    } else if (c == '&') {
      reference();
    } else if (c == ']') {
      if (at("]]>")) fail("\"]]>\" in text");
      scratch_.push_back(c);
      ++p_;
    } else if (at("</")) {
      break;
    } else if (at("<![CDATA[")) {
      cdata();
    } else if (at("<!--")) {
      // A comment adds nothing, so the text on either side is joined: "ab<!--x-->cd" reads as
      // "abcd".
      skip_comment();
    } else if (c == '<') {
      fail("markup inside <" + std::string(tag) + ">");
    } else {
      fail("control character in text");
    }
  }
  if (p_ >= end_) fail("unterminated <" + std::string(tag) + ">");
  // Checked once over the gathered text, which covers plain runs, references and sections
  // together.
  if (!valid_text(scratch_)) fail("<" + std::string(tag) + "> text not UTF-8");
  end_tag(tag);
  return scratch_;
}

// An entity or character reference, appended to scratch_.
void XmlReader::reference() {
  static constexpr std::pair<string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [entity, c] : kEntities) {
    if (at(entity)) {
      // The character goes straight to the output and is not scanned again, so "&amp;lt;" yields
      // the text "&lt;" and not "<".
      scratch_.push_back(c);
      p_ += entity.size();
      return;
    }
  }
  if (!at("&#")) fail("unknown entity");
  const char* digits = p_ + 2;
  // Only a lower-case 'x' introduces hexadecimal, though its digits may be in either case:
  // "&#x41;" and "&#65;" both give "A".
  const bool hex = digits < end_ && *digits == 'x';
  digits += hex;
  const char* q = digits;
  std::uint32_t code = 0;
  // Stopping once the code passes 0x10FFFF keeps it from overflowing 32 bits however many digits
  // follow. Such a reference then fails one of the two checks after the loop.
  for (; q < end_ && code <= 0x10FFFF; ++q) {
    const char c = *q;
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      break;
    }
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (q == digits || q >= end_ || *q != ';') fail("malformed character reference");
  if (!xml_char(code)) fail("character reference to a character XML excludes");
  append_utf8(scratch_, code);
  // Moved only on success, so errors in a reference are reported at its '&'.
  p_ = q + 1;
}

void XmlReader::cdata() {
  p_ += 9;  // "<![CDATA["
  const char* close = static_cast<const char*>(memmem(p_, static_cast<std::size_t>(end_ - p_), "]]>", 3));
  if (!close) fail("unterminated CDATA section");
  // Section content is literal, so '<', '&' and ']' are allowed here although kPlain leaves them
  // out, and "&amp;" stays five characters. Control characters are still refused.
  for (const char* q = p_; q < close; ++q)
    if (!kPlain[static_cast<unsigned char>(*q)] && *q != '<' && *q != '&' && *q != ']') {
      p_ = q;
      fail("control character in text");
    }
  scratch_.append(p_, static_cast<std::size_t>(close - p_));
  p_ = close + 3;
}

// Decimal with an optional sign, or hexadecimal after "0x"; a value past 64 bits is refused. A
// non-negative value past INT64_MAX is taken as negative, as libplist reads it.
Integer XmlReader::integer(string_view s) const {
  s = trimmed(s);
  int base = 10;
  bool negative = false;
  // Needs at least one digit after the prefix; a bare "0x" is read as decimal and fails at the
  // 'x'. A sign before "0x" fails in the same way.
  if (s.size() > 2 && s[0] == '0' && (s[1] | 0x20) == 'x') {
    base = 16;
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // Form is judged before range. For too many digits from_chars still reports the end of the
  // number, so "99999999999999999999" is out of range while "12x" is malformed.
  if (s.empty() || end != s.data() + s.size()) fail("malformed <integer>");
  // The negative side reaches one further than the positive, so -9223372036854775808 is accepted.
  if (error != std::errc() || (negative && magnitude > std::uint64_t{1} << 63)) fail("<integer> out of range");
  // Negating as unsigned wraps to the right two's complement bits, where negating 2^63 as a signed
  // number would overflow.
  if (negative) return Integer::from_signed(static_cast<std::int64_t>(0 - magnitude));
  // For example, 0xFFFFFFFFFFFFFFFF becomes -1.
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
    return Integer::from_signed(static_cast<std::int64_t>(magnitude));
  return Integer::from_unsigned(magnitude);
}

// Decimal notation, or nan, inf and infinity in any case, with an optional sign.
double XmlReader::real(string_view s) const {
  s = trimmed(s);
  // from_chars takes a leading '-' but not a '+', so the plus is removed here and "+-1" has to be
  // refused by hand.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') fail("malformed <real>");
  }
  const string_view word = !s.empty() && s[0] == '-' ? s.substr(1) : s;
  // Narrows what from_chars would take by itself, such as "nan(1)", to digits, signs, points,
  // exponents and the three names.
  if (s.empty() || (word.find_first_not_of("0123456789.eE+-") != string_view::npos && !named_real(word)))
    fail("malformed <real>");
  double v = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Catches input that is only partly a number, such as "1.5.2" or "1e".
  if (end != s.data() + s.size()) fail("malformed <real>");
  if (error == std::errc::result_out_of_range) return real_out_of_range(std::string(s));
  if (error != std::errc()) fail("malformed <real>");
  return v;
}

// "YYYY-MM-DDTHH:MM:SSZ", years 1 to 9999, in UTC.
Date XmlReader::date(string_view s) const {
  constexpr string_view kForm = "0000-00-00T00:00:00Z";
  // The text is not trimmed, so whitespace around a date is an error.
  if (s.size() != kForm.size()) fail("malformed <date>");
  // A '0' in the form stands for any digit; every other character must match exactly. After this
  // loop number() can convert without checks.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (kForm[i] == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != kForm[i]) fail("malformed <date>");
  auto number = [&](std::size_t at, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
    return v;
  };
  const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // The month is tested before days_in_month() uses it. Leap seconds, written as second 60, are
  // refused.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    fail("<date> out of range");
  // 2020-01-01T00:00:00Z gives 1577836800 here, stored as 599529600 seconds since 2001. Whole
  // seconds in this range are exact in a double.
  const std::int64_t unix = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Date::from_unix_seconds(static_cast<double>(unix));
}

// Base64 with whitespace anywhere; padding may be left longer than needed, as both reference
// readers allow, but never short.
Bytes XmlReader::data(string_view s) const {
  Bytes out;
  out.reserve(s.size() / 4 * 3);
  std::uint32_t bits = 0;
  std::size_t held = 0;
  std::size_t i = 0;
  for (; i < s.size() && s[i] != '='; ++i) {
    const std::int8_t d = kBase64[static_cast<unsigned char>(s[i])];
    if (d < 0) {
      if (is_space(s[i])) continue;
      fail("malformed <data>");
    }
    // Each digit adds six bits and four make three bytes: "TWFu" holds 19, 22, 5 and 46, which
    // together are 0x4D616E, or "Man".
    bits = (bits << 6) | static_cast<std::uint32_t>(d);
    if (++held == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      held = 0;
      bits = 0;
    }
  }
  std::size_t padding = 0;
  // Past the first '=' only more '=' and whitespace may follow, so a second Base64 run appended to
  // a padded one is refused.
  for (; i < s.size(); ++i) {
    if (s[i] == '=') {
      ++padding;
    } else if (!is_space(s[i])) {
      fail("malformed <data>");
    }
  }
  // One leftover digit carries only six bits, too few for a byte, so no amount of padding makes it
  // valid.
  if (held == 1 || (held == 2 && padding < 2) || (held == 3 && padding < 1)) fail("malformed <data>");
  // Two digits hold 12 bits and three hold 18, so the first byte sits above 4 or 10 lower bits.
  // "TQ==" gives 1232, and shifted by 4 that is 77, or "M".
  if (held >= 2) out.push_back(static_cast<std::uint8_t>(bits >> (held == 2 ? 4 : 10)));
  if (held == 3) out.push_back(static_cast<std::uint8_t>(bits >> 2));
  return out;
}

}  // namespace

// A new reader for each call starts the value count at zero. Text and data are copied into the
// result, so it does not depend on the input buffer afterwards.
Value from_xml(ByteView data) { return XmlReader(data).run(); }

}  // namespace pelorus::plist
