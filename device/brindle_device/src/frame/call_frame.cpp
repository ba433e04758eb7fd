#include "frame/call_frame.hpp"

#include "core/pelorus_error.hpp"

namespace brindle_device::frame::detail {

std::string failure_text(std::exception_ptr error, bool& unexpected) {
  try {
    std::rethrow_exception(error);
  } catch (const OperationFailure& failure) {
    return failure.text();
  } catch (const pelorus::PelorusError& e) {
    return e.display();
  } catch (...) {
  }
  unexpected = true;
  return std::string(kUnexpected);
}

}  // namespace brindle_device::frame::detail
