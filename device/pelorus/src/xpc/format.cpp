#include "xpc/format.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "core/utf8.hpp"
#include "xpc/xpc_error.hpp"

namespace pelorus::xpc {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  out.insert(out.end(), b, b + 4);
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put_u32(out, std::uint32_t(v));
  put_u32(out, std::uint32_t(v >> 32));
}

void patch_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t load_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint64_t load_u64(const std::uint8_t* p) {
  return std::uint64_t(load_u32(p)) | std::uint64_t(load_u32(p + 4)) << 32;
}

constexpr std::size_t pad(std::size_t n) { return (4 - n % 4) % 4; }

void put_zeros(std::vector<std::uint8_t>& out, std::size_t n) { out.insert(out.end(), n, 0); }

// Text with its NUL and padding, as strings and dictionary keys are written.
void put_cstring(std::vector<std::uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  put_zeros(out, 1 + pad(s.size() + 1));
}

std::string to_text(std::span<const std::uint8_t> s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

XPCObject decode_at_depth(XpcCursor& cursor, std::size_t depth);

XPCObject decode_container(XPCType type, XpcCursor& cursor, std::size_t depth) {
  if (depth >= kMaxNestingDepth) raise(XpcError::malformed_xpc());
  if (type == XPCType::FileTransfer) {
    const std::uint64_t id = cursor.u64();
    return XPCFileTransfer(id, decode_at_depth(cursor, depth + 1));
  }
  cursor.u32();  // body length, not needed to parse
  const std::uint32_t count = cursor.u32();
  // Every element takes at least 4 bytes, so never reserve more than the input can hold.
  const std::size_t plausible = std::min<std::size_t>(count, cursor.remaining() / 4);
  if (type == XPCType::Array) {
    XPCArray items;
    items.reserve(std::min<std::size_t>(plausible, 4096));
    for (std::uint32_t i = 0; i < count; ++i) items.push_back(decode_at_depth(cursor, depth + 1));
    return items;
  }
  XPCDictionary dict;
  dict.reserve(std::min<std::size_t>(plausible, 4096));
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto rest = cursor.rest();
    const void* nul = std::memchr(rest.data(), 0, rest.size());
    if (nul == nullptr) raise(XpcError::invalid_c_string());
    const std::size_t key_len = static_cast<const std::uint8_t*>(nul) - rest.data();
    const auto key = cursor.take(key_len + 1).first(key_len);
    if (!valid_utf8(key)) raise(XpcError::invalid_c_string());
    cursor.skip(pad(key_len + 1));
    XPCObject value = decode_at_depth(cursor, depth + 1);
    dict.insert(to_text(key), std::move(value));
  }
  return dict;
}

XPCObject decode_at_depth(XpcCursor& cursor, std::size_t depth) {
  const XPCType type = xpc_type_try_from(cursor.u32());
  switch (type) {
    case XPCType::Null:
      return XPCNull{};
    case XPCType::Bool:
      return cursor.take(4)[0] != 0;
    case XPCType::Int64:
      return static_cast<std::int64_t>(cursor.u64());
    case XPCType::UInt64:
      return cursor.u64();
    case XPCType::Double:
      return std::bit_cast<double>(cursor.u64());
    case XPCType::Date: {
      const std::uint64_t ns = cursor.u64();
      // Beyond the year 2262 a nanosecond time point overflows.
      if (ns > std::uint64_t(std::numeric_limits<std::int64_t>::max())) raise(XpcError::malformed_xpc());
      return XPCDate(std::chrono::nanoseconds(std::int64_t(ns)));
    }
    case XPCType::Data: {
      const std::uint32_t n = cursor.u32();
      const auto bytes = cursor.take(n);
      cursor.skip(pad(n));
      return XPCData{{bytes.begin(), bytes.end()}};
    }
    case XPCType::String: {
      const std::uint32_t n = cursor.u32();
      const auto bytes = cursor.take(n);
      if (n == 0 || bytes[n - 1] != 0) raise(XpcError::invalid_c_string());
      const auto text = bytes.first(n - 1);
      if (std::memchr(text.data(), 0, text.size()) != nullptr || !valid_utf8(text)) raise(XpcError::invalid_c_string());
      cursor.skip(pad(n));
      return to_text(text);
    }
    case XPCType::Uuid: {
      Uuid::Octets octets;
      const auto bytes = cursor.take(16);
      std::copy(bytes.begin(), bytes.end(), octets.begin());
      return Uuid(octets);
    }
    case XPCType::Array:
    case XPCType::Dictionary:
    case XPCType::FileTransfer:
      return decode_container(type, cursor, depth);
  }
  raise(XpcError::unknown_xpc_type(std::uint32_t(type)));
}

}  // namespace

XPCType xpc_type_try_from(std::uint32_t code) {
  switch (static_cast<XPCType>(code)) {
    case XPCType::Null:
    case XPCType::Bool:
    case XPCType::Dictionary:
    case XPCType::Array:
    case XPCType::Double:
    case XPCType::Int64:
    case XPCType::UInt64:
    case XPCType::Date:
    case XPCType::String:
    case XPCType::Data:
    case XPCType::Uuid:
    case XPCType::FileTransfer:
      return static_cast<XPCType>(code);
  }
  raise(XpcError::unknown_xpc_type(code));
}

// ---- dictionary ----

namespace {
constexpr std::size_t kIndexThreshold = 16;
}

XPCDictionary::XPCDictionary(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) insert(e.first, e.second);
}
XPCDictionary::XPCDictionary(const XPCDictionary& other) : entries_(other.entries_) {}
XPCDictionary& XPCDictionary::operator=(const XPCDictionary& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_.reset();
  }
  return *this;
}
XPCDictionary::~XPCDictionary() = default;

std::optional<std::size_t> XPCDictionary::position(std::string_view key) const {
  if (entries_.size() < kIndexThreshold) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return std::nullopt;
  }
  if (!index_ || index_->size() != entries_.size()) {
    index_ = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
    index_->reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
  }
  const auto it = index_->find(key);
  if (it == index_->end()) return std::nullopt;
  return it->second;
}

void XPCDictionary::insert(std::string key, XPCObject value) {
  if (const auto at = position(key)) {
    entries_[*at].second = std::move(value);
    return;
  }
  // The index keys are views into the entries; a reallocation moves them.
  const bool moves = entries_.size() == entries_.capacity();
  entries_.emplace_back(std::move(key), std::move(value));
  if (!index_) return;
  if (moves) {
    index_.reset();
  } else {
    index_->emplace(entries_.back().first, entries_.size() - 1);
  }
}

const XPCObject* XPCDictionary::find(std::string_view key) const {
  const auto at = position(key);
  return at ? &entries_[*at].second : nullptr;
}

XPCObject* XPCDictionary::find(std::string_view key) {
  const auto at = position(key);
  return at ? &entries_[*at].second : nullptr;
}

std::optional<XPCObject> XPCDictionary::remove(std::string_view key) {
  const auto at = position(key);
  if (!at) return std::nullopt;
  XPCObject value = std::move(entries_[*at].second);
  entries_.erase(entries_.begin() + std::ptrdiff_t(*at));
  index_.reset();
  return value;
}

bool operator==(const XPCDictionary& a, const XPCDictionary& b) { return a.entries_ == b.entries_; }

// ---- file transfer ----

XPCFileTransfer::XPCFileTransfer(std::uint64_t id, XPCObject value)
    : msg_id(id), data(std::make_unique<XPCObject>(std::move(value))) {}
XPCFileTransfer::XPCFileTransfer(const XPCFileTransfer& other)
    : msg_id(other.msg_id), data(std::make_unique<XPCObject>(*other.data)) {}
XPCFileTransfer& XPCFileTransfer::operator=(const XPCFileTransfer& other) {
  if (this != &other) {
    msg_id = other.msg_id;
    data = std::make_unique<XPCObject>(*other.data);
  }
  return *this;
}
XPCFileTransfer::~XPCFileTransfer() = default;
bool operator==(const XPCFileTransfer& a, const XPCFileTransfer& b) {
  return a.msg_id == b.msg_id && *a.data == *b.data;
}

// ---- object ----

XPCType XPCObject::type() const {
  static constexpr XPCType kTypes[] = {XPCType::Null,   XPCType::Bool,  XPCType::Dictionary, XPCType::Array,
                                       XPCType::Double, XPCType::Int64, XPCType::UInt64,     XPCType::Date,
                                       XPCType::String, XPCType::Data,  XPCType::Uuid,       XPCType::FileTransfer};
  return kTypes[v_.index()];
}

void XPCObject::encode_object(std::vector<std::uint8_t>& out) const {
  put_u32(out, std::uint32_t(type()));
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, XPCNull>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          put_u32(out, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          put_u64(out, std::uint64_t(v));
        } else if constexpr (std::is_same_v<T, double>) {
          put_u64(out, std::bit_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, XPCDate>) {
          // Dates before 1970 have no representation; they are written as the epoch.
          const auto ns = v.time_since_epoch().count();
          put_u64(out, ns < 0 ? 0 : std::uint64_t(ns));
        } else if constexpr (std::is_same_v<T, XPCData>) {
          put_u32(out, std::uint32_t(v.bytes.size()));
          out.insert(out.end(), v.bytes.begin(), v.bytes.end());
          put_zeros(out, pad(v.bytes.size()));
        } else if constexpr (std::is_same_v<T, std::string>) {
          put_u32(out, std::uint32_t(v.size() + 1));
          put_cstring(out, v);
        } else if constexpr (std::is_same_v<T, XPCUuid>) {
          out.insert(out.end(), v.octets().begin(), v.octets().end());
        } else if constexpr (std::is_same_v<T, XPCArray> || std::is_same_v<T, XPCDictionary>) {
          const std::size_t length_at = out.size();
          put_u32(out, 0);
          put_u32(out, std::uint32_t(v.size()));
          for (const auto& item : v) {
            if constexpr (std::is_same_v<T, XPCArray>) {
              item.encode_object(out);
            } else {
              put_cstring(out, item.first);
              item.second.encode_object(out);
            }
          }
          patch_u32(out, length_at, std::uint32_t(out.size() - length_at - 4));
        } else if constexpr (std::is_same_v<T, XPCFileTransfer>) {
          put_u64(out, v.msg_id);
          v.data->encode_object(out);
        }
      },
      v_);
}

std::vector<std::uint8_t> XPCObject::encode() const {
  std::vector<std::uint8_t> out;
  out.reserve(64);
  put_u32(out, kBodyMagic);
  put_u32(out, kBodyVersion);
  encode_object(out);
  return out;
}

XPCObject XPCObject::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) raise_not_enough_bytes(bytes.size(), 8);
  if (load_u32(bytes.data()) != kBodyMagic) raise(XpcError::invalid_xpc_magic());
  if (load_u32(bytes.data() + 4) != kBodyVersion) raise(XpcError::unexpected_xpc_version());
  XpcCursor cursor(bytes.subspan(8));
  return decode_object(cursor);
}

std::optional<XPCDictionary> XPCObject::to_dictionary() && {
  if (auto* d = get<XPCDictionary>()) return std::move(*d);
  return std::nullopt;
}

// ---- cursor ----

std::span<const std::uint8_t> XpcCursor::take(std::size_t n) {
  if (pos_ > bytes_.size() || n > bytes_.size() - pos_) raise_end_of_input();
  const auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::uint32_t XpcCursor::u32() { return load_u32(take(4).data()); }
std::uint64_t XpcCursor::u64() { return load_u64(take(8).data()); }

void XpcCursor::skip(std::size_t n) {
  pos_ = n > std::numeric_limits<std::size_t>::max() - pos_ ? std::numeric_limits<std::size_t>::max() : pos_ + n;
}

XPCObject decode_object(XpcCursor& cursor) { return decode_at_depth(cursor, 0); }

// ---- message ----

XPCMessage XPCMessage::make(std::optional<XPCFlag> flags, std::optional<XPCObject> message,
                            std::optional<std::uint64_t> message_id) {
  XPCMessage m;
  m.flags = flags.value_or(XPCFlag::AlwaysSet()).value();
  m.message = std::move(message);
  m.message_id = message_id;
  return m;
}

std::vector<std::uint8_t> XPCMessage::encode(std::uint64_t id) const {
  std::vector<std::uint8_t> out;
  out.reserve(kMessageHeaderSize + 64);
  put_u32(out, kMessageMagic);
  put_u32(out, flags);
  put_u64(out, 0);
  put_u64(out, id);
  if (message) {
    put_u32(out, kBodyMagic);
    put_u32(out, kBodyVersion);
    message->encode_object(out);
  }
  const std::uint64_t body = out.size() - kMessageHeaderSize;
  for (int i = 0; i < 8; ++i) out[8 + i] = std::uint8_t(body >> (8 * i));
  return out;
}

XPCMessage XPCMessage::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMessageHeaderSize) raise_not_enough_bytes(bytes.size(), kMessageHeaderSize);
  if (load_u32(bytes.data()) != kMessageMagic) raise(XpcError::malformed_xpc());
  XPCMessage m;
  m.flags = load_u32(bytes.data() + 4);
  const std::uint64_t body_len = load_u64(bytes.data() + 8);
  m.message_id = load_u64(bytes.data() + 16);
  if (body_len > bytes.size() - kMessageHeaderSize) raise_size_mismatch();
  if (body_len > 0) m.message = XPCObject::decode(bytes.subspan(kMessageHeaderSize, body_len));
  return m;
}

std::uint64_t xpc_body_len(std::span<const std::uint8_t> bytes) { return load_u64(bytes.data() + 8); }

}  // namespace pelorus::xpc
