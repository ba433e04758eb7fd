// The daemon's side of the usbmuxd protocol: requests a client sent, and the replies to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "plist/value.hpp"
#include "usbmuxd/raw_packet.hpp"

namespace pelorus::usbmuxd {

struct ListDevicesRequest {
  friend bool operator==(const ListDevicesRequest&, const ListDevicesRequest&) = default;
};
struct ListenRequest {
  friend bool operator==(const ListenRequest&, const ListenRequest&) = default;
};
struct ReadBuidRequest {
  friend bool operator==(const ReadBuidRequest&, const ReadBuidRequest&) = default;
};
struct ReadPairRecordRequest {
  std::string pair_record_id;
  friend bool operator==(const ReadPairRecordRequest&, const ReadPairRecordRequest&) = default;
};
struct SavePairRecordRequest {
  Bytes pair_record_data;
  std::optional<std::string> pair_record_id;
  std::optional<std::uint64_t> device_id;
  friend bool operator==(const SavePairRecordRequest&, const SavePairRecordRequest&) = default;
};
struct ConnectRequest {
  std::uint64_t device_id = 0;
  std::uint16_t port = 0;  // in host order
  friend bool operator==(const ConnectRequest&, const ConnectRequest&) = default;
};

struct UsbmuxdServerRequest {
  std::variant<ListDevicesRequest, ListenRequest, ReadBuidRequest, ReadPairRecordRequest, SavePairRecordRequest,
               ConnectRequest>
      request;

  // The request a body asks for, by its "MessageType". Failures are the Usbmuxd variant: a missing
  // required key, a key of the wrong type, or a message type the server does not know.
  static UsbmuxdServerRequest decode(const plist::Dictionary& body);
};

// Look-ups of one key of a request body; the same failures as decode.
const std::string& get_string(const plist::Dictionary& body, std::string_view key);
std::uint64_t get_unsigned(const plist::Dictionary& body, std::string_view key);
// Clients send the port in network byte order: the low 16 bits of the number, bytes swapped.
std::uint16_t get_port(const plist::Dictionary& body, std::string_view key);

struct ResultReply {
  std::uint32_t number = 0;
};
struct DeviceListReply {
  std::vector<plist::Value> devices;
};
struct PairRecordReply {
  Bytes data;
};
struct SystemBuidReply {
  std::string buid;
};
struct DetachedReply {
  std::uint64_t device_id = 0;
};
struct RawReply {
  plist::Dictionary dictionary;
};

struct UsbmuxdServerResponse {
  std::variant<ResultReply, DeviceListReply, PairRecordReply, SystemBuidReply, DetachedReply, RawReply> response;

  plist::Dictionary into_dictionary() const;
  // Version 1, message 8, the request's tag.
  RawPacket into_packet(std::uint32_t tag) const;
};

}  // namespace pelorus::usbmuxd
