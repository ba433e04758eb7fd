#include "plist/truncate_dates.hpp"

#include <gtest/gtest.h>

namespace pelorus::plist {
namespace {

// 2024-01-02T03:04:05Z as seconds since 2001.
constexpr double kWhole = 1704164645.0 - Date::kUnixOffset;

TEST(TruncateDates, FractionsGoEverywhereInTheTree) {
  Value value(Dictionary{{"at", Date{kWhole + 0.678}},
                         {"list", Array{Value(Date{kWhole}), Value(Dictionary{{"deep", Date{kWhole + 0.5}}})}},
                         {"before 2001", Date{-0.25}},
                         {"other", 1.5}});
  truncate_dates_to_seconds(value);
  const Dictionary& d = *value.as_dictionary();
  EXPECT_EQ(d.get("at")->as_date()->to_iso8601(), "2024-01-02T03:04:05Z");
  EXPECT_EQ(d.get("at")->as_date()->seconds_since_2001, kWhole);
  EXPECT_EQ(d.get_array("list")->at(0).as_date()->seconds_since_2001, kWhole) << "a whole date stays";
  EXPECT_EQ(d.get_array("list")->at(1).as_dictionary()->get("deep")->as_date()->seconds_since_2001, kWhole);
  EXPECT_EQ(d.get("before 2001")->as_date()->seconds_since_2001, -1.0) << "2000-12-31T23:59:59.75Z loses .75";
  EXPECT_EQ(d.get("other")->as_real(), 1.5);

  Value far(Date{1e300});
  truncate_dates_to_seconds(far);
  EXPECT_EQ(far.as_date()->seconds_since_2001, 1e300) << "no text form: unchanged";
}

}  // namespace
}  // namespace pelorus::plist
