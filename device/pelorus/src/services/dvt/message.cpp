#include "services/dvt/message.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/pelorus_error.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "services/dvt/dvt_error.hpp"
#include "core/utf8.hpp"
#include "services/dvt/text.hpp"

namespace pelorus::services::dvt::message {
namespace {

constexpr std::uint32_t kEntryMarker = 0x0A;
constexpr std::uint32_t kTypeString = 1;
constexpr std::uint32_t kTypeArray = 2;
constexpr std::uint32_t kTypeU32 = 3;
constexpr std::uint32_t kTypeI64 = 6;
constexpr std::uint32_t kTypeDouble = 9;
constexpr std::uint32_t kTypeDictionary = 0xF0;
constexpr std::size_t kPayloadHeaderLen = 16;
constexpr std::size_t kAuxHeaderLen = 16;
constexpr std::size_t kDebugFirstBytes = 10;

void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_bytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

std::uint32_t load_u32(ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t load_u16(ByteView b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// The length of `bytes` as the u32 the wire carries.
std::uint32_t wire_len(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw PelorusError(PelorusError::Kind::IntegerOverflow);
  return static_cast<std::uint32_t>(n);
}

void write_value_body(const AuxValue& value, Bytes& out, bool nested_dictionary_empty);

void write_dictionary(const PrimitiveDictionary& dict, Bytes& out) {
  Bytes body;
  for (const auto& entry : dict.entries) {
    put_u32(body, kEntryMarker);
    write_primitive_value(entry.key, body);
    for (const auto& v : entry.values) write_primitive_value(v, body);
  }
  put_u32(out, kTypeDictionary);
  put_u32(out, 0);
  put_u64(out, body.size());
  put_bytes(out, body);
}

void write_value_body(const AuxValue& value, Bytes& out, bool nested) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AuxValue::Null>) {
        } else if constexpr (std::is_same_v<T, AuxValue::String>) {
          put_u32(out, kTypeString);
          put_u32(out, wire_len(v.text.size()));
          out.insert(out.end(), v.text.begin(), v.text.end());
        } else if constexpr (std::is_same_v<T, AuxValue::Array>) {
          put_u32(out, kTypeArray);
          put_u32(out, wire_len(v.bytes.size()));
          put_bytes(out, v.bytes);
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          put_u32(out, kTypeU32);
          put_u32(out, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          put_u32(out, kTypeI64);
          put_u64(out, static_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          std::uint64_t bits = 0;
          std::memcpy(&bits, &v, sizeof bits);
          put_u32(out, kTypeDouble);
          put_u64(out, bits);
        } else {
          if (nested) {
            put_u32(out, kTypeDictionary);
            put_u32(out, 0);
            put_u64(out, 0);
          } else {
            write_dictionary(v, out);
          }
        }
      },
      value.get());
}

std::string double_text(double v) {
  if (std::isnan(v)) return "NaN";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

}  // namespace

// ---- MessageHeader ----

Bytes MessageHeader::serialize() const {
  Bytes out;
  out.reserve(kHeaderLen);
  put_u32(out, magic);
  put_u32(out, header_len);
  out.push_back(static_cast<std::uint8_t>(fragment_id));
  out.push_back(static_cast<std::uint8_t>(fragment_id >> 8));
  out.push_back(static_cast<std::uint8_t>(fragment_count));
  out.push_back(static_cast<std::uint8_t>(fragment_count >> 8));
  put_u32(out, length);
  put_u32(out, identifier);
  put_u32(out, conversation_index);
  put_u32(out, static_cast<std::uint32_t>(channel));
  put_u32(out, expects_reply ? 1 : 0);
  return out;
}

MessageHeader MessageHeader::parse(ByteView b) {
  if (b.size() < kHeaderLen) throw PelorusError::not_enough_bytes(b.size(), kHeaderLen);
  MessageHeader h;
  h.magic = load_u32(b, 0);
  h.header_len = load_u32(b, 4);
  h.fragment_id = load_u16(b, 8);
  h.fragment_count = load_u16(b, 10);
  h.length = load_u32(b, 12);
  h.identifier = load_u32(b, 16);
  h.conversation_index = load_u32(b, 20);
  // Negating INT32_MIN stays INT32_MIN, as wrapping arithmetic gives on the wire.
  const auto raw = load_u32(b, 24);
  const auto negated = static_cast<std::int32_t>(0u - raw);
  h.channel = (h.conversation_index % 2 == 1) ? static_cast<std::int32_t>(raw) : negated;
  h.expects_reply = load_u32(b, 28) == 1;
  return h;
}

std::string MessageHeader::debug() const {
  return "MessageHeader { magic: " + std::to_string(magic) + ", header_len: " + std::to_string(header_len) +
         ", fragment_id: " + std::to_string(fragment_id) + ", fragment_count: " + std::to_string(fragment_count) +
         ", length: " + std::to_string(length) + ", identifier: " + std::to_string(identifier) +
         ", conversation_index: " + std::to_string(conversation_index) + ", channel: " + std::to_string(channel) +
         ", expects_reply: " + (expects_reply ? "true" : "false") + " }";
}

// ---- PayloadHeader ----

PayloadHeader PayloadHeader::method_invocation() {
  PayloadHeader h;
  h.msg_type = 2;
  return h;
}

Bytes PayloadHeader::serialize() const {
  Bytes out{msg_type, flags_a, flags_b, reserved};
  put_u32(out, aux_length);
  put_u32(out, total_length);
  put_u32(out, flags);
  return out;
}

PayloadHeader PayloadHeader::parse(ByteView b) {
  if (b.size() < kPayloadHeaderLen) throw PelorusError::not_enough_bytes(b.size(), kPayloadHeaderLen);
  PayloadHeader h;
  h.msg_type = b[0];
  h.flags_a = b[1];
  h.flags_b = b[2];
  h.reserved = b[3];
  h.aux_length = load_u32(b, 4);
  h.total_length = load_u32(b, 8);
  h.flags = load_u32(b, 12);
  return h;
}

std::string PayloadHeader::debug() const {
  return "PayloadHeader { msg_type: " + std::to_string(msg_type) + ", flags_a: " + std::to_string(flags_a) +
         ", flags_b: " + std::to_string(flags_b) + ", reserved: " + std::to_string(reserved) +
         ", aux_length: " + std::to_string(aux_length) + ", total_length: " + std::to_string(total_length) +
         ", flags: " + std::to_string(flags) + " }";
}

// ---- AuxValue ----

namespace {

// A value the encoder refuses (a UID, nesting too deep) is reported as Dvt NsKeyedArchiveError.
Bytes archive_or_throw(const plist::Value& value) {
  try {
    return keyed_archive::archive(value);
  } catch (const keyed_archive::KeyedArchiveError& e) {
    throw dvt_error(DvtError::ns_keyed_archive_error(e));
  }
}

}  // namespace

AuxValue AuxValue::archived_value(const plist::Value& value) { return array(archive_or_throw(value)); }

std::string AuxValue::debug() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          return "Null";
        } else if constexpr (std::is_same_v<T, String>) {
          return "String(" + debug_quote(v.text) + ")";
        } else if constexpr (std::is_same_v<T, Array>) {
          const auto n = std::min(v.bytes.size(), kDebugFirstBytes);
          return "Array(len=" + std::to_string(v.bytes.size()) +
                 ", first_bytes=" + text::debug_bytes(ByteView(v.bytes.data(), n)) + ")";
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          return "U32(" + std::to_string(v) + ")";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return "I64(" + std::to_string(v) + ")";
        } else if constexpr (std::is_same_v<T, double>) {
          return "Double(" + double_text(v) + ")";
        } else {
          return "PrimitiveDictionary";
        }
      },
      value_);
}

// ---- Cursor ----

std::uint32_t Cursor::u32() {
  auto b = take(4);
  return load_u32(b, 0);
}

std::uint64_t Cursor::u64() {
  auto b = take(8);
  return static_cast<std::uint64_t>(load_u32(b, 0)) | static_cast<std::uint64_t>(load_u32(b, 4)) << 32;
}

ByteView Cursor::take(std::size_t n) {
  if (n > remaining()) throw PelorusError::socket(unexpected_eof());
  auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

// ---- Aux ----

void write_primitive_value(const AuxValue& value, Bytes& out) { write_value_body(value, out, true); }

AuxValue AuxValue::dtx_method_args(std::vector<AuxValue> args) {
  PrimitiveDictionary packed;
  packed.entries.push_back({AuxValue::null(), std::move(args)});
  return dictionary(std::move(packed));
}

Aux Aux::from_values(std::vector<AuxValue> values) { return Aux{AuxHeader{}, std::move(values)}; }

Bytes Aux::serialize() const {
  Bytes body;
  for (const auto& v : values) {
    put_u32(body, kEntryMarker);
    write_value_body(v, body, false);
  }
  Bytes out;
  out.reserve(kAuxHeaderLen + body.size());
  put_u32(out, kAuxBufferSize);
  put_u32(out, 0);
  put_u32(out, wire_len(body.size()));
  put_u32(out, 0);
  put_bytes(out, body);
  return out;
}

Bytes Aux::read_exact_vec(Cursor& cursor, std::size_t length) {
  auto b = cursor.take(length);
  return Bytes(b.begin(), b.end());
}

AuxValue Aux::parse_primitive(Cursor& cursor) {
  const std::uint32_t type = cursor.u32();
  switch (type & 0xFF) {
    case kTypeString: {
      const auto len = cursor.u32();
      auto b = cursor.take(len);
      std::string s(b.begin(), b.end());
      if (!valid_utf8(s)) throw PelorusError(PelorusError::Kind::Utf8, "invalid utf-8 sequence in aux string");
      return AuxValue::string(std::move(s));
    }
    case kTypeArray: {
      const auto len = cursor.u32();
      return AuxValue::array(read_exact_vec(cursor, len));
    }
    case kTypeU32:
      return AuxValue::u32(cursor.u32());
    case kTypeI64:
      return AuxValue::i64(static_cast<std::int64_t>(cursor.u64()));
    case kTypeDouble: {
      const auto bits = cursor.u64();
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      return AuxValue::real(d);
    }
    case kEntryMarker:
      return AuxValue::null();
    default:
      throw dvt_error(DvtError::unknown_aux_value_type(type));
  }
}

Aux Aux::from_bytes(ByteView bytes) {
  Aux aux;
  if (bytes.empty()) return aux;
  if (bytes.size() < kAuxHeaderLen) throw PelorusError::not_enough_bytes(bytes.size(), kAuxHeaderLen);
  Cursor cursor(bytes);
  if (bytes[0] == kTypeDictionary) {
    cursor.skip(8);
    const std::uint64_t size = cursor.u64();
    const std::size_t available = bytes.size() - kAuxHeaderLen;
    if (size > available) {
      const auto needed = size > std::numeric_limits<std::size_t>::max() - kAuxHeaderLen
                              ? std::numeric_limits<std::size_t>::max()
                              : static_cast<std::size_t>(size) + kAuxHeaderLen;
      throw PelorusError::not_enough_bytes(bytes.size(), needed);
    }
    const std::size_t end = static_cast<std::size_t>(size) + kAuxHeaderLen;
    while (cursor.position() < end) {
      (void)parse_primitive(cursor);
      aux.values.push_back(parse_primitive(cursor));
    }
    return aux;
  }
  aux.header.buffer_size = cursor.u32();
  aux.header.unknown = cursor.u32();
  aux.header.aux_size = cursor.u32();
  aux.header.unknown2 = cursor.u32();
  while (cursor.remaining() >= 4) {
    const auto start = cursor.position();
    const std::uint32_t word = cursor.u32();
    if (word == kTypeDictionary) {
      (void)cursor.u32();
      const std::uint64_t len = cursor.u64();
      if (len > cursor.remaining()) {
        const auto needed = len > std::numeric_limits<std::size_t>::max() - cursor.position()
                                ? std::numeric_limits<std::size_t>::max()
                                : cursor.position() + static_cast<std::size_t>(len);
        throw PelorusError::not_enough_bytes(bytes.size(), needed);
      }
      cursor.skip(static_cast<std::size_t>(len));
    } else if (word != kEntryMarker) {
      Cursor from_word(bytes.subspan(start));
      aux.values.push_back(parse_primitive(from_word));
      cursor.skip(from_word.position() - 4);
    }
  }
  return aux;
}

std::string Aux::debug() const {
  std::string s = "Aux { header: AuxHeader { buffer_size: " + std::to_string(header.buffer_size) +
                  ", unknown: " + std::to_string(header.unknown) + ", aux_size: " + std::to_string(header.aux_size) +
                  ", unknown2: " + std::to_string(header.unknown2) + " }, values: [";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += ", ";
    s += values[i].debug();
  }
  return s + "] }";
}

// ---- Message ----

Bytes Message::serialize() const {
  const Bytes aux_bytes = aux ? aux->serialize() : Bytes{};
  const Bytes payload = data ? archive_or_throw(*data) : Bytes{};
  PayloadHeader ph = payload_header;
  ph.aux_length = wire_len(aux_bytes.size());
  ph.total_length = wire_len(aux_bytes.size() + payload.size());
  MessageHeader mh = message_header;
  mh.length = wire_len(kPayloadHeaderLen + aux_bytes.size() + payload.size());
  Bytes out = mh.serialize();
  out.reserve(out.size() + mh.length);
  put_bytes(out, ph.serialize());
  put_bytes(out, aux_bytes);
  put_bytes(out, payload);
  return out;
}

std::string Message::debug() const {
  std::string s = "Message {\n    message_header: " + message_header.debug() +
                  ",\n    payload_header: " + payload_header.debug() + ",\n    aux: ";
  s += aux ? "Some(" + aux->debug() + ")" : std::string("None");
  s += ",\n    data: ";
  if (data) s += plist::debug(*data);
  return s + ",\n}";
}

Bytes Message::build_raw_reply(std::int32_t channel, std::uint32_t identifier, std::uint32_t conversation_index,
                               ByteView payload) {
  MessageHeader mh;
  mh.length = wire_len(kPayloadHeaderLen + payload.size());
  mh.identifier = identifier;
  mh.conversation_index = conversation_index + 1;
  mh.channel =
      (conversation_index % 2 == 1) ? channel : static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(channel));
  mh.expects_reply = false;
  PayloadHeader ph;
  ph.msg_type = payload.empty() ? 0 : 3;
  ph.total_length = wire_len(payload.size());
  Bytes out = mh.serialize();
  put_bytes(out, ph.serialize());
  put_bytes(out, payload);
  return out;
}

Message Message::from_body(const MessageHeader& header, ByteView body) {
  if (body.size() < kPayloadHeaderLen) throw PelorusError::not_enough_bytes(body.size(), kPayloadHeaderLen);
  Message m;
  m.message_header = header;
  m.payload_header = PayloadHeader::parse(body.first(kPayloadHeaderLen));
  const std::size_t aux_len = m.payload_header.aux_length;
  const std::size_t total = m.payload_header.total_length;
  if (aux_len != 0) {
    if (body.size() < kPayloadHeaderLen + aux_len)
      throw PelorusError::not_enough_bytes(body.size(), kPayloadHeaderLen + aux_len);
    m.aux = Aux::from_bytes(body.subspan(kPayloadHeaderLen, aux_len));
  }
  if (total < aux_len) throw PelorusError::not_enough_bytes(total, aux_len);
  if (body.size() < kPayloadHeaderLen + total)
    throw PelorusError::not_enough_bytes(body.size(), kPayloadHeaderLen + total);
  const auto payload = body.subspan(kPayloadHeaderLen + aux_len, total - aux_len);
  if (!payload.empty()) {
    m.raw_payload = Bytes(payload.begin(), payload.end());
    try {
      m.data = keyed_archive::unarchive(payload);
    } catch (const keyed_archive::KeyedArchiveError& e) {
      throw dvt_error(DvtError::ns_keyed_archive_error(e));
    }
  }
  return m;
}

}  // namespace pelorus::services::dvt::message
