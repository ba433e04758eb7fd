// Checks that a call fails with a given error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/pelorus_error.hpp"
#include "remote_pairing/remote_pairing_error.hpp"
#include "tests/support/pelorus/expect_error.hpp"

namespace pelorus::remote_pairing::testing {

// The call must throw PelorusError::RemotePairing whose display form is `display`.
template <typename F>
void expect_remote_pairing_error(F&& call, const std::string& display) {
  try {
    call();
    ADD_FAILURE() << "no error; expected " << display;
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::RemotePairing) << e.debug();
    ASSERT_NE(e.wrapped<RemotePairingError>(), nullptr) << e.debug();
    EXPECT_EQ(e.display(), display);
  }
}

// The call must throw PelorusError of `kind` whose display form is `display`.
using pelorus::testing::expect_error;

}  // namespace pelorus::remote_pairing::testing
