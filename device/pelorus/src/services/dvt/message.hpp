// DTX messages: headers, auxiliary values and the whole-message codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "plist/value.hpp"

namespace pelorus::services::dvt::message {

inline constexpr std::uint32_t kMagic = 0x1F3D5B79;
inline constexpr std::uint32_t kHeaderLen = 32;
inline constexpr std::uint32_t kAuxBufferSize = 0x1F0;
// Bounds on what a peer may make us hold for one message.
inline constexpr std::size_t kMaxMessageBody = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxFragments = 65536;

struct MessageHeader {
  std::uint32_t magic = kMagic;
  std::uint32_t header_len = kHeaderLen;
  std::uint16_t fragment_id = 0;
  std::uint16_t fragment_count = 1;
  std::uint32_t length = 0;
  std::uint32_t identifier = 0;
  std::uint32_t conversation_index = 0;
  std::int32_t channel = 0;
  bool expects_reply = false;

  Bytes serialize() const;
  // Decodes 32 header bytes; the channel follows the input sign rule.
  static MessageHeader parse(ByteView bytes);
  std::string debug() const;
};

struct PayloadHeader {
  std::uint8_t msg_type = 0;
  std::uint8_t flags_a = 0;
  std::uint8_t flags_b = 0;
  std::uint8_t reserved = 0;
  std::uint32_t aux_length = 0;
  std::uint32_t total_length = 0;
  std::uint32_t flags = 0;

  static PayloadHeader method_invocation();
  Bytes serialize() const;
  static PayloadHeader parse(ByteView bytes);
  std::string debug() const;
};

struct AuxHeader {
  std::uint32_t buffer_size = 0;
  std::uint32_t unknown = 0;
  std::uint32_t aux_size = 0;
  std::uint32_t unknown2 = 0;
};

class AuxValue;

struct PrimitiveDictionaryEntry;

struct PrimitiveDictionary {
  std::vector<PrimitiveDictionaryEntry> entries;

  // Defined below, where an entry is a complete type (clang needs it to be).
  PrimitiveDictionary();
  PrimitiveDictionary(const PrimitiveDictionary&);
  PrimitiveDictionary(PrimitiveDictionary&&) noexcept;
  PrimitiveDictionary& operator=(const PrimitiveDictionary&);
  PrimitiveDictionary& operator=(PrimitiveDictionary&&) noexcept;
  ~PrimitiveDictionary();
  friend bool operator==(const PrimitiveDictionary&, const PrimitiveDictionary&);
};

class AuxValue {
 public:
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  struct String {
    std::string text;
    friend bool operator==(const String&, const String&) = default;
  };
  struct Array {
    Bytes bytes;
    friend bool operator==(const Array&, const Array&) = default;
  };
  using Variant = std::variant<Null, String, Array, std::uint32_t, std::int64_t, double, PrimitiveDictionary>;

  AuxValue() = default;
  AuxValue(Variant v) : value_(std::move(v)) {}

  static AuxValue null() { return AuxValue(Null{}); }
  static AuxValue string(std::string text) { return AuxValue(String{std::move(text)}); }
  static AuxValue array(Bytes bytes) { return AuxValue(Array{std::move(bytes)}); }
  static AuxValue u32(std::uint32_t v) { return AuxValue(Variant(v)); }
  static AuxValue i64(std::int64_t v) { return AuxValue(Variant(v)); }
  static AuxValue real(double v) { return AuxValue(Variant(v)); }
  static AuxValue dictionary(PrimitiveDictionary d);
  // An `Array` holding the keyed archive of `value`; a value the archive cannot hold is Dvt
  // NsKeyedArchiveError (as for Message::serialize).
  static AuxValue archived_value(const plist::Value& value);
  // Method arguments packed into one value: a primitive dictionary whose one pair has the null key
  // and `args` as its values, in order.
  static AuxValue dtx_method_args(std::vector<AuxValue> args);

  const Variant& get() const { return value_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }

  std::string debug() const;
  friend bool operator==(const AuxValue&, const AuxValue&) = default;

 private:
  Variant value_;
};

struct PrimitiveDictionaryEntry {
  AuxValue key;
  std::vector<AuxValue> values;
  friend bool operator==(const PrimitiveDictionaryEntry&, const PrimitiveDictionaryEntry&) = default;
};

inline PrimitiveDictionary::PrimitiveDictionary() = default;
inline PrimitiveDictionary::PrimitiveDictionary(const PrimitiveDictionary&) = default;
inline PrimitiveDictionary::PrimitiveDictionary(PrimitiveDictionary&&) noexcept = default;
inline PrimitiveDictionary& PrimitiveDictionary::operator=(const PrimitiveDictionary&) = default;
inline PrimitiveDictionary& PrimitiveDictionary::operator=(PrimitiveDictionary&&) noexcept = default;
inline PrimitiveDictionary::~PrimitiveDictionary() = default;
inline bool operator==(const PrimitiveDictionary& a, const PrimitiveDictionary& b) { return a.entries == b.entries; }
inline AuxValue AuxValue::dictionary(PrimitiveDictionary d) { return AuxValue(Variant(std::move(d))); }

// Reading position over a byte buffer; reads past the end fail with `Socket`.
class Cursor {
 public:
  explicit Cursor(ByteView bytes) : bytes_(bytes) {}
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::uint32_t u32();
  std::uint64_t u64();
  ByteView take(std::size_t n);
  void skip(std::size_t n) { take(n); }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

// Appends one typed value as written inside a primitive dictionary.
void write_primitive_value(const AuxValue& value, Bytes& out);

struct Aux {
  AuxHeader header;
  std::vector<AuxValue> values;

  static Aux from_values(std::vector<AuxValue> values);
  Bytes serialize() const;
  static Aux from_bytes(ByteView bytes);
  static AuxValue parse_primitive(Cursor& cursor);
  static Bytes read_exact_vec(Cursor& cursor, std::size_t length);
  std::string debug() const;
};

struct Message {
  MessageHeader message_header;
  PayloadHeader payload_header;
  std::optional<Aux> aux;
  std::optional<plist::Value> data;
  std::optional<Bytes> raw_payload;

  Bytes serialize() const;
  std::string debug() const;

  static Bytes build_raw_reply(std::int32_t channel, std::uint32_t identifier, std::uint32_t conversation_index,
                               ByteView payload);
  // Decodes one reassembled body (payload header, aux block, payload).
  static Message from_body(const MessageHeader& header, ByteView body);
};

}  // namespace pelorus::services::dvt::message
