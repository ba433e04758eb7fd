// Property-list reading: our reader (its safety checks included) against libplist alone, parsing
// the very same bytes into its own nodes, binary and XML, in the same run; printed as ratios.

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <string>

#include "bench/bench_ratio.hpp"
#include "plist/codec.hpp"

namespace {

using namespace pelorus::plist;

// A listing such as a device sends for its installed apps: 300 dictionaries of 20 entries; with
// `marked`, names that XML writes with entity references and text past ASCII.
Value listing(bool marked = false) {
  Array apps;
  for (int i = 0; i < 300; ++i) {
    Dictionary app;
    const std::string id = "com.example.app" + std::to_string(i);
    app.insert("CFBundleIdentifier", id);
    // UTF-8 bytes for the accented letter. The space after \xA9 also ends the hex escape, which
    // would swallow any hex digit placed directly behind it.
    app.insert("CFBundleDisplayName", (marked ? "Caf\xC3\xA9 & <Co> " : "Example ") + std::to_string(i));
    app.insert("CFBundleVersion", std::to_string(100 + i));
    app.insert("CFBundleShortVersionString", "1." + std::to_string(i % 10));
    // A remainder of 0 gives "System", so apps 0, 3, 6 and so on, 100 of the 300, are system apps.
    app.insert("ApplicationType", i % 3 ? "User" : "System");
    app.insert("Path", "/private/var/containers/Bundle/Application/" + id + "/App.app");
    app.insert("Container", "/private/var/mobile/Containers/Data/Application/" + id);
    app.insert("StaticDiskUsage", static_cast<std::int64_t>(1000000 + i * 4096));
    app.insert("DynamicDiskUsage", static_cast<std::int64_t>(20000 + i));
    app.insert("IsAppClip", false);
    app.insert("UIFileSharingEnabled", i % 2 == 0);
    app.insert("MinimumOSVersion", "15.0");
    app.insert("SignerIdentity", "Apple iPhone OS Application Signing");
    app.insert("Entitlements", Dictionary{{"application-identifier", id}, {"get-task-allow", false}});
    app.insert("UIDeviceFamily", Array{1, 2});
    app.insert("CFBundleIcons", Dictionary{{"CFBundlePrimaryIcon", Dictionary{{"CFBundleIconName", "AppIcon"}}}});
    app.insert("ApplicationDSID", static_cast<std::int64_t>(123456789 + i));
    // The cast wraps at 256, so app 256 carries the same 64 bytes as app 0.
    app.insert("iTunesMetadata", pelorus::Bytes(64, static_cast<std::uint8_t>(i)));
    app.insert("Rating", 4.5);
    app.insert("InstallDate", Date{700000000.0 + i});
    apps.push_back(Value(std::move(app)));
  }
  return Value(std::move(apps));
}

// The values serve as benchmark arguments and as indexes into kFormNames and the array in
// bytes_of, so all three must keep the same order.
enum Form { kBinary, kXml, kMarkedXml };
constexpr const char* kFormNames[] = {"binary", "XML", "XML with references"};

pelorus::Bytes xml_of(const Value& value) {
  const std::string x = to_xml(value);
  return pelorus::Bytes(x.begin(), x.end());
}

// The three forms are built together on the first call and kept until the program ends. Both
// benchmarks fetch their reference before the timed loop, so building the lists is not measured
// and both readers get identical input.
const pelorus::Bytes& bytes_of(int form) {
  static const pelorus::Bytes forms[] = {to_binary(listing()), xml_of(listing()), xml_of(listing(true))};
  return forms[form];
}

void BM_Ours(benchmark::State& state) {
  const pelorus::Bytes& data = bytes_of(static_cast<int>(state.range(0)));
  // The parsed value is a temporary, so its destruction falls within the measured time, just as
  // plist_free does in BM_Libplist.
  for (auto _ : state) benchmark::DoNotOptimize(from_bytes(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Libplist(benchmark::State& state) {
  const pelorus::Bytes& data = bytes_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Reset for each parse, so that a null node afterwards means this parse produced nothing.
    plist_t node = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &node);
    if (!node) state.SkipWithError("libplist refused the list");
    plist_free(node);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// DenseRange includes both ends, giving arguments 0, 1 and 2. Both registrations need the same
// range, because main pairs the runs by that number.
BENCHMARK(BM_Ours)->DenseRange(kBinary, kMarkedXml)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_Libplist)->DenseRange(kBinary, kMarkedXml)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  for (int form : {kBinary, kXml, kMarkedXml}) {
    // Speed ratio: libplist's time over ours (at least 1 when we are as fast).
    const std::string arg = "/" + std::to_string(form);
    // The two times divide directly because both runs parse the same bytes per iteration: 300 us
    // for libplist against 100 us for ours gives 3.00. A form without a ratio prints no line.
    if (const auto ratio = reporter.ratio("BM_Libplist" + arg, "BM_Ours" + arg))
      std::printf("property-list reading speed (ours / libplist alone), %s: %.2f\n", kFormNames[form], *ratio);
  }
  return 0;
}
