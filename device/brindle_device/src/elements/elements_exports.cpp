// The accessibility elements export.
#include "brindle_device.h"
#include "elements/elements_walk.hpp"

using namespace brindle_device::elements;
using namespace brindle_device::frame;

extern "C" {

char* br_device_elements(BRDevice* device, uint32_t limit) {
  // A null device gets a null pointer back, not a JSON failure.
  if (!device) return nullptr;
  return guarded(
      [&] {
        // Taken before device_operation, so time spent there before the walk begins counts against
        // the walk's deadline and shows in the reply's ms.
        const Clock::time_point start = Clock::now();
        Outcome<Elements> outcome =
            device_operation(*device->held, StopCheck::Yes, [&](Operation& op) { return walk(op, start, limit); });
        if (!outcome.ok()) return c_string(failure(outcome.error));
        const Elements& walked = *outcome.value;
        return c_string(elements_reply(walked.elements, walked.complete, walked.ended, whole_ms(Clock::now() - start)));
      },
      [] { return c_string(failure(kUnexpected)); });
}

}  // extern "C"
