/*
 * Converts property-list values to and from OPACK, where a tag byte gives the type and often a
 * small value, length or count as well. Decoding pulls bytes through a bounds-checked reader and
 * keeps a table of earlier objects, so that later tags can point back to them. Encoding is a
 * recursive walk that appends to one buffer and writes no back-references, so repeated strings are
 * written in full. Malformed input raises OpackError; a value that cannot be encoded raises an
 * InvalidArgument PelorusError.
 */
#include "remote_pairing/opack.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"

namespace pelorus::remote_pairing::opack {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kTrue = 0x01;
constexpr std::uint8_t kFalse = 0x02;
constexpr std::uint8_t kTerminator = 0x03;
constexpr std::uint8_t kSmallIntBase = 0x08;
// Integers 0 to 39 fit in the tag itself: 0 is 0x08 and 39 is 0x2F.
constexpr std::uint64_t kSmallIntLimit = 40;
constexpr std::uint8_t kFloat32 = 0x35;
constexpr std::uint8_t kFloat64 = 0x36;
constexpr std::uint8_t kShortStringBase = 0x40;
constexpr std::uint8_t kShortDataBase = 0x70;
constexpr std::uint8_t kShortRefBase = 0xA0;
constexpr std::uint8_t kShortArrayBase = 0xD0;
constexpr std::uint8_t kOpenArray = 0xDF;
constexpr std::uint8_t kShortDictBase = 0xE0;
constexpr std::uint8_t kOpenDict = 0xEF;
// Longest string or data whose length fits in the tag, and the highest back-reference index that
// does: a 32-byte string has tag 0x60, index 32 has tag 0xC0.
constexpr std::size_t kShortMax = 32;
// A count of 15 would give 0xDF or 0xEF, which mark open containers, so counted ones stop at 14
// items.
constexpr std::size_t kShortCountLimit = 15;

// Objects seen so far in one payload, for back-references.
class RefTable {
 public:
  void remember(const plist::Value& value, std::string key) {
    // A repeated value takes no new index, or all later references would shift: "a", "b", "a", "c"
    // get the indices 0, 1 and 2. An empty key skips this test.
    if (!key.empty() && !seen_.insert(std::move(key)).second) return;
    objects_.push_back(value);
  }
  std::size_t size() const { return objects_.size(); }
  const plist::Value& at(std::size_t i) const { return objects_[i]; }

 private:
  std::vector<plist::Value> objects_;
  std::unordered_set<std::string> seen_;
};

// Keys that make equal values collide; reals compare as numbers (0.0 equals
// -0.0), and a NaN never equals anything, so it gets no key and is always kept.
std::string key_of_uint(std::uint64_t v) { return "i" + std::string(reinterpret_cast<const char*>(&v), sizeof v); }
std::string key_of_real(double d) {
  if (d != d) return {};
  if (d == 0) d = 0;
  // Both widths arrive here as double, so 1.5 sent in four bytes and 1.5 sent in eight count as
  // the same object.
  auto bits = std::bit_cast<std::uint64_t>(d);
  return "r" + std::string(reinterpret_cast<const char*>(&bits), sizeof bits);
}
// The leading kind letter keeps a string and a data value with the same bytes apart.
std::string key_of_bytes(char kind, const Bytes& b) {
  return kind + std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Cursor over the input. `pos_` never passes the end, because each read checks the remaining bytes
// before it moves; that also keeps `remaining` from wrapping around.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::uint8_t read_u8() {
    if (remaining() < 1) throw OpackError("unexpected EOF while reading OPACK tag");
    return bytes_[pos_++];
  }

  std::optional<std::uint8_t> peek() const {
    if (remaining() < 1) return std::nullopt;
    return bytes_[pos_];
  }

  // Least significant byte first, at most 8 bytes: 2C 01 gives 0x012C, which is 300.
  std::uint64_t read_exact(std::size_t n) {
    if (remaining() < n) throw OpackError("unexpected EOF while reading " + std::to_string(n) + " bytes");
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{bytes_[pos_ + i]} << (8 * i);
    pos_ += n;
    return v;
  }

  Bytes read_vec(std::uint64_t n) {
    // The full 64-bit length is compared before any cast or allocation, so a huge declared length
    // fails here.
    if (remaining() < n) throw OpackError("unexpected EOF while reading " + std::to_string(n) + " bytes");
    auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(pos_);
    pos_ += static_cast<std::size_t>(n);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(n));
  }

  // Most significant byte first; the decoder uses it for reals, unlike integers and lengths.
  std::uint64_t read_big_endian(std::size_t n) {
    if (remaining() < n) throw OpackError("unexpected EOF while reading " + std::to_string(n) + " bytes");
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += n;
    return v;
  }

  // 1, 2, 4 or 8 little-endian bytes, as the tag's offset from `first` selects.
  std::uint64_t read_sized(std::uint8_t tag, std::uint8_t first) {
    switch (tag - first) {
      case 0:
        return read_u8();
      case 1:
        return read_exact(2);
      case 2:
        return read_exact(4);
      // Callers pass only the four tags starting at `first`, so this case is offset 3.
      default:
        return read_exact(8);
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::string hex_tag(std::uint8_t tag) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  // Values below 16 print as one digit, so tag 0x04 reads "0x4".
  if (tag >= 16) out += kDigits[tag >> 4];
  out += kDigits[tag & 15];
  return out;
}

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> bytes) : in_(bytes) {}

  plist::Value decode_all() {
    plist::Value value = value_at(0);
    // One value must use up the whole input; anything after it is an error.
    if (in_.remaining() != 0)
      throw OpackError("unexpected trailing bytes after OPACK payload: " + std::to_string(in_.remaining()));
    return value;
  }

 private:
  plist::Value value_at(std::size_t depth) { return from_tag(in_.read_u8(), depth); }

  // Only sized integers, reals, strings and data enter the reference table. Booleans, small
  // integers, containers and resolved references take no index, and the sender must count the same
  // way for references to line up.
  plist::Value from_tag(std::uint8_t tag, std::size_t depth) {
    if (tag == kTrue) return plist::Value(true);
    if (tag == kFalse) return plist::Value(false);
    // `for_each_item` consumes the terminators that end open containers, so one seen here is
    // misplaced, for example between a key and its value.
    if (tag == kTerminator) throw OpackError("unexpected OPACK terminator");
    if (tag >= kSmallIntBase && tag < kSmallIntBase + kSmallIntLimit)
      return plist::Value(static_cast<std::uint64_t>(tag - kSmallIntBase));
    if (tag >= 0x30 && tag <= 0x33) {
      std::uint64_t v = in_.read_sized(tag, 0x30);
      plist::Value value(v);
      refs_.remember(value, key_of_uint(v));
      return value;
    }
    if (tag == kFloat32 || tag == kFloat64) {
      double d = tag == kFloat32 ? double{std::bit_cast<float>(static_cast<std::uint32_t>(in_.read_big_endian(4)))}
                                 : std::bit_cast<double>(in_.read_big_endian(8));
      plist::Value value(d);
      refs_.remember(value, key_of_real(d));
      return value;
    }
    if ((tag >= kShortStringBase && tag <= 0x64) || (tag >= kShortDataBase && tag <= 0x94)) return sized(tag);
    if (tag >= kShortRefBase && tag <= 0xC4) {
      // Tags 0xA0 to 0xC0 carry the index themselves, so 0xA2 means the third remembered object;
      // 0xC1 to 0xC4 are followed by an index of 1, 2, 4 or 8 bytes.
      std::uint64_t index = tag <= kShortRefBase + kShortMax ? tag - kShortRefBase : in_.read_sized(tag, 0xC1);
      if (index >= refs_.size())
        throw OpackError("OPACK back-reference " + std::to_string(index) + " out of range, only " +
                         std::to_string(refs_.size()) + " objects seen");
      return refs_.at(static_cast<std::size_t>(index));
    }
    if (tag >= kShortArrayBase && tag <= kOpenArray) return array(tag, depth + 1);
    if (tag >= kShortDictBase && tag <= kOpenDict) return dictionary(tag, depth + 1);
    throw OpackError("unsupported OPACK tag: " + hex_tag(tag));
  }

  plist::Value sized(std::uint8_t tag) {
    bool is_string = tag <= 0x64;
    std::uint8_t short_base = is_string ? kShortStringBase : kShortDataBase;
    // Tag 0x45 is a 5-byte string with no length field, while 0x91 0x28 announces 40 bytes of
    // data.
    std::uint64_t len =
        tag <= short_base + kShortMax ? tag - short_base : in_.read_sized(tag, short_base + kShortMax + 1);
    Bytes bytes = in_.read_vec(len);
    if (!is_string) {
      // The key is built first because the next line moves the bytes away.
      std::string key = key_of_bytes('d', bytes);
      plist::Value value(std::move(bytes));
      refs_.remember(value, std::move(key));
      return value;
    }
    if (std::optional<std::size_t> bad = first_invalid_utf8(bytes))
      throw OpackError("invalid UTF-8 string in OPACK payload: invalid utf-8 sequence at index " +
                       std::to_string(*bad));
    std::string key = key_of_bytes('s', bytes);
    plist::Value value(std::string(bytes.begin(), bytes.end()));
    refs_.remember(value, std::move(key));
    return value;
  }

  void check_depth(std::size_t depth) const {
    // A top-level container has depth 1. Checking before any item is read bounds the recursion on
    // hostile nesting.
    if (depth > kMaxDepth) throw OpackError("OPACK nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  // Open containers end at a terminator; counted ones after `count` items.
  template <typename Item>
  void for_each_item(std::uint8_t tag, std::uint8_t base, std::uint8_t open, Item&& item) {
    if (tag != open) {
      for (unsigned i = 0; i < static_cast<unsigned>(tag - base); ++i) item();
      return;
    }
    while (true) {
      // Only peeked at, because a byte other than the terminator is the next item's tag and must
      // still be read by it.
      std::optional<std::uint8_t> next = in_.peek();
      if (!next) throw OpackError("unexpected EOF while reading OPACK tag");
      if (*next == kTerminator) {
        in_.read_u8();
        return;
      }
      item();
    }
  }

  plist::Value array(std::uint8_t tag, std::size_t depth) {
    check_depth(depth);
    plist::Array items;
    for_each_item(tag, kShortArrayBase, kOpenArray, [&] { items.push_back(value_at(depth)); });
    return plist::Value(std::move(items));
  }

  plist::Value dictionary(std::uint8_t tag, std::size_t depth) {
    check_depth(depth);
    plist::Dictionary dict;
    for_each_item(tag, kShortDictBase, kOpenDict, [&] {
      // The count covers pairs, and each call reads key then value. A key may be a back-reference,
      // as long as it resolves to a string.
      plist::Value key = value_at(depth);
      const std::string* name = key.as_string();
      if (!name) throw OpackError("dictionary key is not a string");
      plist::Value value = value_at(depth);
      dict.insert(*name, std::move(value));
    });
    return plist::Value(std::move(dict));
  }

  Reader in_;
  RefTable refs_;
};

void put_le(Bytes& out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_be(Bytes& out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Picks the shortest of the forms written here: 39 becomes 2F, 40 becomes 30 28, and 300 becomes
// 32 2C 01 00 00. The two-byte form 0x31 is read by the decoder but not produced.
void put_unsigned(Bytes& out, std::uint64_t v) {
  if (v < kSmallIntLimit) {
    out.push_back(static_cast<std::uint8_t>(kSmallIntBase + v));
  } else if (v < 256) {
    out.push_back(0x30);
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFFFFFFu) {
    out.push_back(0x32);
    put_le(out, v, 4);
  } else {
    out.push_back(0x33);
    put_le(out, v, 8);
  }
}

// `long_base` is the tag for a one-byte length, and the next three tags stand for 2, 4 and 8
// bytes. A 33-byte string therefore starts 61 21.
void put_sized(Bytes& out, std::uint8_t short_base, std::uint8_t long_base, std::span<const std::uint8_t> bytes) {
  std::uint64_t len = bytes.size();
  if (len <= kShortMax) {
    out.push_back(static_cast<std::uint8_t>(short_base + len));
  } else if (len <= 0xFF) {
    out.push_back(long_base);
    put_le(out, len, 1);
  } else if (len <= 0xFFFF) {
    out.push_back(static_cast<std::uint8_t>(long_base + 1));
    put_le(out, len, 2);
  } else if (len <= 0xFFFFFFFFu) {
    out.push_back(static_cast<std::uint8_t>(long_base + 2));
    put_le(out, len, 4);
  } else {
    out.push_back(static_cast<std::uint8_t>(long_base + 3));
    put_le(out, len, 8);
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_string(Bytes& out, const std::string& s) {
  put_sized(out, kShortStringBase, 0x61, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

void put_real(Bytes& out, double d) {
  auto single = static_cast<float>(d);
  // Four bytes are used when narrowing loses nothing: 1.5 becomes 35 3F C0 00 00, while 0.1 needs
  // eight. NaN is unequal even to itself, so it is tested separately.
  if (double{single} == d || (d != d)) {
    out.push_back(kFloat32);
    put_be(out, std::bit_cast<std::uint32_t>(single), 4);
  } else {
    out.push_back(kFloat64);
    put_be(out, std::bit_cast<std::uint64_t>(d), 8);
  }
}

[[noreturn]] void no_opack_form() { throw PelorusError(PelorusError::Kind::InvalidArgument); }

void encode(Bytes& out, const plist::Value& value) {
  switch (value.type()) {
    case plist::Type::Boolean:
      out.push_back(*value.as_boolean() ? kTrue : kFalse);
      return;
    case plist::Type::Integer: {
      std::optional<std::uint64_t> v = value.as_unsigned();
      // An integer without an unsigned form, such as a negative one, is refused, since integers
      // are written only as unsigned.
      if (!v) no_opack_form();
      put_unsigned(out, *v);
      return;
    }
    case plist::Type::Real:
      put_real(out, *value.as_real());
      return;
    case plist::Type::String:
      put_string(out, *value.as_string());
      return;
    case plist::Type::Data:
      put_sized(out, kShortDataBase, 0x91, *value.as_data());
      return;
    case plist::Type::Array: {
      const plist::Array& items = *value.as_array();
      // Fourteen items give the counted tag 0xDE; fifteen give 0xDF, the items and then a
      // terminator.
      bool open = items.size() >= kShortCountLimit;
      out.push_back(open ? kOpenArray : static_cast<std::uint8_t>(kShortArrayBase + items.size()));
      for (const plist::Value& item : items) encode(out, item);
      if (open) out.push_back(kTerminator);
      return;
    }
    case plist::Type::Dictionary: {
      const plist::Dictionary& dict = *value.as_dictionary();
      bool open = dict.size() >= kShortCountLimit;
      out.push_back(open ? kOpenDict : static_cast<std::uint8_t>(kShortDictBase + dict.size()));
      for (const auto& [key, item] : dict) {
        // Keys are written as plain strings directly before their values, the order in which the
        // decoder reads them.
        put_string(out, key);
        encode(out, item);
      }
      if (open) out.push_back(kTerminator);
      return;
    }
    case plist::Type::Date:
    case plist::Type::Uid:
      no_opack_form();
  }
  no_opack_form();
}

}  // namespace

plist::Value opack_to_plist(std::span<const std::uint8_t> bytes) { return Decoder(bytes).decode_all(); }

std::vector<std::uint8_t> plist_to_opack(const plist::Value& value) {
  Bytes out;
  encode(out, value);
  return out;
}

}  // namespace pelorus::remote_pairing::opack
