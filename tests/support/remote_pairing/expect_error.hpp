// Checks that a call fails with a given RemotePairing error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "remote_pairing/errors.hpp"

namespace pelorus::remote_pairing::testing {

template <typename F>
void expect_remote_pairing_error(F&& call, const std::string& display) {
  try {
    call();
    ADD_FAILURE() << "no error; expected " << display;
  } catch (const RemotePairingError& e) {
    EXPECT_EQ(e.display(), display);
  }
}

}  // namespace pelorus::remote_pairing::testing
