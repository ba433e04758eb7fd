// Failures of the keyed-archive codec.
#pragma once

#include <stdexcept>
#include <string>

namespace pelorus::keyed_archive {

class KeyedArchiveError : public std::runtime_error {
 public:
  explicit KeyedArchiveError(const std::string& what) : std::runtime_error(what) {}
  // "KeyedArchiveError(\"...\")".
  std::string debug() const;
};

}  // namespace pelorus::keyed_archive
