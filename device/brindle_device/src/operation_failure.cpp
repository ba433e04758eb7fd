#include "operation_failure.hpp"

namespace brindle_device {

void unavailable(const char* what) { throw OperationFailure(std::string(what) + ": not part of this build"); }

}  // namespace brindle_device
