// Checks on the Failure a call ends with.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/failure.hpp"

namespace valtric::testing {

// Runs `f` and returns the Failure it throws; no failure is a test failure.
template <class F>
base::Failure failureOf(F&& f) {
  try {
    f();
  } catch (const base::Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure thrown";
  return base::Failure("none");
}

// "message (code)" of the Failure `run` throws; "none" when it throws none.
inline std::string failureText(const std::function<void()>& run) {
  try {
    run();
  } catch (const base::Failure& failure) {
    return failure.message() + " (" + std::to_string(failure.code()) + ")";
  }
  return "none";
}

inline void expectFailure(const base::Failure& f, const std::string& message, int code, const std::string& kind) {
  EXPECT_EQ(f.message(), message);
  EXPECT_EQ(f.code(), code);
  EXPECT_EQ(f.kind(), kind);
}

// `action` must throw a Failure with this message, code and kind.
inline void expectFailure(const std::function<void()>& action, const std::string& message, int code,
                          const std::string& kind) {
  try {
    action();
    ADD_FAILURE() << "no failure";
  } catch (const base::Failure& f) {
    expectFailure(f, message, code, kind);
  }
}

}  // namespace valtric::testing
