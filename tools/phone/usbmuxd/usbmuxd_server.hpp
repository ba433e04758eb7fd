// The phone's usbmuxd on a temporary Unix socket (never the system's), built on the library's
// server side: it lists devices, hands out and stores pairing records and connects device ports to
// the services its script names (lockdown among them). The script may change while clients are
// served.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.hpp"
#include "plist/value.hpp"
#include "tools/phone/lockdown/device_channel.hpp"
#include "usbmuxd/raw_packet_intake.hpp"
#include "usbmuxd/server.hpp"

namespace tools::phone::usbmuxd {

struct MuxRequest {
  std::uint32_t tag;
  pelorus::plist::Dictionary body;
};

class UsbmuxdServer {
 public:
  using Service = std::function<void(lockdown::DeviceChannel&)>;

  // What the daemon answers; read by every connection when its request arrives.
  struct Script {
    pelorus::plist::Dictionary list_reply{{"DeviceList", pelorus::plist::Array{}}};
    std::optional<pelorus::plist::Dictionary> pair_record_reply;  // default: {"PairRecordData": record}
    pelorus::Bytes record;
    std::string buid = "00000000-0000-0000-0000-000000000000";
    std::map<std::uint16_t, Service> services;  // device port -> what serves it
    std::optional<std::int64_t> connect_code;   // forces the Connect reply's Number
    std::optional<pelorus::Bytes> raw_reply;    // sent instead of any reply (hostile headers)
  };

  UsbmuxdServer();
  ~UsbmuxdServer();

  const std::string& path() const { return path_; }

  // Changes the script under the lock the serving threads read it with.
  void script(const std::function<void(Script&)>& change);

  std::vector<MuxRequest> requests() const;
  // The records clients saved, by their identifier.
  std::map<std::string, pelorus::Bytes> saved_records() const;

 private:
  void accept_loop();
  void serve(int fd);

  void answer(lockdown::DeviceChannel& c, std::uint32_t tag, const Script& s,
              const pelorus::usbmuxd::ListDevicesRequest&);
  void answer(lockdown::DeviceChannel& c, std::uint32_t tag, const Script&, const pelorus::usbmuxd::ListenRequest&);
  void answer(lockdown::DeviceChannel& c, std::uint32_t tag, const Script& s, const pelorus::usbmuxd::ReadBuidRequest&);
  void answer(lockdown::DeviceChannel& c, std::uint32_t tag, const Script& s,
              const pelorus::usbmuxd::ReadPairRecordRequest&);
  void answer(lockdown::DeviceChannel& c, std::uint32_t tag, const Script&,
              const pelorus::usbmuxd::SavePairRecordRequest& r);
  void answer(lockdown::DeviceChannel& c, std::uint32_t tag, const Script& s,
              const pelorus::usbmuxd::ConnectRequest& r);

  std::filesystem::path dir_;
  std::string path_;
  int listener_ = -1;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  Script script_;
  std::vector<MuxRequest> requests_;
  std::map<std::string, pelorus::Bytes> saved_;
};

}  // namespace tools::phone::usbmuxd
