// Pairing, then opening: a phone pairs with the listener, and the record the accept returned
// opens the same phone over the whole network road (pair-verify, tunnel, RSD).

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/executor_work_guard.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "brindle_device.h"
#include "core/streams.hpp"
#include "pairing/pairing_exchange.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "tests/support/brindle/library_text.hpp"
#include "tests/support/brindle/listening_mac.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tests/support/network_road/road_phone.hpp"

namespace brindle_device::pairing {

using namespace frame;

namespace {

using namespace std::chrono_literals;

using brindle_device::testing::take;

TEST(PairingRoad, TheAcceptedRecordOpensTheSamePhone) {
  asio::io_context io;
  pelorus::testing::RoadPhone phone(io);
  if (!phone.available()) GTEST_SKIP() << "no network namespace for the phone's stack here (" << phone.reason() << ")";

  testing::ListeningMac mac;
  asio::io_context phone_io;
  const auto setup = pelorus::testing::run(
      phone_io,
      [&]() -> asio::awaitable<tools::phone::remote_pairing::SetupOutcome> {
        auto stream =
            co_await pelorus::connect_tcp(phone_io.get_executor(), {asio::ip::make_address("::1"), mac.port()});
        tools::phone::remote_pairing::PhonePairing peer(*stream, phone.identity());
        co_return co_await peer.pair_setup([&] { return mac.code(); }, mac.announced());
      }(),
      8s);
  const std::string reply = mac.reply();
  const auto paired = nlohmann::json::parse(reply);
  ASSERT_EQ(paired["ok"], true) << reply;
  EXPECT_EQ(paired["address"], "::1");

  // The phone answers pair-verify with what pair-setup told it of this Mac, and names its services.
  const std::string record = paired["pairing"];
  auto work = asio::make_work_guard(io);
  phone.answer_paired_mac(setup.mac_public_key);
  std::thread serving([&] { io.run(); });
  char* err = nullptr;
  BRDevice* device = br_device_open("127.0.0.1", phone.pairing_endpoint().port(),
                                    reinterpret_cast<const std::uint8_t*>(record.data()), record.size(), &err);
  EXPECT_NE(device, nullptr) << take(err);
  br_device_close(device);
  work.reset();
  io.stop();
  serving.join();
}

}  // namespace
}  // namespace brindle_device::pairing
