// XPC values and message envelopes in Apple's binary wire format.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/uuid.hpp"

namespace pelorus::plist {
class Value;
}

namespace pelorus::xpc {

inline constexpr std::uint32_t kMessageMagic = 0x29B00B92;
inline constexpr std::uint32_t kBodyMagic = 0x42133742;
inline constexpr std::uint32_t kBodyVersion = 5;
inline constexpr std::size_t kMessageHeaderSize = 24;
// Deepest nesting of arrays, dictionaries and file transfers the decoder accepts.
inline constexpr std::size_t kMaxNestingDepth = 64;

enum class XPCType : std::uint32_t {
  Null = 0x00001000,
  Bool = 0x00002000,
  Dictionary = 0x0000F000,
  Array = 0x0000E000,
  Double = 0x00005000,
  Int64 = 0x00003000,
  UInt64 = 0x00004000,
  Date = 0x00007000,
  String = 0x00009000,
  Data = 0x00008000,
  Uuid = 0x0000A000,
  FileTransfer = 0x0001A000,
};

// Accepts exactly the twelve type codes; anything else throws UnknownXpcType.
XPCType xpc_type_try_from(std::uint32_t code);

// The message flag word. Named members carry their fixed value; any other
// value (and every combination) is Custom.
class XPCFlag {
 public:
  enum class Member { AlwaysSet, DataFlag, WantingReply, Reply, InitHandshake, FlagBit20, FlagBit21, Custom };

  static constexpr XPCFlag AlwaysSet() { return XPCFlag(Member::AlwaysSet, 0x00000001); }
  static constexpr XPCFlag DataFlag() { return XPCFlag(Member::DataFlag, 0x00000100); }
  static constexpr XPCFlag WantingReply() { return XPCFlag(Member::WantingReply, 0x00010000); }
  static constexpr XPCFlag Reply() { return XPCFlag(Member::Reply, 0x00020000); }
  static constexpr XPCFlag InitHandshake() { return XPCFlag(Member::InitHandshake, 0x00400000); }
  static constexpr XPCFlag FlagBit20() { return XPCFlag(Member::FlagBit20, 0x00100000); }
  static constexpr XPCFlag FlagBit21() { return XPCFlag(Member::FlagBit21, 0x00200000); }
  static constexpr XPCFlag Custom(std::uint32_t value) { return XPCFlag(Member::Custom, value); }

  constexpr Member member() const { return member_; }
  constexpr std::uint32_t value() const { return value_; }

  friend constexpr XPCFlag operator|(XPCFlag a, XPCFlag b) { return Custom(a.value_ | b.value_); }
  constexpr XPCFlag& operator|=(XPCFlag other) { return *this = *this | other; }
  // Flags are equal when their encodings are, however they were named.
  friend constexpr bool operator==(XPCFlag a, XPCFlag b) { return a.value_ == b.value_; }

 private:
  constexpr XPCFlag(Member member, std::uint32_t value) : member_(member), value_(value) {}
  Member member_;
  std::uint32_t value_;
};

class XPCObject;

// Insertion-ordered map from text key to value; inserting an existing key
// replaces its value in place.
class XPCDictionary {
 public:
  using Entry = std::pair<std::string, XPCObject>;

  XPCDictionary() = default;
  XPCDictionary(std::initializer_list<Entry> entries);
  XPCDictionary(const XPCDictionary& other);
  XPCDictionary(XPCDictionary&&) noexcept = default;
  XPCDictionary& operator=(const XPCDictionary& other);
  XPCDictionary& operator=(XPCDictionary&&) noexcept = default;
  ~XPCDictionary();

  void insert(std::string key, XPCObject value);
  const XPCObject* find(std::string_view key) const;
  XPCObject* find(std::string_view key);
  // Removes the key and returns its value; the other entries keep their order.
  std::optional<XPCObject> remove(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry> take_entries() &&;
  void reserve(std::size_t n);

  friend bool operator==(const XPCDictionary& a, const XPCDictionary& b);

 private:
  std::optional<std::size_t> position(std::string_view key) const;

  std::vector<Entry> entries_;
  // Key index, built only for large dictionaries so that decoding stays linear.
  mutable std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> index_;
};

using XPCArray = std::vector<XPCObject>;
using XPCDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
using XPCUuid = Uuid;
struct XPCNull {
  friend bool operator==(XPCNull, XPCNull) = default;
};
struct XPCData {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const XPCData&, const XPCData&) = default;
};

struct XPCFileTransfer {
  std::uint64_t msg_id = 0;
  std::unique_ptr<XPCObject> data;

  XPCFileTransfer(std::uint64_t id, XPCObject value);
  XPCFileTransfer(const XPCFileTransfer& other);
  XPCFileTransfer(XPCFileTransfer&&) noexcept = default;
  XPCFileTransfer& operator=(const XPCFileTransfer& other);
  XPCFileTransfer& operator=(XPCFileTransfer&&) noexcept = default;
  ~XPCFileTransfer();
  friend bool operator==(const XPCFileTransfer& a, const XPCFileTransfer& b);
};

class XPCObject {
 public:
  // Alternatives in the declaration order of the value model.
  using Variant = std::variant<XPCNull, bool, XPCDictionary, XPCArray, double, std::int64_t, std::uint64_t, XPCDate,
                               std::string, XPCData, XPCUuid, XPCFileTransfer>;

  XPCObject() = default;
  XPCObject(XPCNull v) : v_(v) {}
  XPCObject(bool v) : v_(v) {}
  XPCObject(XPCDictionary v) : v_(std::move(v)) {}
  XPCObject(XPCArray v) : v_(std::move(v)) {}
  XPCObject(double v) : v_(v) {}
  XPCObject(std::int64_t v) : v_(v) {}
  XPCObject(std::uint64_t v) : v_(v) {}
  XPCObject(XPCDate v) : v_(v) {}
  XPCObject(std::string v) : v_(std::move(v)) {}
  XPCObject(const char* v) : v_(std::string(v)) {}
  XPCObject(XPCData v) : v_(std::move(v)) {}
  XPCObject(XPCUuid v) : v_(v) {}
  XPCObject(XPCFileTransfer v) : v_(std::move(v)) {}

  XPCType type() const;
  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

  template <typename T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* get() {
    return std::get_if<T>(&v_);
  }

  // Body bytes: the wrapper (magic, version 5) and this object.
  std::vector<std::uint8_t> encode() const;
  // Checks the wrapper and reads one object from offset 8; trailing bytes are ignored.
  static XPCObject decode(std::span<const std::uint8_t> bytes);
  // Appends the type code and payload.
  void encode_object(std::vector<std::uint8_t>& out) const;

  plist::Value to_plist() const;
  // Property-list integers become Int64; dates, UIDs and integers beyond the
  // signed 64-bit range have no conversion and throw UnexpectedResponse.
  static XPCObject from_plist(const plist::Value& value);
  // The value from its structured form, each kind tagged by its name: "Null", or a dictionary of one
  // member such as {"Int64": 5}, {"Array": [...]} or {"FileTransfer": {"msg_id": 1, "data": ...}}.
  // Plist with what was expected ("enum XPCObject", "variant identifier", "struct variant
  // XPCObject::FileTransfer", "field identifier", ...) when the form is not kept.
  static XPCObject from_structure(const plist::Value& value);

  // The dictionary when this is one; the value is consumed either way.
  std::optional<XPCDictionary> to_dictionary() &&;

  // An int64 as it is, or a string of an optional sign and decimal digits within the signed range;
  // nothing for every other kind (a uint64 included).
  std::optional<std::int64_t> as_signed_integer() const;
  // A uint64 as it is, or a string of an optional "+" and decimal digits within 64 bits; nothing for
  // every other kind (an int64 included).
  std::optional<std::uint64_t> as_unsigned_integer() const;
  // The text of a string, else nullptr.
  const std::string* as_string() const { return get<std::string>(); }

  // Variant name with its payload.
  std::string debug() const;

  friend bool operator==(const XPCObject& a, const XPCObject& b) = default;

 private:
  Variant v_;
};

// Defined here, where an entry's value is a complete type (clang needs it to be).
inline std::size_t XPCDictionary::size() const { return entries_.size(); }
inline bool XPCDictionary::empty() const { return entries_.empty(); }
inline std::vector<XPCDictionary::Entry>::const_iterator XPCDictionary::begin() const { return entries_.begin(); }
inline std::vector<XPCDictionary::Entry>::const_iterator XPCDictionary::end() const { return entries_.end(); }
inline std::vector<XPCDictionary::Entry> XPCDictionary::take_entries() && {
  index_.reset();
  return std::move(entries_);
}
inline void XPCDictionary::reserve(std::size_t n) { entries_.reserve(n); }

// A read position over a byte slice; may move past the end when padding is
// skipped, after which any read fails.
class XpcCursor {
 public:
  explicit XpcCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> take(std::size_t n);
  std::uint32_t u32();
  std::uint64_t u64();
  void skip(std::size_t n);
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return pos_ >= bytes_.size() ? 0 : bytes_.size() - pos_; }
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(std::min(pos_, bytes_.size())); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Reads one object and advances the cursor past it and its padding.
XPCObject decode_object(XpcCursor& cursor);

struct XPCMessage {
  std::uint32_t flags = 0x00000001;
  std::optional<std::uint64_t> message_id;
  std::optional<XPCObject> message;

  // An absent flag means AlwaysSet.
  static XPCMessage make(std::optional<XPCFlag> flags, std::optional<XPCObject> message,
                         std::optional<std::uint64_t> message_id);
  // Header with the given id (the envelope's own id is not consulted) and the body.
  std::vector<std::uint8_t> encode(std::uint64_t message_id) const;
  // Parses one message from the start of the slice; trailing bytes are ignored.
  static XPCMessage decode(std::span<const std::uint8_t> bytes);

  std::string debug() const;
};

// The body length field (bytes 8..15) of a message header; needs at least 16 bytes.
std::uint64_t xpc_body_len(std::span<const std::uint8_t> bytes);

// A file-transfer chunk without the message wrapper the phone may put in front of it: the bytes after
// a whole wrapper (magic, then the 24-byte header and the body it announces) and true, or the chunk
// unchanged and false.
std::pair<std::span<const std::uint8_t>, bool> strip_xpc_wrapper_prefix(std::span<const std::uint8_t> chunk);

// The dictionary of a value that must be one; any other kind is a programming error (std::logic_error).
XPCDictionary into_xpc_dict(XPCObject object);

// Flag list as shown in message debug text, e.g. "AlwaysSet | Custom(0x00000200)".
std::string xpc_flags_debug(std::uint32_t flags);

}  // namespace pelorus::xpc
