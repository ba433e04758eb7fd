// Resident memory of the phone service holding a session with a phone, against a bare process of
// the same program that never loads the iphone words (a task waiting for its standard input).
// The phone is the simulated one (valtric-phone) on a network of the bench's own, paired with the
// Mac's record; the service is measured once it reports its control via Wi-Fi and has idled a
// few ticks. Needs the rights to make a network namespace (root).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.hpp"
#include "phone/record/phone_config.hpp"
#include "platform/secrets/secret_store.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tests/support/platform/private_network.hpp"
#include "tools/phone/device/phone_record.hpp"

namespace {

using namespace std::chrono_literals;
using valtric::testing::ChildProcess;

constexpr const char* kPhoneAddress = "192.0.2.2";
constexpr std::uint16_t kPhonePort = 49152;

using valtric::testing::kMacAndPhoneNetwork;

std::filesystem::path built(const std::string& relative) {
  return std::filesystem::path(VALTRIC_BINARY_DIR) / relative;
}

// A home whose configuration folder holds the Mac's record of a phone that knows the Mac, and
// the phone's own folder.
struct PairedHome {
  PairedHome() {
    char pattern[] = "/tmp/valtric-bench-XXXXXX";
    home = ::mkdtemp(pattern);
    for (const char* sub : {"runtime", "phone"}) {
      std::filesystem::create_directories(home / sub);
      ::chmod((home / sub).c_str(), 0700);
    }
    auto mac = pelorus::remote_pairing::RpPairingFile::generate("bench-mac");
    auto phone = tools::phone::device::PhoneRecord::open(home / "phone", "Bench iPhone");
    phone.saveHost({mac.identifier(), pelorus::Bytes(mac.e_public_key().begin(), mac.e_public_key().end())});
    mac.set_peer_public_key(phone.identity().keys.public_key);
    mac.set_peer_identifier(phone.identity().identifier);
    const auto folder = home / ".local/share/Valtric Phone";
    std::filesystem::create_directories(folder);
    valtric::phone::record::PhoneConfig record;
    record.host = record.phone = "nearby";
    record.peerID = phone.identity().identifier;
    record.macID = mac.identifier();
    record.name = "Bench iPhone";
    record.key = std::string(64, 'c');
    record.nearby = valtric::phone::nearby::NearbyDevice{kPhoneAddress, kPhonePort, std::nullopt};
    record.pairing = mac.to_bytes();
    record.save(*valtric::platform::secrets::fileSecretStore(folder));
  }
  ~PairedHome() { std::filesystem::remove_all(home); }

  // With this home and no session bus, Secret Service, Avahi or Tailscale to find.
  ChildProcess::Environment environment() const {
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", std::nullopt},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"VALTRIC_TAILSCALE", "/bin/false"}};
  }
  std::unique_ptr<ChildProcess> mac(std::vector<std::string> args,
                                    ChildProcess::Input input = ChildProcess::Input::close) const {
    return std::make_unique<ChildProcess>(built("app/valtric-mac-cli"), args, environment(), std::nullopt, input);
  }

  std::filesystem::path home;
};

std::optional<double> residentMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return std::nullopt;
}

// A few ticks of the service (3 s each) with nothing to do.
constexpr auto kIdle = 4s;

double bareMegabytes = -1;
double serviceMegabytes = -1;

// The task word reading its task from standard input, which stays open: it waits there, with
// nothing of the phone half loaded.
void BM_BareProcess(benchmark::State& state) {
  PairedHome home;
  for (auto _ : state) {
    auto bare = home.mac({"-"}, ChildProcess::Input::keepOpen);
    std::this_thread::sleep_for(kIdle);
    bareMegabytes = residentMegabytes(bare->pid()).value_or(-1);
  }
  state.counters["rss_mb"] = bareMegabytes;
}
BENCHMARK(BM_BareProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ServiceWithSession(benchmark::State& state) {
  PairedHome home;
  std::string failure;
  for (auto _ : state) {
    const std::string reason = valtric::testing::inPrivateNetwork(kMacAndPhoneNetwork, [&] {
      ChildProcess phone(built("tools/phone/valtric-phone"), {"--folder", (home.home / "phone").string(), "--listen",
                                                              kPhoneAddress, "--port", std::to_string(kPhonePort)});
      if (!phone.waitForOut("RemotePairing port " + std::to_string(kPhonePort) + "\n")) {
        failure = "the phone did not start: " + phone.err();
        return;
      }
      auto serve = home.mac({"iphone", "serve"});
      if (!serve->waitForErr("iPhone control via Wi-Fi", 10s)) {
        failure = "no session with the phone: " + serve->err();
        return;
      }
      std::this_thread::sleep_for(kIdle);
      serviceMegabytes = residentMegabytes(serve->pid()).value_or(-1);
    });
    if (!reason.empty()) failure = "no network of our own: " + reason;
  }
  if (!failure.empty()) return state.SkipWithError(failure.c_str());
  state.counters["rss_mb"] = serviceMegabytes;
}
BENCHMARK(BM_ServiceWithSession)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  if (bareMegabytes < 0 || serviceMegabytes < 0) return 1;
  std::printf(
      "phone service with a session: %.1f MB resident, bare process %.1f MB, %.1f MB above it (target: at most 30)\n",
      serviceMegabytes, bareMegabytes, serviceMegabytes - bareMegabytes);
  return 0;
}
