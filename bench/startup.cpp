// Start-up cost of the program: `valtric-mac-cli --version` against
// `/bin/true`, both started and reaped the same way.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_ratio.hpp"

extern char** environ;

namespace {

const std::string program = std::string(VALTRIC_BINARY_DIR) + "/app/valtric-mac-cli";

// Starts `path` with `args`, output to /dev/null, and waits for it.
bool runOnce(const std::string& path, std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_BinTrue(benchmark::State& state) {
  for (auto _ : state) {
    if (!runOnce("/bin/true", {"true"})) state.SkipWithError("/bin/true failed");
  }
}
BENCHMARK(BM_BinTrue)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_Version(benchmark::State& state) {
  for (auto _ : state) {
    if (!runOnce(program, {"valtric-mac-cli", "--version"})) state.SkipWithError("valtric-mac-cli --version failed");
  }
}
BENCHMARK(BM_Version)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The two started in turn, so that a machine whose load drifts weighs on both alike; the ratio of
// their median times.
double pairedRatio(int pairs) {
  std::vector<double> reference, version;
  auto timed = [](const std::string& path, std::vector<std::string> args) {
    const auto start = std::chrono::steady_clock::now();
    runOnce(path, std::move(args));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; i < pairs; ++i) {
    reference.push_back(timed("/bin/true", {"true"}));
    version.push_back(timed(program, {"valtric-mac-cli", "--version"}));
  }
  return median(version) / median(reference);
}

constexpr int kPairs = 2000;

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  if (const auto ratio = reporter.ratio("BM_Version", "BM_BinTrue")) {
    std::printf("startup ratio (valtric-mac-cli --version / /bin/true): %.2f\n", *ratio);
  }
  std::printf("startup ratio, medians of %d runs of each in turn: %.2f\n", kPairs, pairedRatio(kPairs));
  return 0;
}
