#include "usbmuxd/server.hpp"

#include "usbmuxd/usbmuxd_error.hpp"

namespace pelorus::usbmuxd {
namespace {

const plist::Value& required(const plist::Dictionary& body, std::string_view key) {
  const plist::Value* value = body.get(key);
  if (!value) throw UsbmuxdError::error(UsbmuxdError::Kind::MissingField, std::string(key));
  return *value;
}

[[noreturn]] void wrong_type(std::string_view key) {
  throw UsbmuxdError::error(UsbmuxdError::Kind::UnexpectedFieldType, std::string(key));
}

SavePairRecordRequest save_pair_record(const plist::Dictionary& body) {
  SavePairRecordRequest request;
  const Bytes* data = required(body, "PairRecordData").as_data();
  if (!data) wrong_type("PairRecordData");
  request.pair_record_data = *data;
  if (const std::string* id = body.get_string("PairRecordID")) request.pair_record_id = *id;
  request.device_id = body.get_unsigned("DeviceID");
  return request;
}

}  // namespace

const std::string& get_string(const plist::Dictionary& body, std::string_view key) {
  const std::string* text = required(body, key).as_string();
  if (!text) wrong_type(key);
  return *text;
}

std::uint64_t get_unsigned(const plist::Dictionary& body, std::string_view key) {
  const plist::Integer* number = required(body, key).as_integer();
  if (!number || number->negative()) wrong_type(key);
  return number->bits();
}

std::uint16_t get_port(const plist::Dictionary& body, std::string_view key) {
  const plist::Integer* number = required(body, key).as_integer();
  if (!number) wrong_type(key);
  // Signed or unsigned alike: only the low 16 bits count.
  const auto wire = static_cast<std::uint16_t>(number->bits());
  return static_cast<std::uint16_t>((wire << 8) | (wire >> 8));
}

UsbmuxdServerRequest UsbmuxdServerRequest::decode(const plist::Dictionary& body) {
  const std::string& type = get_string(body, "MessageType");
  if (type == "ListDevices") return {ListDevicesRequest{}};
  if (type == "Listen") return {ListenRequest{}};
  if (type == "ReadBUID") return {ReadBuidRequest{}};
  if (type == "ReadPairRecord") return {ReadPairRecordRequest{get_string(body, "PairRecordID")}};
  if (type == "SavePairRecord") return {save_pair_record(body)};
  if (type == "Connect") {
    const std::uint64_t device_id = get_unsigned(body, "DeviceID");
    return {ConnectRequest{device_id, get_port(body, "PortNumber")}};
  }
  throw UsbmuxdError::error(UsbmuxdError::Kind::UnknownMessageType, type);
}

plist::Dictionary UsbmuxdServerResponse::into_dictionary() const {
  return std::visit(
      [](const auto& r) -> plist::Dictionary {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, ResultReply>) {
          return {{"MessageType", "Result"}, {"Number", plist::Integer::from_unsigned(r.number)}};
        } else if constexpr (std::is_same_v<T, DeviceListReply>) {
          return {{"DeviceList", plist::Array(r.devices)}};
        } else if constexpr (std::is_same_v<T, PairRecordReply>) {
          return {{"PairRecordData", r.data}};
        } else if constexpr (std::is_same_v<T, SystemBuidReply>) {
          return {{"BUID", r.buid}};
        } else if constexpr (std::is_same_v<T, DetachedReply>) {
          return {{"MessageType", "Detached"}, {"DeviceID", plist::Integer::from_unsigned(r.device_id)}};
        } else {
          return r.dictionary;
        }
      },
      response);
}

RawPacket UsbmuxdServerResponse::into_packet(std::uint32_t tag) const {
  return RawPacket::make(into_dictionary(), kProtocolVersion, kPlistMessage, tag);
}

}  // namespace pelorus::usbmuxd
