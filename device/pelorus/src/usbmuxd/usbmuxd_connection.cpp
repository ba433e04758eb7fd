#include "usbmuxd/usbmuxd_connection.hpp"

#include <array>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "plist/codec.hpp"
#include "usbmuxd/raw_packet.hpp"
#include "usbmuxd/usbmuxd_error.hpp"

namespace pelorus::usbmuxd {
namespace {

// How the debug log names a device list entry: by its DeviceID and serial number, where it has them.
std::string entry_name(const plist::Value& entry) {
  const plist::Dictionary* d = entry.as_dictionary();
  if (!d) return "not a dictionary: " + plist::render_for_log(entry);
  std::string name;
  if (const plist::Value* id = d->get("DeviceID"); id && id->as_integer())
    name = "device " + id->as_integer()->to_string();
  const plist::Dictionary* properties = d->get_dictionary("Properties");
  if (const std::string* serial = properties ? properties->get_string("SerialNumber") : nullptr)
    name += (name.empty() ? "" : ", ") + *serial;
  return name.empty() ? std::string("unnamed") : name;
}

}  // namespace

asio::awaitable<UsbmuxdConnection> UsbmuxdConnection::connect_default(asio::any_io_executor executor) {
  co_return co_await UsbmuxdAddr().connect(executor, 0);
}

asio::awaitable<void> UsbmuxdConnection::write_plist(plist::Dictionary request) {
  Bytes bytes = RawPacket::make(std::move(request), kProtocolVersion, kPlistMessage, tag_).to_bytes();
  co_await write_all_flush(*socket_, bytes);
}

asio::awaitable<plist::Dictionary> UsbmuxdConnection::read_plist() {
  std::array<std::uint8_t, kHeaderSize> header;
  co_await read_exact_into(*socket_, header);
  std::uint32_t length = body_length(header);
  log().debug("Reading {} bytes from muxer", length);
  Bytes body = co_await read_exact(*socket_, length);
  plist::Dictionary reply;
  try {
    reply = plist::dictionary_from_bytes(body);
  } catch (const plist::Error& e) {
    throw PelorusError::plist(e.what());
  }
  log().debug("Read from muxer: {}", plist::render_for_log(reply));
  co_return reply;
}

asio::awaitable<std::vector<UsbmuxdDevice>> UsbmuxdConnection::get_devices() {
  plist::Dictionary request{
      {"MessageType", "ListDevices"}, {"ClientVersionString", "pelorus-rs"}, {"kLibUSBMuxVersion", 3}};
  co_await write_plist(std::move(request));
  const plist::Value reply(co_await read_plist());
  const plist::Array& entries = ListDevicesResponse::entries_of(reply);
  // One entry that can't be read leaves the others usable.
  std::vector<UsbmuxdDevice> devices;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    try {
      devices.push_back(UsbmuxdDevice::from_response(DeviceListResponse::from_value(entries[i])));
    } catch (const PelorusError& e) {
      log().debug("dropping device list entry {} ({}): {}", i, entry_name(entries[i]), e.debug());
    }
  }
  co_return devices;
}

asio::awaitable<Pelorus> UsbmuxdConnection::connect_to_device(std::uint32_t device_id, std::uint16_t port,
                                                              std::string label) && {
  log().debug("Connecting to device {} on port {}", device_id, port);
  auto swapped = static_cast<std::uint16_t>((port << 8) | (port >> 8));
  plist::Dictionary request{{"MessageType", "Connect"},
                            {"DeviceID", plist::Integer::from_unsigned(device_id)},
                            {"PortNumber", plist::Integer::from_unsigned(swapped)}};
  co_await write_plist(std::move(request));
  plist::Dictionary reply = co_await read_plist();
  const plist::Value* number = reply.get("Number");
  const plist::Integer* code = number ? number->as_integer() : nullptr;
  if (!code) {
    socket_->close();
    throw PelorusError::unexpected_response("missing Number field in usbmuxd connect response");
  }
  if (!code->negative()) {
    switch (code->bits()) {
      case 0:
        co_return Pelorus(std::move(socket_), std::move(label));
      case 1:
        socket_->close();
        throw UsbmuxdError::error(UsbmuxdError::Kind::BadCommand);
      case 2:
        socket_->close();
        throw UsbmuxdError::error(UsbmuxdError::Kind::BadDevice);
      case 3:
        socket_->close();
        throw UsbmuxdError::error(UsbmuxdError::Kind::ConnectionRefused);
      case 6:
        socket_->close();
        throw UsbmuxdError::error(UsbmuxdError::Kind::BadVersion);
      default:
        break;
    }
  }
  socket_->close();
  throw PelorusError::unexpected_response("unknown usbmuxd connect error code");
}

asio::awaitable<lockdown::PairingFile> UsbmuxdConnection::get_pair_record(std::string udid) && {
  log().debug("Getting pair record for {}", udid);
  plist::Dictionary request{{"MessageType", "ReadPairRecord"}, {"PairRecordID", udid}};
  co_await write_plist(std::move(request));
  plist::Dictionary reply = co_await read_plist();
  socket_->close();
  const Bytes* data = reply.get_data("PairRecordData");
  if (!data) throw PelorusError::unexpected_response("missing PairRecordData in pair record response");
  co_return lockdown::PairingFile::from_bytes(*data);
}

UsbmuxdProvider::UsbmuxdProvider(asio::any_io_executor executor, UsbmuxdAddr addr, std::uint32_t tag, std::string udid,
                                 std::uint32_t device_id, std::string label)
    : executor_(std::move(executor)),
      addr_(std::move(addr)),
      tag_(tag),
      udid_(std::move(udid)),
      device_id_(device_id),
      label_(std::move(label)) {}

std::string UsbmuxdProvider::fmt() const {
  return "UsbmuxdProvider { addr: " + addr_.debug() + ", tag: " + std::to_string(tag_) +
         ", udid: " + debug_quote(udid_) + ", device_id: " + std::to_string(device_id_) +
         ", label: " + debug_quote(label_) + " }";
}

asio::awaitable<Pelorus> UsbmuxdProvider::connect(std::uint16_t port) {
  UsbmuxdAddr addr = addr_;
  std::uint32_t tag = tag_, device_id = device_id_;
  std::string label = label_;
  UsbmuxdConnection connection = co_await addr.connect(executor_, tag);
  co_return co_await std::move(connection).connect_to_device(device_id, port, std::move(label));
}

asio::awaitable<lockdown::PairingFile> UsbmuxdProvider::get_pairing_file() {
  UsbmuxdAddr addr = addr_;
  std::uint32_t tag = tag_;
  std::string udid = udid_;
  UsbmuxdConnection connection = co_await addr.connect(executor_, tag);
  co_return co_await std::move(connection).get_pair_record(std::move(udid));
}

UsbmuxdProvider to_provider(const UsbmuxdDevice& device, asio::any_io_executor executor, UsbmuxdAddr addr,
                            std::string label) {
  return UsbmuxdProvider(std::move(executor), std::move(addr), device.device_id, device.udid, device.device_id,
                         std::move(label));
}

}  // namespace pelorus::usbmuxd
