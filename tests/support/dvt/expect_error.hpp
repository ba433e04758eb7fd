// Checks that a call fails with a given PelorusError.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"

namespace pelorus::dvt_testing {

// The call must throw PelorusError of `kind` whose display form is `display`.
template <typename F>
void expect_error(F&& call, PelorusError::Kind kind, const std::string& display) {
  try {
    call();
    ADD_FAILURE() << "no error; expected " << display;
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), kind) << e.debug();
    EXPECT_EQ(e.display(), display) << e.debug();
  }
}

}  // namespace pelorus::dvt_testing
