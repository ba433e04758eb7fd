// The device-service tests check failures with the shared helper.
#pragma once

#include "tests/support/pelorus/expect_error.hpp"

namespace pelorus::dvt_testing {

using pelorus::testing::expect_error;

}  // namespace pelorus::dvt_testing
