#include "failure.hpp"

namespace brindle_device {

void unavailable(const char* what) { throw Failure(std::string(what) + ": not part of this build"); }

}  // namespace brindle_device
