/*
 * Prints a fixed version line, ignores its arguments and returns 0.
 */
#include "cli/entry.hpp"

#include <cstdio>

namespace valtric::cli {

int main(int, char**) {
  std::puts("valtric-mac-cli 1.1.0");
  return 0;
}

}  // namespace valtric::cli
