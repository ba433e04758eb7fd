// Resident memory of the phone service holding a session with a phone, against a bare process of
// the same program that never loads the iphone words (a task waiting for its standard input).
// The phone is the simulated one (valtric-phone) on a network of the bench's own, paired with the
// Mac's record; the service is measured once it reports its control via Wi-Fi and has idled a
// few ticks. Needs the rights to make a network namespace (root).

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bench/bench_ratio.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tests/support/platform/paired_mac_and_phone.hpp"
#include "tests/support/platform/private_network.hpp"

namespace {

using namespace std::chrono_literals;
using valtric::testing::ChildProcess;
using valtric::testing::PairedMacAndPhone;

constexpr const char* kPhoneAddress = "192.0.2.2";
constexpr std::uint16_t kPhonePort = 49152;

using valtric::testing::kMacAndPhoneNetwork;

std::filesystem::path built(const std::string& relative) {
  return std::filesystem::path(VALTRIC_BINARY_DIR) / relative;
}

// A home whose configuration folder holds the Mac's record of a phone that knows the Mac, and
// the phone's own folder.
struct PairedHome : PairedMacAndPhone {
  PairedHome() : PairedMacAndPhone("bench") { pair("Bench iPhone", kPhoneAddress, kPhonePort); }

  std::unique_ptr<ChildProcess> mac(std::vector<std::string> args,
                                    ChildProcess::Input input = ChildProcess::Input::close) const {
    return std::make_unique<ChildProcess>(built("app/valtric-mac-cli"), args, environment(), std::nullopt, input);
  }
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
      std::string why;
      auto phone = home.startPhone(why);
      if (!phone) {
        failure = "the phone did not start: " + why;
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
