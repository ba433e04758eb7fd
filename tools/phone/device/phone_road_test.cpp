// The whole road from the Mac's device control library to the simulated phone, in one process:
// pair-verify on the phone's RemotePairing port, the TLS-PSK tunnel, the phone's own network
// stack and the RSD directory behind it.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "brindle_device.h"
#include "remote_pairing/rp_pairing_file.hpp"
#include "tools/phone/device/pairing_port.hpp"
#include "tools/phone/device/phone_tunnel.hpp"

namespace valtric::phone_tool {
namespace {

using pelorus::remote_pairing::RpPairingFile;

std::string take(char* text) {
  std::string copy = text ? text : "<null>";
  br_string_free(text);
  return copy;
}

struct PhoneRoad : ::testing::Test {
  PhoneRoad() {
    PhoneRecord record = PhoneRecord::open(folder, "Road Phone");
    record.saveHost({mac.identifier(), pelorus::Bytes(mac.e_public_key().begin(), mac.e_public_key().end())});
    mac.set_peer_public_key(record.identity().keys.public_key);
    mac.set_peer_identifier(record.identity().identifier);
    auto log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    tunnels =
        std::make_unique<PhoneTunnels>(io.get_executor(), asio::ip::address_v4::loopback(), record.identity(), log);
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
  std::unique_ptr<PhoneTunnels> tunnels;
  std::unique_ptr<PairingPort> port;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(PhoneRoad, TheLibraryOpensThePhoneAndFindsItAlive) {
  std::string error;
  BRDevice* device = open(mac, error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(take(br_device_alive(device)), R"({"ok":true})");
  const auto info = nlohmann::json::parse(take(br_device_info(device)));
  EXPECT_EQ(info["services"], 1) << "the services the phone's directory names: " << info.dump();
  br_device_close(device);

  BRDevice* again = open(mac, error);
  EXPECT_NE(again, nullptr) << "a second opening gets a tunnel of its own: " << error;
  br_device_close(again);
  std::lock_guard lock(mutex);
  for (const auto& line : lines) EXPECT_EQ(line.find("ended"), std::string::npos) << line;
}

TEST_F(PhoneRoad, AMacThePhoneDidNotPairWithIsToldNothingAndThePhoneServesOn) {
  RpPairingFile stranger = RpPairingFile::generate("mac-host");
  stranger.set_peer_public_key(mac.peer_public_key());
  stranger.set_peer_identifier(mac.peer_identifier());
  std::string error;
  EXPECT_EQ(open(stranger, error), nullptr);
  EXPECT_NE(error.find("doesn't accept this pairing"), std::string::npos) << error;
  BRDevice* device = open(mac, error);
  EXPECT_NE(device, nullptr) << error;
  br_device_close(device);
}

}  // namespace
}  // namespace valtric::phone_tool
