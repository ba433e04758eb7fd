// Marks an operation as under way for its lifetime, where only one may be under way at a time.
#pragma once

#include "core/pelorus_error.hpp"

namespace pelorus {

class BusyMark {
 public:
  // Throws an internal error with `conflict` as its text when `flag` is already set.
  BusyMark(bool& flag, const char* conflict) : flag_(flag) {
    if (flag_) throw PelorusError::internal_error(conflict);
    flag_ = true;
  }
  ~BusyMark() { flag_ = false; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  bool& flag_;
};

}  // namespace pelorus
