// A usbmuxd of the tests' own on a temporary Unix socket: it lists devices, hands out pairing
// records and connects device ports to services the test plays (lockdown among them).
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
#include "plist/codec.hpp"
#include "tests/support/lockdown/fake_lockdown.hpp"

namespace pelorus::testing {

struct MuxRequest {
  std::uint32_t tag;
  plist::Dictionary body;
};

class FakeUsbmuxd {
 public:
  using Service = std::function<void(DeviceChannel&)>;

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

  // Replies and services; set before the client connects.
  plist::Dictionary list_reply{{"DeviceList", plist::Array{}}};
  std::optional<plist::Dictionary> pair_record_reply;  // default: {"PairRecordData": record}
  Bytes record;
  std::map<std::uint16_t, Service> services;  // device port -> what serves it
  std::optional<std::int64_t> connect_code;   // forces the Connect reply's Number
  std::optional<Bytes> raw_reply;             // sent instead of any reply (hostile headers)

  std::vector<MuxRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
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

  static bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      ssize_t got = ::read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  static void reply(DeviceChannel& channel, std::uint32_t tag, const plist::Dictionary& body) {
    std::string xml = plist::to_xml(plist::Value(body));
    Bytes out;
    append_le32(out, static_cast<std::uint32_t>(16 + xml.size()));
    append_le32(out, 1);
    append_le32(out, 8);
    append_le32(out, tag);
    append(out, as_bytes(xml));
    channel.write_all(out);
  }

  void serve(int fd) {
    DeviceChannel channel(fd);
    std::uint8_t header[16];
    if (!read_exact(fd, header, 16)) return;
    Bytes body(load_le32(header) - 16);
    if (!read_exact(fd, body.data(), body.size())) return;
    std::uint32_t tag = load_le32(header + 12);
    plist::Dictionary request = plist::dictionary_from_bytes(body);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({tag, request});
    }
    if (raw_reply) {
      channel.write_all(*raw_reply);
      return;
    }
    const std::string* type = request.get_string("MessageType");
    if (type && *type == "ListDevices") {
      reply(channel, tag, list_reply);
    } else if (type && *type == "ReadPairRecord") {
      reply(channel, tag, pair_record_reply ? *pair_record_reply : plist::Dictionary{{"PairRecordData", record}});
    } else if (type && *type == "Connect") {
      auto swapped = static_cast<std::uint16_t>(request.get_unsigned("PortNumber").value_or(0));
      auto port = static_cast<std::uint16_t>((swapped << 8) | (swapped >> 8));
      auto service = services.find(port);
      std::int64_t code = connect_code ? *connect_code : service == services.end() ? 3 : 0;
      reply(channel, tag, plist::Dictionary{{"MessageType", "Result"}, {"Number", code}});
      if (code == 0 && service != services.end()) service->second(channel);
    }
  }

  std::filesystem::path dir_;
  std::string path_;
  int listener_ = -1;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<MuxRequest> requests_;
};

}  // namespace pelorus::testing
