// Start-up cost of the program: `valtric-mac-cli --version` against
// `/bin/true`, both started and reaped the same way.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Keeps each benchmark's mean real time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!run.error_occurred) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto reference = reporter.times.find("BM_BinTrue");
  auto measured = reporter.times.find("BM_Version");
  if (reference != reporter.times.end() && measured != reporter.times.end() && reference->second > 0) {
    std::printf("startup ratio (valtric-mac-cli --version / /bin/true): %.2f\n",
                measured->second / reference->second);
  }
  return 0;
}
