// Start-up cost of the program: `valtric-mac-cli --version` against `/bin/true`, both started and
// reaped the same way; wall time, and the CPU time the child itself used (user and system, from
// its resource usage at reaping), which the machine's load does not stretch.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_ratio.hpp"

extern char** environ;

namespace {

const std::string program = std::string(VALTRIC_BINARY_DIR) + "/app/valtric-mac-cli";

struct Run {
  bool ok = false;
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of the child's user and system time
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Starts `path` with `args`, output to /dev/null, and waits for it.
Run runOnce(const std::string& path, std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

Run binTrue() { return runOnce("/bin/true", {"true"}); }
Run version() { return runOnce(program, {"valtric-mac-cli", "--version"}); }

// Wall time as the benchmark's time, the child's CPU time as a counter.
void measure(benchmark::State& state, Run (*start)()) {
  double cpu = 0;
  for (auto _ : state) {
    const Run run = start();
    if (!run.ok) return state.SkipWithError("the program failed");
    cpu += run.cpu;
  }
  state.counters["cpu_us"] = benchmark::Counter(cpu * 1e6 / static_cast<double>(state.iterations()));
}

void BM_BinTrue(benchmark::State& state) { measure(state, binTrue); }
BENCHMARK(BM_BinTrue)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_Version(benchmark::State& state) { measure(state, version); }
BENCHMARK(BM_Version)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The two started in turn, so that a machine whose load drifts weighs on both alike; the ratios
// of their median wall and CPU times.
struct Ratios {
  double wall = 0;
  double cpu = 0;
};

Ratios pairedRatios(int pairs) {
  std::vector<double> trueWall, trueCpu, versionWall, versionCpu;
  for (int i = 0; i < pairs; ++i) {
    const Run reference = binTrue(), ours = version();
    trueWall.push_back(reference.wall);
    trueCpu.push_back(reference.cpu);
    versionWall.push_back(ours.wall);
    versionCpu.push_back(ours.cpu);
  }
  return {median(versionWall) / median(trueWall), median(versionCpu) / median(trueCpu)};
}

constexpr int kPairs = 2000;

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  if (const auto ratio = reporter.ratio("BM_Version", "BM_BinTrue")) {
    std::printf("startup ratio (valtric-mac-cli --version / /bin/true), wall: %.2f\n", *ratio);
  }
  const Ratios paired = pairedRatios(kPairs);
  std::printf("startup ratio, medians of %d runs of each in turn: wall %.2f, CPU %.2f (target: CPU at most 1.5)\n",
              kPairs, paired.wall, paired.cpu);
  return 0;
}
