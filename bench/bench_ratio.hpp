// Runs a benchmark program's benchmarks and keeps their times, so main can print
// ratios against a reference measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// A console reporter that also keeps each benchmark's mean real time (the median of its
// repetitions when repeated), keyed by its function name and, where it has them, its arguments:
// "BM_Tunnel", "BM_Encode/1". Run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true, ours and the reference take turns, so a change of
// load in between falls on both.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the median stands for them all (it comes after the single runs).
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      times_[key] = run.GetAdjustedRealTime();
      for (const auto& [counter, value] : run.counters) counters_[key][counter] = value.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The time of the benchmark `name`, if it ran without error.
  std::optional<double> time(const std::string& name) const {
    const auto found = times_.find(name);
    if (found == times_.end()) return std::nullopt;
    return found->second;
  }

  // The counter `counter` of the benchmark `name`, if it ran without error and set it.
  std::optional<double> counter(const std::string& name, const std::string& counter) const {
    const auto found = counters_.find(name);
    if (found == counters_.end()) return std::nullopt;
    const auto value = found->second.find(counter);
    if (value == found->second.end()) return std::nullopt;
    return value->second;
  }

  // time(top) / time(bottom), if both ran and the bottom one took time.
  std::optional<double> ratio(const std::string& top, const std::string& bottom) const {
    const auto t = time(top);
    const auto b = time(bottom);
    if (!t || !b || *b <= 0) return std::nullopt;
    return *t / *b;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// Runs the benchmarks the command line picks, reporting to `reporter`.
inline void run_benchmarks(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace bench
