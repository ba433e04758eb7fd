// The whole road from the Mac's device control library to the simulated phone, in one process:
// the phone's RemotePairing port, tunnels and services (its screen, apps and folder) on a thread
// of their own, a Mac's pairing record the phone knows, and the C interface's opening over loopback.
#pragma once

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brindle_device.h"
#include "remote_pairing/rp_pairing_file.hpp"
#include "tests/support/brindle/library_text.hpp"
#include "tools/phone/device/pairing_port.hpp"
#include "tools/phone/device/phone_tunnel.hpp"

namespace tools::phone::road {

using pelorus::remote_pairing::RpPairingFile;

using brindle_device::testing::take;

struct PhoneRoad : ::testing::Test {
  PhoneRoad() {
    // A record kept from a pairing carries the alt IRK pair-setup gave it.
    mac.set_alt_irk(pelorus::Bytes(16, 0xA1));
    device::PhoneRecord record = device::PhoneRecord::open(folder, "Road Phone");
    record.saveHost({mac.identifier(), pelorus::Bytes(mac.e_public_key().begin(), mac.e_public_key().end())});
    mac.set_peer_public_key(record.identity().keys.public_key);
    mac.set_peer_identifier(record.identity().identifier);
    auto log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    apps = std::make_shared<apps::PhoneApps>(std::make_shared<screen::PhoneScreen>(), folder, log);
    tunnels = std::make_unique<device::PhoneTunnels>(io.get_executor(), asio::ip::address_v4::loopback(),
                                                     record.identity(), log, apps);
    port =
        std::make_unique<device::PairingPort>(io.get_executor(), std::move(record), asio::ip::make_address("127.0.0.1"),
                                              log, [this](const pelorus::Bytes& key) { return tunnels->open(key); });
    port->start();
    thread = std::thread([this] { io.run(); });
  }
  ~PhoneRoad() override {
    asio::post(io, [this] {
      port->stop();
      tunnels->stop();
    });
    work.reset();
    io.stop();
    thread.join();
    std::filesystem::remove_all(folder);
  }

  // Runs `work` on the phone's thread and gives its result.
  template <class F>
  auto onPhone(F work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  // Waits until `done` holds on the phone's thread (asked again each few milliseconds, at most 5 s).
  template <class F>
  bool waitOnPhone(F done) {
    for (int i = 0; i < 1000; ++i) {
      if (onPhone(done)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The phone's log lines so far.
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return lines;
  }

  BRDevice* open(const RpPairingFile& record, std::string& error) {
    const pelorus::Bytes bytes = record.to_bytes();
    char* err = nullptr;
    BRDevice* device = br_device_open("127.0.0.1", port->port(), bytes.data(), bytes.size(), &err);
    error = take(err);
    return device;
  }

  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("valtric-phone-road-" + std::to_string(::getpid()));
  RpPairingFile mac = RpPairingFile::generate("mac-host");
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::shared_ptr<apps::PhoneApps> apps;
  std::unique_ptr<device::PhoneTunnels> tunnels;
  std::unique_ptr<device::PairingPort> port;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The road with the Mac's record opened as a device through the C interface, closed at the end; a
// failed opening is reported and leaves `device` null.
struct OpenedRoad : PhoneRoad {
  OpenedRoad() {
    std::string error;
    device = open(mac, error);
    if (!device) ADD_FAILURE() << error;
  }
  ~OpenedRoad() override {
    if (device) br_device_close(device);
  }

  BRDevice* device = nullptr;
};

}  // namespace tools::phone::road
