// The whole road from the Mac's device control library to the simulated phone, in one process:
// the phone (its pairing port, tunnels, services, screen and folder) runs on a thread of its own,
// already paired with the test's Mac record.
//
//   PhoneRoad road;                       // a fixture base
//   BRDevice* device = road.open(road.mac, error);
//   road.onPhone([&] { return road.apps->screen()->frontApp(); });
#pragma once

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "brindle_device.h"
#include "remote_pairing/rp_pairing_file.hpp"
#include "tools/phone/device/pairing_port.hpp"
#include "tools/phone/device/phone_tunnel.hpp"

namespace valtric::phone_tool {

inline std::string take(char* text) {
  std::string copy = text ? text : "<null>";
  br_string_free(text);
  return copy;
}

struct PhoneRoad : ::testing::Test {
  PhoneRoad() {
    static std::atomic<int> made{0};
    folder = std::filesystem::temp_directory_path() /
             ("valtric-phone-road-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
    PhoneRecord record = PhoneRecord::open(folder, "Road Phone");
    record.saveHost({mac.identifier(), pelorus::Bytes(mac.e_public_key().begin(), mac.e_public_key().end())});
    mac.set_peer_public_key(record.identity().keys.public_key);
    mac.set_peer_identifier(record.identity().identifier);
    auto log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    apps = std::make_shared<PhoneApps>(std::make_shared<PhoneScreen>(), folder, log);
    tunnels = std::make_unique<PhoneTunnels>(io.get_executor(), asio::ip::address_v4::loopback(), record.identity(),
                                             log, apps);
    port = std::make_unique<PairingPort>(io.get_executor(), std::move(record), asio::ip::make_address("127.0.0.1"), log,
                                         [this](const pelorus::Bytes& key) { return tunnels->open(key); });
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

  BRDevice* open(const pelorus::remote_pairing::RpPairingFile& record, std::string& error) {
    const pelorus::Bytes bytes = record.to_bytes();
    char* err = nullptr;
    BRDevice* device = br_device_open("127.0.0.1", port->port(), bytes.data(), bytes.size(), &err);
    error = take(err);
    return device;
  }

  // Runs `read` on the phone's thread, where its state lives, and gives its result.
  template <class F>
  auto onPhone(F read) {
    std::packaged_task<decltype(read())()> task(std::move(read));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return lines;
  }

  std::filesystem::path folder;
  pelorus::remote_pairing::RpPairingFile mac = pelorus::remote_pairing::RpPairingFile::generate("mac-host");
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::shared_ptr<PhoneApps> apps;
  std::unique_ptr<PhoneTunnels> tunnels;
  std::unique_ptr<PairingPort> port;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::string> lines;
};

}  // namespace valtric::phone_tool
