// A usbmuxd of the tests' own on a temporary Unix socket, built on the library's server side: it
// lists devices, hands out and stores pairing records and connects device ports to services the
// test plays (lockdown among them). Its script may change while clients are served.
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

namespace pelorus::testing {

struct MuxRequest {
  std::uint32_t tag;
  plist::Dictionary body;
};

class FakeUsbmuxd {
 public:
  using Service = std::function<void(DeviceChannel&)>;

  // What the daemon answers; read by every connection when its request arrives.
  struct Script {
    plist::Dictionary list_reply{{"DeviceList", plist::Array{}}};
    std::optional<plist::Dictionary> pair_record_reply;  // default: {"PairRecordData": record}
    Bytes record;
    std::string buid = "00000000-0000-0000-0000-000000000000";
    std::map<std::uint16_t, Service> services;  // device port -> what serves it
    std::optional<std::int64_t> connect_code;   // forces the Connect reply's Number
    std::optional<Bytes> raw_reply;             // sent instead of any reply (hostile headers)
  };

  FakeUsbmuxd();
  ~FakeUsbmuxd();

  const std::string& path() const { return path_; }

  // Changes the script under the lock the serving threads read it with.
  void script(const std::function<void(Script&)>& change);

  std::vector<MuxRequest> requests() const;
  // The records clients saved, by their identifier.
  std::map<std::string, Bytes> saved_records() const;

 private:
  void accept_loop();
  void serve(int fd);

  void answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ListDevicesRequest&);
  void answer(DeviceChannel& c, std::uint32_t tag, const Script&, const usbmuxd::ListenRequest&);
  void answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ReadBuidRequest&);
  void answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ReadPairRecordRequest&);
  void answer(DeviceChannel& c, std::uint32_t tag, const Script&, const usbmuxd::SavePairRecordRequest& r);
  void answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ConnectRequest& r);

  std::filesystem::path dir_;
  std::string path_;
  int listener_ = -1;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  Script script_;
  std::vector<MuxRequest> requests_;
  std::map<std::string, Bytes> saved_;
};

}  // namespace pelorus::testing
