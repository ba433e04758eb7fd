// The whole road over IPv6 loopback: the phone pairs with the Mac's own pairing listener at
// [::1]:PORT, then serves its RemotePairing port and tunnel listeners on ::1, where the device
// control library opens it with the record the pairing gave.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "brindle_device.h"
#include "tests/support/brindle/library_text.hpp"
#include "tests/support/brindle/listening_mac.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/device/pairing_port.hpp"
#include "tools/phone/device/pairing_setup.hpp"
#include "tools/phone/device/phone_tunnel.hpp"

namespace tools::phone::device {
namespace {

using namespace std::chrono_literals;

using brindle_device::testing::take;

// One io_context serves twice: first on this thread for the pairing, then on a second thread for
// the phone, while the blocking library calls stay on this one.
TEST(PhoneOverIpv6, PairsWithTheMacsListenerAndThenTheLibraryOpensIt) {
  // The process id keeps parallel runs apart, and a folder left by an earlier process with the
  // same id is removed first.
  const auto folder = std::filesystem::temp_directory_path() / ("valtric-phone-ipv6-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const asio::ip::address loopback = asio::ip::make_address("::1");
  PhoneRecord record = PhoneRecord::open(folder, "IPv6 Phone");
  brindle_device::testing::ListeningMac listening;
  asio::io_context io;
  const HostRecord host = pelorus::testing::run(
      io,
      pairWithMac(
          {loopback, listening.port()}, [&] { return listening.code(); }, record.identity(), loopback),
      8s);
  record.saveHost(host);
  const auto paired = nlohmann::json::parse(listening.reply());
  ASSERT_EQ(paired["ok"], true) << paired.dump();
  // The Mac's half of the pairing, passed to br_device_open below as raw bytes. The phone's half
  // was saved with saveHost.
  const std::string macRecord = paired["pairing"];

  // The log is written from the phone's thread while the test owns the vector, so both take this
  // lock.
  std::mutex mutex;
  std::vector<std::string> lines;
  auto log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  // The pairing has already run this context; a context that has stopped returns from run() at
  // once until it is restarted.
  io.restart();
  // Keeps run() from returning while the phone has nothing to do.
  auto work = asio::make_work_guard(io);
  // Declared before the port, whose callback holds a reference to it. The identity is also read
  // here because the next statement moves the record away.
  PhoneTunnels tunnels(io.get_executor(), loopback, record.identity(), log);
  PairingPort port(io.get_executor(), std::move(record), loopback, log,
                   [&tunnels](const pelorus::Bytes& key) { return tunnels.open(key); });
  port.start();
  std::thread phone([&] { io.run(); });

  char* err = nullptr;
  BRDevice* device = br_device_open("::1", port.port(), reinterpret_cast<const std::uint8_t*>(macRecord.data()),
                                    macRecord.size(), &err);
  const std::string error = take(err);
  // Not an ASSERT: leaving the function now would destroy a thread that is still joinable, and
  // that ends the program.
  EXPECT_NE(device, nullptr) << error;
  if (device) {
    EXPECT_EQ(take(br_device_alive(device)), R"({"ok":true})");
    br_device_close(device);
  }

  asio::post(io, [&] {
    port.stop();
    tunnels.stop();
  });
  work.reset();
  io.stop();
  // The phone's thread must be over before the objects it uses go out of scope.
  phone.join();
  std::filesystem::remove_all(folder);
  std::lock_guard lock(mutex);
  // The port writes "ended" in the line for a connection that failed, so no such line means that
  // each one it served went through.
  for (const auto& line : lines) EXPECT_EQ(line.find("ended"), std::string::npos) << line;
}

}  // namespace
}  // namespace tools::phone::device
