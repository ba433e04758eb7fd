#include <bit>
#include <cstring>

#include "plist/codec.hpp"
#include "core/utf8.hpp"

namespace pelorus::plist {

namespace {

std::size_t width_for(std::uint64_t max) {
  if (max <= 0xff) return 1;
  if (max <= 0xffff) return 2;
  if (max <= 0xffffffff) return 4;
  return 8;
}

void put_be(Bytes& out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

class BinaryWriter {
 public:
  Bytes write(const Value& top) {
    count(top);
    ref_size_ = width_for(objects_ - 1);
    out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
    next_ = 0;
    emit(top);
    std::uint64_t table = out_.size();
    std::size_t offset_size = width_for(offsets_.empty() ? 0 : offsets_.back());
    for (std::uint64_t offset : offsets_) put_be(out_, offset, offset_size);
    out_.insert(out_.end(), 6, 0);
    out_.push_back(static_cast<std::uint8_t>(offset_size));
    out_.push_back(static_cast<std::uint8_t>(ref_size_));
    put_be(out_, objects_, 8);
    put_be(out_, 0, 8);
    put_be(out_, table, 8);
    return std::move(out_);
  }

 private:
  // Numbers every value and every dictionary key depth-first and notes how many objects each
  // value's tree holds (itself included).
  void count(const Value& v) {
    std::uint64_t self = objects_++;
    sizes_.push_back(0);
    if (const Array* a = v.as_array()) {
      for (const Value& item : *a) count(item);
    } else if (const Dictionary* d = v.as_dictionary()) {
      for (const auto& entry : *d) {
        ++objects_;
        sizes_.push_back(1);
        count(entry.second);
      }
    }
    sizes_[self] = objects_ - self;
  }

  void marker(std::uint8_t type, std::uint64_t n) {
    if (n < 15) {
      out_.push_back(static_cast<std::uint8_t>(type << 4 | n));
      return;
    }
    out_.push_back(static_cast<std::uint8_t>(type << 4 | 0x0f));
    unsigned_int(n);
  }

  void unsigned_int(std::uint64_t v) {
    std::size_t width = width_for(v);
    out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
    put_be(out_, v, width);
  }

  void string(const std::string& s) {
    if (!valid_utf8(s)) throw InvalidUtf8("string is not valid UTF-8");
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      marker(0x5, s.size());
      out_.insert(out_.end(), s.begin(), s.end());
      return;
    }
    std::u16string units;
    for (std::size_t i = 0; i < s.size();) {
      char32_t cp = *next_code_point(s, i);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        units.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
        units.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
      } else {
        units.push_back(static_cast<char16_t>(cp));
      }
    }
    marker(0x6, units.size());
    for (char16_t u : units) put_be(out_, u, 2);
  }

  void real(std::uint8_t marker_byte, double v) {
    out_.push_back(marker_byte);
    put_be(out_, std::bit_cast<std::uint64_t>(v), 8);
  }

  // Writes `v` as object number next_++, then its children; gives its number.
  std::uint64_t emit(const Value& v) {
    std::uint64_t self = next_++;
    if (const Array* a = v.as_array()) {
      std::vector<std::uint64_t> refs;
      refs.reserve(a->size());
      std::uint64_t child = next_;
      for (std::size_t i = 0; i < a->size(); ++i) {
        refs.push_back(child);
        child += sizes_[child];
      }
      begin(self);
      marker(0xA, a->size());
      for (std::uint64_t r : refs) put_be(out_, r, ref_size_);
      for (const Value& item : *a) emit(item);
      return self;
    }
    if (const Dictionary* d = v.as_dictionary()) {
      std::vector<std::uint64_t> keys;
      std::vector<std::uint64_t> values;
      std::uint64_t child = next_;
      for (std::size_t i = 0; i < d->size(); ++i) {
        keys.push_back(child++);
        values.push_back(child);
        child += sizes_[child];
      }
      begin(self);
      marker(0xD, d->size());
      for (std::uint64_t r : keys) put_be(out_, r, ref_size_);
      for (std::uint64_t r : values) put_be(out_, r, ref_size_);
      for (const auto& entry : *d) {
        std::uint64_t key = next_++;
        begin(key);
        string(entry.first);
        emit(entry.second);
      }
      return self;
    }
    begin(self);
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, bool>) {
            out_.push_back(x ? 0x09 : 0x08);
          } else if constexpr (std::is_same_v<T, Integer>) {
            if (x.negative()) {
              out_.push_back(0x13);
              put_be(out_, x.bits(), 8);
            } else if (x.bits() > static_cast<std::uint64_t>(INT64_MAX)) {
              out_.push_back(0x14);
              put_be(out_, 0, 8);
              put_be(out_, x.bits(), 8);
            } else {
              unsigned_int(x.bits());
            }
          } else if constexpr (std::is_same_v<T, double>) {
            real(0x23, x);
          } else if constexpr (std::is_same_v<T, Date>) {
            real(0x33, x.seconds_since_2001);
          } else if constexpr (std::is_same_v<T, Bytes>) {
            marker(0x4, x.size());
            out_.insert(out_.end(), x.begin(), x.end());
          } else if constexpr (std::is_same_v<T, std::string>) {
            string(x);
          } else if constexpr (std::is_same_v<T, Uid>) {
            std::size_t width = width_for(x.value);
            out_.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
            put_be(out_, x.value, width);
          }
        },
        v.storage());
    return self;
  }

  void begin(std::uint64_t index) {
    if (offsets_.size() <= index) offsets_.resize(index + 1);
    offsets_[index] = out_.size();
  }

  Bytes out_;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint64_t> sizes_;
  std::uint64_t objects_ = 0;
  std::uint64_t next_ = 0;
  std::size_t ref_size_ = 1;
};

}  // namespace

Bytes to_binary(const Value& value) { return BinaryWriter().write(value); }

}  // namespace pelorus::plist
