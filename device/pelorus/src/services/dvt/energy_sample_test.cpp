#include "services/dvt/energy_sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "keyed_archive/keyed_archive.hpp"
#include "tests/support/pelorus/expect_error.hpp"
#include "tests/support/pelorus/python.hpp"

namespace pelorus::services::dvt {
namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

TEST(EnergySample, ProcessKeysAndFieldConversions) {
  struct Case {
    const char* key;
    Value figures;
    std::uint32_t pid;
    std::int64_t seconds;
    double energy;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"4242", Dictionary{{"kIDEGaugeSecondsSinceInitialQueryKey", 12.9}, {"energy.cost", 3}}, 4242, 12, 3.0},
      {"+7", Dictionary{{"kIDEGaugeSecondsSinceInitialQueryKey", -12.9}, {"energy.cost", 1.25}}, 7, -12, 1.25},
      {"4294967295", Dictionary{{"kIDEGaugeSecondsSinceInitialQueryKey", nan}}, 4294967295u, 0, 0},
      {"4294967296", Dictionary{{"kIDEGaugeSecondsSinceInitialQueryKey", 1e300}}, 0, INT64_MAX, 0},
      {"-3", Dictionary{{"kIDEGaugeSecondsSinceInitialQueryKey", -1e300}}, 0, INT64_MIN, 0},
      {"springboard", Dictionary{{"kIDEGaugeSecondsSinceInitialQueryKey", "12"}, {"energy.cost", false}}, 0, 0, 0},
      {"", Dictionary{{"energy.cost", "3"}, {"kIDEGaugeSecondsSinceInitialQueryKey", true}}, 0, 0, 0},
      {"+", Dictionary{}, 0, 0, 0},
      {"12a", Dictionary{}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Dictionary reply{{c.key, c.figures}};
    auto samples = EnergySample::from_bytes(keyed_archive::archive(Value(reply)));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].pid, c.pid);
    EXPECT_EQ(samples[0].seconds, c.seconds);
    EXPECT_EQ(samples[0].energy_cost, c.energy);
  }
}

TEST(EnergySample, EveryCostByItsKeyAndEntriesThatAreNotDictionaries) {
  Dictionary figures{{"energy.cost", 1},          {"energy.cpu.cost", 2},
                     {"energy.gpu.cost", 3.5},    {"energy.networking.cost", 4},
                     {"energy.display.cost", 5},  {"energy.location.cost", 6},
                     {"energy.appstate.cost", -7}};
  Dictionary reply{{"1", figures}, {"2", Array{Value(1)}}, {"3", Dictionary{}}};
  auto samples = EnergySample::from_bytes(keyed_archive::archive(Value(reply)));
  ASSERT_EQ(samples.size(), 2u) << "the array entry yields no sample";
  EnergySample expected{1, 0, 1, 2, 3.5, 4, 5, 6, -7};
  EXPECT_EQ(samples[0], expected);
  EXPECT_EQ(samples[1].pid, 3u);
}

TEST(EnergySample, AReplyFromPlistlibAndOneThatIsNoDictionary) {
  const Bytes archive = testing::run_python(R"(
import plistlib, sys
U = plistlib.UID
objects = ['$null',
  {'$class': U(2), 'NS.keys': [U(3)], 'NS.objects': [U(4)]},
  {'$classname': 'NSMutableDictionary', '$classes': ['NSMutableDictionary', 'NSDictionary', 'NSObject']},
  '318',
  {'$class': U(2), 'NS.keys': [U(5), U(6)], 'NS.objects': [U(7), U(8)]},
  'energy.cpu.cost', 'kIDEGaugeSecondsSinceInitialQueryKey', 0.75, 30]
sys.stdout.buffer.write(plistlib.dumps({'$archiver': 'NSKeyedArchiver', '$version': 100000,
  '$objects': objects, '$top': {'root': U(1)}}, fmt=plistlib.FMT_BINARY))
)");
  auto samples = EnergySample::from_bytes(archive);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].pid, 318u);
  EXPECT_EQ(samples[0].cpu_cost, 0.75);
  EXPECT_EQ(samples[0].seconds, 30);

  testing::expect_error([] { EnergySample::from_bytes(keyed_archive::archive(Value(Array{}))); },
                        PelorusError::Kind::UnexpectedResponse,
                        "unexpected response from device: energy response is not a dict");
}

}  // namespace
}  // namespace pelorus::services::dvt
