#include "failure.hpp"

namespace brindle_device {

void unavailable(const char* what) { throw Failure(std::string(what) + " isn't available in this build"); }

}  // namespace brindle_device
