// A usbmuxd of the tests' own on a temporary Unix socket, built on the library's server side: it
// lists devices, hands out and stores pairing records and connects device ports to services the
// test plays (lockdown among them). Its script may change while clients are served.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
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
#include "core/error.hpp"
#include "tools/phone/lockdown/fake_lockdown.hpp"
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

  FakeUsbmuxd() {
    dir_ = std::filesystem::temp_directory_path() /
           ("usbmuxd-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "usbmuxd").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("cannot listen on " + path_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeUsbmuxd() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
    std::filesystem::remove_all(dir_);
  }

  const std::string& path() const { return path_; }

  // Changes the script under the lock the serving threads read it with.
  void script(const std::function<void(Script&)>& change) {
    std::lock_guard lock(mutex_);
    change(script_);
  }

  std::vector<MuxRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The records clients saved, by their identifier.
  std::map<std::string, Bytes> saved_records() const {
    std::lock_guard lock(mutex_);
    return saved_;
  }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> c{0};
    return c;
  }

  void accept_loop() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static void send(DeviceChannel& channel, std::uint32_t tag, const usbmuxd::UsbmuxdServerResponse& reply) {
    channel.write_all(reply.into_packet(tag).to_bytes());
  }
  static usbmuxd::UsbmuxdServerResponse raw(plist::Dictionary d) { return {usbmuxd::RawReply{std::move(d)}}; }

  // One request packet, whole: the header says how much follows.
  static std::optional<usbmuxd::RawPacket> read_packet(DeviceChannel& channel) {
    Bytes bytes(16);
    if (!channel.read_exact(bytes.data(), bytes.size())) return std::nullopt;
    const std::uint32_t size = load_le32(bytes.data());
    if (size < 16 || size > 16 + usbmuxd::kMaxBody) return std::nullopt;
    bytes.resize(size);
    if (!channel.read_exact(bytes.data() + 16, size - 16)) return std::nullopt;
    return usbmuxd::raw_packet_from_buffer(bytes);
  }

  void serve(int fd) {
    DeviceChannel channel(fd);
    auto packet = read_packet(channel);
    if (!packet) return;
    Script script;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({packet->tag, packet->plist});
      script = script_;
    }
    if (script.raw_reply) {
      channel.write_all(*script.raw_reply);
      return;
    }
    std::optional<usbmuxd::UsbmuxdServerRequest> request;
    try {
      request = usbmuxd::UsbmuxdServerRequest::decode(packet->plist);
    } catch (const PelorusError&) {
      return send(channel, packet->tag, {usbmuxd::ResultReply{1}});
    }
    const auto tag = packet->tag;
    std::visit([&](const auto& r) { answer(channel, tag, script, r); }, request->request);
  }

  void answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ListDevicesRequest&) {
    send(c, tag, raw(s.list_reply));
  }
  void answer(DeviceChannel& c, std::uint32_t tag, const Script&, const usbmuxd::ListenRequest&) {
    send(c, tag, {usbmuxd::ResultReply{0}});
  }
  void answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ReadBuidRequest&) {
    send(c, tag, {usbmuxd::SystemBuidReply{s.buid}});
  }
  void answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ReadPairRecordRequest&) {
    send(c, tag,
         s.pair_record_reply ? raw(*s.pair_record_reply)
                             : usbmuxd::UsbmuxdServerResponse{usbmuxd::PairRecordReply{s.record}});
  }
  void answer(DeviceChannel& c, std::uint32_t tag, const Script&, const usbmuxd::SavePairRecordRequest& r) {
    {
      std::lock_guard lock(mutex_);
      saved_[r.pair_record_id.value_or("")] = r.pair_record_data;
    }
    send(c, tag, {usbmuxd::ResultReply{0}});
  }
  void answer(DeviceChannel& c, std::uint32_t tag, const Script& s, const usbmuxd::ConnectRequest& r) {
    auto service = s.services.find(r.port);
    const std::int64_t code = s.connect_code ? *s.connect_code : service == s.services.end() ? 3 : 0;
    send(c, tag, raw({{"MessageType", "Result"}, {"Number", code}}));
    if (code == 0 && service != s.services.end()) service->second(c);
  }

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
