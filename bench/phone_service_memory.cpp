// Resident memory of the phone service while idle with a paired phone, against a bare process of
// the same program doing nothing (waiting for its standard input).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/phone/record/phone_config.hpp"
#include "app/phone/service/phone_io.hpp"
#include "app/platform/secrets/secret_store.hpp"
#include "bench/bench_ratio.hpp"

extern char** environ;

namespace {

const std::string program = std::string(VALTRIC_BINARY_DIR) + "/app/valtric-mac-cli";

// A home folder with a Wi-Fi pairing record in the configuration folder's file store.
std::filesystem::path pairedHome() {
  char pattern[] = "/tmp/valtric-bench-XXXXXX";
  std::filesystem::path home = ::mkdtemp(pattern);
  auto folder = home / ".local/share/Valtric Phone";
  std::filesystem::create_directories(folder);
  valtric::phone::record::PhoneConfig record;
  record.host = record.phone = "nearby";
  record.peerID = "PEER";
  record.macID = "MAC";
  record.name = "Bench iPhone";
  record.key = std::string(64, 'c');
  record.port = 49152;
  record.pairing = {'x'};
  record.save(*valtric::platform::fileSecretStore(folder));
  return home;
}

struct Child {
  pid_t pid = -1;
  int input = -1;  // kept open so a reader of standard input waits
};

Child spawn(const std::vector<std::string>& words, const std::filesystem::path& home) {
  int in[2];
  if (::pipe(in) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + home.string()};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{program};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  child.input = in[1];
  return child;
}

std::optional<double> residentMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return std::nullopt;
}

void end(Child& child) {
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  ::close(child.input);
}

double measured(const std::vector<std::string>& words, const std::filesystem::path& home, bool service) {
  auto child = spawn(words, home);
  if (child.pid < 0) return -1;
  if (service) {
    auto socket = home / ".local/share/Valtric Phone" / valtric::phone::service::PhoneIO::socketName;
    for (int i = 0; i < 250 && !valtric::phone::service::PhoneIO::callAt(socket, "status"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(4));  // idle: a tick or two, nothing to do
  auto rss = residentMegabytes(child.pid).value_or(-1);
  end(child);
  return rss;
}

double bareMegabytes = 0;
double serviceMegabytes = 0;

void BM_BareProcess(benchmark::State& state) {
  auto home = pairedHome();
  for (auto _ : state) bareMegabytes = measured({"iphone", "run", "-"}, home, false);
  state.counters["rss_mb"] = bareMegabytes;
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_BareProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleService(benchmark::State& state) {
  auto home = pairedHome();
  for (auto _ : state) serviceMegabytes = measured({"iphone", "serve"}, home, true);
  state.counters["rss_mb"] = serviceMegabytes;
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_IdleService)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  std::printf("idle phone service: %.1f MB resident, bare process %.1f MB, %.1f MB above it (target: at most 30)\n",
              serviceMegabytes, bareMegabytes, serviceMegabytes - bareMegabytes);
  return 0;
}
