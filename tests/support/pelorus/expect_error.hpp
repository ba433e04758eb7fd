// Checks on the PelorusError a call fails with.
#pragma once

#include <asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/pelorus_error.hpp"

namespace pelorus::testing {

// Runs `call` and gives the PelorusError it throws; no error is a test failure.
inline PelorusError error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const PelorusError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return PelorusError(PelorusError::Kind::Timeout);
}

// Awaits `body` and gives the PelorusError it throws (an optional: Asio needs results it can
// default-construct); finishing without one throws std::logic_error.
template <class Awaitable>
asio::awaitable<std::optional<PelorusError>> failure_of(Awaitable body) {
  try {
    co_await std::move(body);
  } catch (const PelorusError& e) {
    co_return e;
  }
  throw std::logic_error("expected a PelorusError");
}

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

// A read of a record that must fail as a Plist error whose text is `text`.
struct PlistRefusal {
  std::function<void()> read;
  const char* text;
};

inline void expect_plist_refusals(std::initializer_list<PlistRefusal> cases) {
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.text;
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), PelorusError::Kind::Plist);
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

}  // namespace pelorus::testing
