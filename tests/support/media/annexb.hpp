// HEVC access units written by hand for tests, in the Annex B byte-stream form.
#pragma once

#include <initializer_list>

#include "core/bytes.hpp"

namespace pelorus::testing {

// `units`, each behind a four-byte start code.
inline Bytes annexb(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const Bytes& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

}  // namespace pelorus::testing
