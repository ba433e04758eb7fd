#include "services/afc/afc_error.hpp"

#include <gtest/gtest.h>

namespace pelorus::services::afc {
namespace {

TEST(AfcError, SubCodesCountTheListFromZero) {
  struct Case {
    AfcError::Code code;
    std::uint32_t sub_code;
  };
  const Case cases[] = {
      {AfcError::Success, 0},   {AfcError::UnknownError, 1},  {AfcError::InternalError, 23},
      {AfcError::MuxError, 24}, {AfcError::InvalidMagic, 29}, {AfcError::MissingAttribute, 30},
  };
  for (const auto& c : cases) EXPECT_EQ(afc_error(c.code).sub_code(), c.sub_code) << c.code;
  const PelorusError e = afc_error(AfcError::ObjectNotFound);
  ASSERT_TRUE(e.source());
  EXPECT_EQ(e.source()->debug, "ObjectNotFound");
  EXPECT_EQ(e.display(), "afc error: " + e.source()->display);
}

}  // namespace
}  // namespace pelorus::services::afc
