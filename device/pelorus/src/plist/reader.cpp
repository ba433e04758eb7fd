// Binary lists are read directly once their structure has been checked (bounds, cycles, expanded
// size, depth); XML ones by the reader of their own.
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "plist/codec.hpp"
#include "core/utf8.hpp"
#include "plist/xml_reader.hpp"

namespace pelorus::plist {

namespace {

// A binary list may hold at most this many bytes of strings and data once shared objects are
// counted each time they are used.
constexpr std::uint64_t kMaxPayloadBytes = 64u << 20;

constexpr char kBinaryMagic[] = "bplist00";
constexpr std::size_t kTrailerSize = 32;

[[noreturn]] void fail(const std::string& what) { throw Error(what); }

std::uint64_t load_be(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The checked structure of a binary list: each object's references, leaf payload size, and the
// expanded size and depth of the tree it stands for.
class BinaryCheck {
 public:
  explicit BinaryCheck(ByteView data) : data_(data) {}

  void run() {
    if (data_.size() < 8 + kTrailerSize) fail("binary property list too short");
    const std::uint8_t* trailer = data_.data() + data_.size() - kTrailerSize;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    std::uint64_t count = load_be(trailer + 8, 8);
    std::uint64_t top = load_be(trailer + 16, 8);
    std::uint64_t table = load_be(trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8)
      fail("binary property list has bad integer sizes");
    std::uint64_t body_end = data_.size() - kTrailerSize;
    if (count == 0 || top >= count || table < 8 || table > body_end || count > (body_end - table) / offset_size_)
      fail("binary property list has a bad offset table");
    count_ = count;
    table_ = table;
    offsets_.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      offsets_[i] = load_be(data_.data() + table + i * offset_size_, offset_size_);
      if (offsets_[i] < 8 || offsets_[i] >= table) fail("binary property list object offset out of range");
    }
    walk(top);
    top_ = top;
  }

  // The checked list as values: shared objects are read once for each use.
  Value build() const { return build(top_, 0); }

 private:
  struct Info {
    std::uint64_t nodes = 0;
    std::uint64_t payload = 0;
    std::uint32_t depth = 0;
    std::uint8_t state = 0;  // 0 unseen, 1 on the path, 2 done
  };

  // Object count of a marker: the low nibble, or an integer object after it when that is 0xF.
  std::uint64_t object_count(std::uint64_t& pos, std::uint8_t marker) const {
    std::uint64_t n = marker & 0x0f;
    if (n != 0x0f) return n;
    if (pos >= table_) fail("binary property list truncated");
    std::uint8_t int_marker = data_[pos++];
    if ((int_marker & 0xf0) != 0x10 || (int_marker & 0x0f) > 3) fail("binary property list bad count");
    std::size_t width = std::size_t{1} << (int_marker & 0x0f);
    if (table_ - pos < width) fail("binary property list truncated");
    n = load_be(data_.data() + pos, width);
    pos += width;
    return n;
  }

  // The payload size of a leaf, after checking it lies inside the object area.
  std::uint64_t leaf_size(std::uint64_t pos, std::uint8_t marker) const {
    std::uint8_t type = marker >> 4;
    std::uint64_t width;
    switch (type) {
      case 0x0:
        if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0f)
          fail("binary property list unknown object");
        return 0;
      case 0x1:
        width = std::uint64_t{1} << (marker & 0x0f);
        break;
      case 0x2:
        width = std::uint64_t{1} << (marker & 0x0f);
        break;
      case 0x3:
        width = 8;
        break;
      case 0x4:
      case 0x5:
        width = object_count(pos, marker);
        break;
      case 0x6: {
        std::uint64_t units = object_count(pos, marker);
        if (units > std::numeric_limits<std::uint64_t>::max() / 2) fail("binary property list bad count");
        width = units * 2;
        break;
      }
      case 0x8:
        width = (marker & 0x0f) + 1u;
        break;
      case 0xA:
      case 0xC:
      case 0xD:
        return 0;  // containers: checked with their references
      default:
        fail("binary property list unknown object");
    }
    if (type == 0x1 && (marker & 0x0f) > 4) fail("binary property list bad integer");
    if (type == 0x2 && ((marker & 0x0f) < 2 || (marker & 0x0f) > 3)) fail("binary property list bad real");
    if (width > table_ - pos) fail("binary property list object overruns");
    // libplist cannot carry a NUL inside a string.
    if (type == 0x5 && std::memchr(data_.data() + pos, 0, width)) fail("property list string holds a NUL");
    if (type == 0x6)
      for (std::uint64_t i = 0; i < width; i += 2)
        if (data_[pos + i] == 0 && data_[pos + i + 1] == 0) fail("property list string holds a NUL");
    return (type >= 0x4 && type <= 0x6) ? width : 0;
  }

  std::vector<std::uint64_t> children(std::uint64_t index) const {
    std::uint64_t pos = offsets_[index];
    std::uint8_t marker = data_[pos++];
    std::uint8_t type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD) return {};
    std::uint64_t n = object_count(pos, marker);
    std::uint64_t refs = type == 0xD ? 2 * n : n;
    if (n > count_ * 2 || refs > (table_ - pos) / ref_size_) fail("binary property list container overruns");
    std::vector<std::uint64_t> out(refs);
    for (std::uint64_t i = 0; i < refs; ++i) {
      out[i] = load_be(data_.data() + pos + i * ref_size_, ref_size_);
      if (out[i] >= count_) fail("binary property list reference out of range");
    }
    if (type == 0xD) {
      for (std::uint64_t i = 0; i < n; ++i) {
        std::uint8_t key_type = data_[offsets_[out[i]]] >> 4;
        if (key_type != 0x5 && key_type != 0x6) fail("binary property list key is not a string");
      }
    }
    return out;
  }

  // Depth-first without recursion; a reference back onto the path is a cycle.
  void walk(std::uint64_t top) {
    std::vector<Info> info(count_);
    struct Frame {
      std::uint64_t index;
      std::vector<std::uint64_t> kids;
      std::size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](std::uint64_t index) {
      info[index].state = 1;
      stack.push_back({index, children(index), 0});
      if (stack.size() > kMaxDepth + 1) fail("property list nested too deeply");
    };
    enter(top);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next < frame.kids.size()) {
        std::uint64_t kid = frame.kids[frame.next++];
        if (info[kid].state == 1) fail("binary property list refers to itself");
        if (info[kid].state == 0) enter(kid);
        continue;
      }
      Info& self = info[frame.index];
      std::uint64_t pos = offsets_[frame.index];
      self.nodes = 1;
      self.payload = frame.kids.empty() ? leaf_size(pos + 1, data_[pos]) : 0;
      self.depth = 1;
      for (std::uint64_t kid : frame.kids) {
        self.nodes += info[kid].nodes;
        self.payload += info[kid].payload;
        self.depth = std::max(self.depth, info[kid].depth + 1);
        if (self.nodes > kMaxValues) fail("property list has too many values");
        if (self.payload > kMaxPayloadBytes) fail("property list has too much data");
      }
      if (self.depth > kMaxDepth + 1) fail("property list nested too deeply");
      self.state = 2;
      stack.pop_back();
    }
  }

  Value build(std::uint64_t index, std::size_t depth) const;
  // The i-th reference of a container whose references start at `pos`.
  std::uint64_t reference(std::uint64_t pos, std::uint64_t i) const {
    return load_be(data_.data() + pos + i * ref_size_, ref_size_);
  }
  std::string text(std::uint64_t pos, std::uint8_t marker) const;

  ByteView data_;
  std::uint64_t top_ = 0;
  std::size_t offset_size_ = 0;
  std::size_t ref_size_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t table_ = 0;
  std::vector<std::uint64_t> offsets_;
};

std::string checked_utf8(std::string text, const char* what) {
  if (!valid_utf8(text)) fail(std::string("property list ") + what + " is not UTF-8");
  return text;
}

// UTF-16 (big-endian) to UTF-8; a lone surrogate is no text.
std::string utf16_to_utf8(const std::uint8_t* p, std::uint64_t units) {
  std::string out;
  out.reserve(units);
  for (std::uint64_t i = 0; i < units; ++i) {
    std::uint32_t c = load_be16(p + 2 * i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      const std::uint32_t low = load_be16(p + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) fail("property list string is not UTF-8");
    append_utf8(out, c);
  }
  return out;
}

// A string object (ASCII or UTF-16) at `pos`, its marker read.
std::string BinaryCheck::text(std::uint64_t pos, std::uint8_t marker) const {
  const std::uint64_t n = object_count(pos, marker);
  if ((marker >> 4) == 0x5)
    return checked_utf8(std::string(reinterpret_cast<const char*>(data_.data() + pos), n), "string");
  return utf16_to_utf8(data_.data() + pos, n);
}

// Every length and reference was checked by run(); only the values are read here.
Value BinaryCheck::build(std::uint64_t index, std::size_t depth) const {
  std::uint64_t pos = offsets_[index];
  const std::uint8_t marker = data_[pos++];
  const std::size_t low = marker & 0x0f;
  switch (marker >> 4) {
    case 0x0:
      if (marker == 0x08 || marker == 0x09) return Value(marker == 0x09);
      fail("malformed binary property list");  // null and fill objects
    case 0x1: {
      // Of a 16-byte integer the low 8 bytes count; no sign is kept, and a set top bit is taken
      // as a negative number, as Apple writes them.
      const std::size_t width = std::size_t{1} << low;
      const std::uint64_t v = width == 16 ? load_be(data_.data() + pos + 8, 8) : load_be(data_.data() + pos, width);
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return Value(Integer::from_signed(static_cast<std::int64_t>(v)));
      return Value(Integer::from_unsigned(v));
    }
    case 0x2: {
      const std::uint64_t bits = load_be(data_.data() + pos, std::size_t{1} << low);
      if (low == 2) {
        float f;
        const auto narrow = static_cast<std::uint32_t>(bits);
        std::memcpy(&f, &narrow, sizeof f);
        return Value(static_cast<double>(f));
      }
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return Value(d);
    }
    case 0x3: {
      const std::uint64_t bits = load_be(data_.data() + pos, 8);
      double seconds;
      std::memcpy(&seconds, &bits, sizeof seconds);
      return Value(Date{seconds});
    }
    case 0x4: {
      const std::uint64_t n = object_count(pos, marker);
      return Value(Bytes(data_.begin() + static_cast<std::ptrdiff_t>(pos),
                         data_.begin() + static_cast<std::ptrdiff_t>(pos + n)));
    }
    case 0x5:
    case 0x6:
      return Value(text(pos, marker));
    case 0x8:
      return Value(Uid{load_be(data_.data() + pos, low + 1)});
    case 0xA:
    case 0xC: {  // a set reads as an array
      const std::uint64_t n = object_count(pos, marker);
      Array array;
      array.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) array.push_back(build(reference(pos, i), depth + 1));
      return Value(std::move(array));
    }
    case 0xD: {
      const std::uint64_t n = object_count(pos, marker);
      Dictionary dict;
      dict.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t key_at = offsets_[reference(pos, i)];
        dict.insert(text(key_at + 1, data_[key_at]), build(reference(pos, n + i), depth + 1));
      }
      return Value(std::move(dict));
    }
    default:
      fail("malformed binary property list");
  }
}

}  // namespace

Value from_bytes(ByteView data) {
  if (data.empty()) fail("empty property list");
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) fail("property list too large");
  bool binary = data.size() >= 8 && std::memcmp(data.data(), kBinaryMagic, 8) == 0;
  if (binary) {
    BinaryCheck check(data);
    check.run();
    return check.build();
  }
  if (data.size() >= 6 && std::memcmp(data.data(), "bplist", 6) == 0) fail("unsupported binary property list version");
  return from_xml(data);
}

Dictionary dictionary_from_bytes(ByteView data) {
  Value value = from_bytes(data);
  Dictionary* dict = value.as_dictionary();
  if (!dict) throw Error("property list is not a dictionary");
  return std::move(*dict);
}

}  // namespace pelorus::plist
