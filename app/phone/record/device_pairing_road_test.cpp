// The pairing host against the real device library: announced through a real avahi-daemon and
// seen by avahi-browse, and a whole pairing over loopback whose record, saved and read again in a
// fresh process, opens the same phone.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "core/streams.hpp"
#include "phone/device/device_session.hpp"
#include "phone/nearby/device_pairing.hpp"
#include "phone/record/phone_config.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tests/support/dnssd/avahi_namespace.hpp"
#include "tests/support/dnssd/fake_dnssd.hpp"
#include "tests/support/network_road/road_phone.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tests/support/phone/library_api.hpp"

namespace valtric::phone::record {
namespace {

using namespace std::chrono_literals;

TEST(DevicePairingAvahi, TheAnnouncementIsSeenByAvahiBrowseWithItsTxtRecord) {
  auto& ns = valtric::testing::AvahiNamespace::shared();
  if (!ns.available()) GTEST_SKIP() << ns.reason();
  nearby::DevicePairing pairing("Studio", "studio.example", testing::libraryApi());
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  while (pairing.registration() == nearby::DevicePairing::Registration::pending &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);  // the daemon's answer, on a real clock
  ASSERT_EQ(pairing.registration(), nearby::DevicePairing::Registration::advertised);

  const std::string identifier = pairing.txt().at("identifier");
  const std::string lines = ns.run("/usr/bin/avahi-browse", {"-rpc", nearby::DevicePairing::serviceType});
  std::string line;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    const std::string one = lines.substr(at, end - at);
    if (one.rfind("=;", 0) == 0 && one.find(";IPv4;" + identifier + ";") != std::string::npos) line = one;
    at = end == std::string::npos ? lines.size() : end + 1;
  }
  ASSERT_FALSE(line.empty()) << lines;
  EXPECT_NE(line.find(";" + std::to_string(pairing.port()) + ";"), std::string::npos) << line;
  ASSERT_EQ(pairing.txt().size(), 7u);
  for (const auto& [key, value] : pairing.txt())
    EXPECT_NE(line.find("\"" + key + "=" + value + "\""), std::string::npos) << key << " in " << line;
  EXPECT_EQ(pairing.txt().at("flags"), "1");
  EXPECT_EQ(pairing.txt().at("ver"), "26");
  EXPECT_EQ(pairing.txt().at("minVer"), "17");
  EXPECT_EQ(pairing.txt().at("name"), "Studio");
  EXPECT_EQ(pairing.txt().at("authTag").size(), 8u);
}

constexpr const char* kCopyMarker = "VALTRIC_PAIRED_COPY";

// A whole pairing: the phone pairs with the host, the record is saved; a fresh process reads it
// and its device session opens the same phone with it.
TEST(DevicePairingRoad, PairsSavesAndOpensFromAFreshProcess) {
  if (const char* expected = std::getenv(kCopyMarker)) {
    const PhoneConfig config = PhoneConfig::read();
    EXPECT_EQ(config.json(), expected);
    auto session = config.session(config.nearby, testing::libraryApi());
    session->connect();
    EXPECT_TRUE(session->isOpen());
    return;
  }
  asio::io_context io;
  pelorus::testing::RoadPhone phone(io);
  if (!phone.available()) GTEST_SKIP() << "no network namespace for the phone's stack here (" << phone.reason() << ")";
  char pattern[] = "/tmp/valtric-paired-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string data = pattern;
  const valtric::testing::ChildProcess::Environment store = {
      {"XDG_DATA_HOME", data}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", data + "/none"}};
  for (const auto& [name, value] : store) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());

  valtric::testing::FakeDnsSd dnssd;  // the announcement is the Avahi test's
  nearby::DevicePairing pairing("Studio", "studio.example", testing::libraryApi(), dnssd);
  std::promise<std::string> shown;
  auto code = shown.get_future().share();
  auto accepted = std::async(std::launch::async, [&] {
    return pairing.accept([](const std::string&) {}, [&](const std::string& c) { shown.set_value(c); });
  });
  asio::io_context phone_io;
  const auto setup = pelorus::testing::run(
      phone_io,
      [&]() -> asio::awaitable<tools::phone::remote_pairing::SetupOutcome> {
        auto stream = co_await pelorus::connect_tcp(phone_io.get_executor(),
                                                    {asio::ip::make_address("127.0.0.1"), pairing.port()});
        tools::phone::remote_pairing::PhonePairing peer(*stream, phone.identity());
        // The phone knows the host by its announcement.
        const tools::phone::remote_pairing::PairableMac announced{
            pairing.txt().at("name"), pairing.txt().at("model"), "", "", false, std::stoull(pairing.txt().at("ver"))};
        co_return co_await peer.pair_setup([&] { return code.get(); }, announced);
      }(),
      8s);
  const nearby::DevicePairing::Paired paired = accepted.get();
  EXPECT_EQ(paired.udid, phone.identity().udid);
  EXPECT_EQ(paired.name, phone.identity().name);
  EXPECT_EQ(paired.address, "127.0.0.1");

  const PhoneConfig config{"nearby",
                           "nearby",
                           "5A1E0F3C-8B7D-4E21-9C3A-2F6B8D4E1A70",
                           "0D9C2B7A-3E4F-4A5B-8C6D-7E8F9A0B1C2D",
                           paired.name,
                           std::string(64, 'c'),
                           nearby::NearbyDevice{"127.0.0.1", phone.pairing_endpoint().port(), paired.name},
                           {},
                           {},
                           {},
                           phone.pairing_endpoint().port(),
                           paired.pairing};
  config.save();

  auto work = asio::make_work_guard(io);
  phone.answer_paired_mac(setup.mac_public_key);
  std::thread serving([&] { io.run(); });
  auto environment = store;
  environment[kCopyMarker] = config.json();
  valtric::testing::ChildProcess fresh(valtric::testing::selfBinary(),
                                       {"--gtest_filter=DevicePairingRoad.PairsSavesAndOpensFromAFreshProcess"},
                                       environment);
  EXPECT_EQ(fresh.wait(), 0) << fresh.out() << fresh.err();
  EXPECT_NE(fresh.out().find("[  PASSED  ] 1 test"), std::string::npos) << fresh.out();
  work.reset();
  io.stop();
  serving.join();
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace valtric::phone::record
