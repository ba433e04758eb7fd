/*
 * Serialises a plist value tree as an XML property list in one string. Both to_xml overloads write
 * the header, hand the tree to an XmlWriter at level 0 and add the footer. The writer recurses
 * over a single shared buffer: value picks an overload of one by the stored type, and arrays and
 * dictionaries call value again one level deeper. Strings and keys pass through text, which
 * escapes them or throws; on a throw the caller gets no partial document.
 */
#include <array>
#include <charconv>
#include <cmath>

#include "core/base64.hpp"
#include "plist/codec.hpp"
#include "core/utf8.hpp"

namespace pelorus::plist {

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";

bool xml_char(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0a || cp == 0x0d;
  return cp != 0xfffe && cp != 0xffff;
}

class XmlWriter {
 public:
  std::string out;

  void value(const Value& v, std::size_t level) {
    std::visit([&](const auto& x) { one(x, level); }, v.storage());
  }
  void dictionary(const Dictionary& d) { one(d, 0); }

 private:
  void indent(std::size_t level) { out.append(level, '\t'); }

  void text(std::string_view s) {
    if (!valid_utf8(s)) throw InvalidUtf8("string is not valid UTF-8");
    // No increment here: next_code_point moves i past what it read, so start to i spans one code
    // point. A two-byte character at 0 leaves i at 2, and both bytes are copied as they stand.
    for (std::size_t i = 0; i < s.size();) {
      std::size_t start = i;
      // Dereferenced without a test because valid_utf8 has already refused malformed input.
      char32_t cp = *next_code_point(s, i);
      if (!xml_char(cp)) throw Error("string holds a character XML cannot carry");
      switch (cp) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '\r':
          out += "&#13;";
          break;  // a raw CR would be read back as LF
        default:
          out.append(s.substr(start, i - start));
      }
    }
  }

  // The body is not escaped, so callers must pass text free of markup, as base64, dates and
  // numbers are.
  void element(std::string_view tag, std::string_view body, std::size_t level) {
    indent(level);
    out += '<';
    out += tag;
    out += '>';
    out += body;
    out += "</";
    out += tag;
    out += ">\n";
  }

  void one(const Array& a, std::size_t level) {
    indent(level);
    if (a.empty()) {
      out += "<array/>\n";
      return;
    }
    out += "<array>\n";
    for (const Value& item : a) value(item, level + 1);
    indent(level);
    out += "</array>\n";
  }

  void one(const Dictionary& d, std::size_t level) {
    indent(level);
    if (d.empty()) {
      out += "<dict/>\n";
      return;
    }
    out += "<dict>\n";
    for (const auto& [key, item] : d) {
      indent(level + 1);
      out += "<key>";
      text(key);
      out += "</key>\n";
      value(item, level + 1);
    }
    indent(level);
    out += "</dict>\n";
  }

  void one(bool b, std::size_t level) {
    indent(level);
    out += b ? "<true/>\n" : "<false/>\n";
  }

  void one(const Bytes& data, std::size_t level) { element("data", base64_encode(data), level); }

  void one(const Date& d, std::size_t level) {
    std::string iso = d.to_iso8601();
    if (iso.empty()) throw Error("date out of range");
    element("date", iso, level);
  }

  // NaN and the infinities are spelled out here, so to_chars sees finite numbers.
  void one(double r, std::size_t level) {
    std::string body;
    if (std::isnan(r)) {
      body = "nan";
    } else if (std::isinf(r)) {
      body = r < 0 ? "-inf" : "inf";
    } else {
      std::array<char, 64> buf{};
      // Without a precision, to_chars gives the shortest text that reads back as the same double,
      // which fits well within 64 characters.
      auto result = std::to_chars(buf.data(), buf.data() + buf.size(), r);
      body.assign(buf.data(), result.ptr);
      // Keeps a whole number recognisable as a real: 5 becomes 5.0, while 0.5 and 1e+30 stay as
      // they are.
      if (body.find_first_of(".e") == std::string::npos) body += ".0";
    }
    element("real", body, level);
  }

  void one(const Integer& i, std::size_t level) { element("integer", i.to_string(), level); }

  void one(const std::string& s, std::size_t level) {
    indent(level);
    out += "<string>";
    text(s);
    out += "</string>\n";
  }

  // Written as a dictionary whose single key CF$UID holds the number as an integer.
  void one(const Uid& u, std::size_t level) {
    indent(level);
    out += "<dict>\n";
    indent(level + 1);
    out += "<key>CF$UID</key>\n";
    element("integer", std::to_string(u.value), level + 1);
    indent(level);
    out += "</dict>\n";
  }
};

}  // namespace

std::string to_xml(const Value& value) {
  XmlWriter writer;
  writer.out.reserve(256);
  writer.out += kHeader;
  writer.value(value, 0);
  writer.out += kFooter;
  // The move is needed because out is a member, not a local variable, so a plain return would copy
  // it.
  return std::move(writer.out);
}

std::string to_xml(const Dictionary& dictionary) {
  XmlWriter writer;
  writer.out.reserve(256);
  writer.out += kHeader;
  writer.dictionary(dictionary);
  writer.out += kFooter;
  return std::move(writer.out);
}

}  // namespace pelorus::plist
