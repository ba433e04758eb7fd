// A random source that hands out scripted bytes, so tests can fix every random byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "core/bytes.hpp"
#include "crypto/random.hpp"

namespace pelorus::testing {

class FixedRandom final : public crypto::RandomSource {
 public:
  explicit FixedRandom(Bytes script) : script_(std::move(script)) {}

  // Gives the scripted bytes in order; asking for more than remain is a test failure.
  void fill(std::span<std::uint8_t> out) override {
    if (out.size() > script_.size() - used_) throw std::logic_error("FixedRandom: script exhausted");
    std::copy_n(script_.begin() + static_cast<std::ptrdiff_t>(used_), out.size(), out.begin());
    used_ += out.size();
  }

  std::size_t remaining() const { return script_.size() - used_; }

 private:
  Bytes script_;
  std::size_t used_ = 0;
};

// Hands out 0x40, 0x41, ... for as long as asked: fixed, distinct bytes without a script.
class CountingRandom final : public crypto::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_++;
  }

 private:
  std::uint8_t next_ = 0x40;
};

}  // namespace pelorus::testing
