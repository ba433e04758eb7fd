// XPC message encode and decode of a typical CoreDevice request and reply, in
// messages per second, against libplist's binary property-list writer and reader
// on the same values in the same run; printed as ratios.

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_ratio.hpp"
#include "services/core_device/core_device_service_client.hpp"
#include "xpc/format.hpp"

namespace {

using namespace pelorus::xpc;

// An app-list style request: the invocation envelope around a small input.
XPCObject typical_request() {
  XPCDictionary input{{"includeAppClips", XPCObject(true)},
                      {"includeRemovableApps", XPCObject(true)},
                      {"includeHiddenApps", XPCObject(false)},
                      {"bundleIdentifier", XPCObject("com.example.valtric")}};
  // Fixed identifiers keep the request the same from run to run. Both literals are well formed, so
  // the parse results can be dereferenced unchecked.
  const pelorus::Uuid a = *pelorus::Uuid::parse("8d3c1f62-0b9e-4b8a-9d2e-5f3c7a1e4b90");
  const pelorus::Uuid b = *pelorus::Uuid::parse("1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9");
  return pelorus::services::core_device::invocation_request("com.apple.coredevice.feature.listapps", input,
                                                            std::nullopt, a, b);
}

// A reply listing 24 apps with a handful of fields each.
XPCObject typical_reply() {
  XPCArray apps;
  for (int i = 0; i < 24; ++i) {
    // The fields mix strings, booleans and an unsigned integer, and the counter makes the entries
    // differ. Every third app, starting with 0, is not removable: 8 of the 24.
    apps.emplace_back(XPCDictionary{
        {"bundleIdentifier", XPCObject("com.example.app" + std::to_string(i))},
        {"name", XPCObject("Example App " + std::to_string(i))},
        {"bundleVersion", XPCObject("1.2." + std::to_string(i))},
        {"isRemovable", XPCObject(i % 3 != 0)},
        {"isHidden", XPCObject(false)},
        {"path", XPCObject("/private/var/containers/Bundle/Application/0000/App" + std::to_string(i) + ".app")},
        {"installDate", XPCObject(std::uint64_t{1700000000} + std::uint64_t(i))},
    });
  }
  return XPCDictionary{{"CoreDevice.output", XPCObject(std::move(apps))}};
}

// The same value as a libplist tree.
plist_t to_libplist(const XPCObject& object) {
  struct Convert {
    plist_t operator()(XPCNull) const { return plist_new_string(""); }
    plist_t operator()(bool v) const { return plist_new_bool(v); }
    plist_t operator()(const XPCDictionary& d) const {
      plist_t out = plist_new_dict();
      // The dictionary takes ownership of the new child, so it must not be freed here. The same
      // holds for array items below.
      for (const auto& [k, v] : d) plist_dict_set_item(out, k.c_str(), to_libplist(v));
      return out;
    }
    plist_t operator()(const XPCArray& a) const {
      plist_t out = plist_new_array();
      for (const auto& v : a) plist_array_append_item(out, to_libplist(v));
      return out;
    }
    plist_t operator()(double v) const { return plist_new_real(v); }
    plist_t operator()(std::int64_t v) const { return plist_new_uint(std::uint64_t(v)); }
    plist_t operator()(std::uint64_t v) const { return plist_new_uint(v); }
    plist_t operator()(const XPCDate&) const { return plist_new_date(0, 0); }
    plist_t operator()(const std::string& v) const { return plist_new_string(v.c_str()); }
    plist_t operator()(const XPCData& v) const {
      return plist_new_data(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size());
    }
    // Property lists have no UUID type, so the text form stands in.
    plist_t operator()(const XPCUuid& v) const { return plist_new_string(v.to_string().c_str()); }
    // Only the wrapped object is converted, so `data` must hold one.
    plist_t operator()(const XPCFileTransfer& v) const { return to_libplist(*v.data); }
  };
  // std::visit compiles only if Convert accepts every alternative of the variant, so it also
  // covers types that the reply above doesn't use.
  return std::visit(Convert{}, object.variant());
}

// Each value is built once, on first use, and then shared, so both codecs work on the same data. 0
// selects the request and anything else the reply; the benchmarks pass 0 and 1.
const XPCObject& value_of(int which) {
  static const XPCObject request = typical_request();
  static const XPCObject reply = typical_reply();
  return which == 0 ? request : reply;
}

void BM_XpcEncode(benchmark::State& state) {
  // Built before the loop, so only the encoding is timed.
  const XPCMessage message = XPCMessage::make(XPCFlag::Custom(0x00010101), value_of(int(state.range(0))), std::nullopt);
  for (auto _ : state) {
    auto bytes = message.encode(1);
    benchmark::DoNotOptimize(bytes.data());
  }
  // One message per iteration, so the reported items per second are messages per second.
  state.SetItemsProcessed(state.iterations());
}
// The argument becomes part of the benchmark's name, as in "BM_XpcEncode/0", and main looks the
// results up by that name.
BENCHMARK(BM_XpcEncode)->Arg(0)->Arg(1);

void BM_XpcDecode(benchmark::State& state) {
  // Encoded once up front; each iteration decodes the same bytes.
  const auto bytes = XPCMessage::make(std::nullopt, value_of(int(state.range(0))), std::nullopt).encode(1);
  for (auto _ : state) {
    auto message = XPCMessage::decode(bytes);
    benchmark::DoNotOptimize(message.message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XpcDecode)->Arg(0)->Arg(1);

void BM_LibplistEncode(benchmark::State& state) {
  plist_t tree = to_libplist(value_of(int(state.range(0))));
  for (auto _ : state) {
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(tree, &out, &length);
    benchmark::DoNotOptimize(out);
    // plist_to_bin allocates a new buffer on each call, so it must be released inside the loop.
    // That cost is timed, as is the release of `bytes` in BM_XpcEncode.
    std::free(out);
  }
  plist_free(tree);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibplistEncode)->Arg(0)->Arg(1);

void BM_LibplistDecode(benchmark::State& state) {
  plist_t tree = to_libplist(value_of(int(state.range(0))));
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(tree, &bin, &length);
  // The binary form is a separate buffer, so the tree can go before the loop starts; `bin` has to
  // live until after it.
  plist_free(tree);
  for (auto _ : state) {
    plist_t parsed = nullptr;
    plist_from_bin(bin, length, &parsed);
    benchmark::DoNotOptimize(parsed);
    // Freed within the timing, to match BM_XpcDecode, where the decoded message is destroyed at
    // the end of each iteration.
    plist_free(parsed);
  }
  std::free(bin);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibplistDecode)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  // The order must match value_of: index 0 is the request, 1 the reply.
  const char* kinds[] = {"request", "reply"};
  for (int which = 0; which < 2; ++which) {
    for (const char* op : {"Encode", "Decode"}) {
      const std::string arg = "/" + std::to_string(which);
      const auto ours = reporter.time(std::string("BM_Xpc") + op + arg);
      const auto reference = reporter.time(std::string("BM_Libplist") + op + arg);
      // A pair is skipped when a filter left out either side, and a zero reference time gives no
      // ratio.
      if (!ours || !reference || *reference <= 0) continue;
      // No unit is set on these benchmarks, so times are in the default nanoseconds, hence 1e9.
      // With 2000 ns for ours and 5000 ns for libplist, this prints 500000 messages/s and 2.50x;
      // above 1 means the XPC codec is faster.
      std::printf("xpc %s %s: %.0f messages/s, %.2fx the speed of libplist binary\n", kinds[which], op, 1e9 / *ours,
                  *reference / *ours);
    }
  }
  return 0;
}
