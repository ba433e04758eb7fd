// What the accessibility elements family runs inside the call frame.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "call_frame.hpp"

namespace brindle_device {

struct Elements {
  // Each element's JSON text.
  std::vector<std::string> elements;
  bool complete = false;
  // The word for why the walk ended.
  std::string ended;
};

struct ElementsOperations {
  // Walks at most `limit` elements, until a deadline counted from the call's `start`.
  std::function<asio::awaitable<Elements>(Operation&, Clock::time_point start, std::uint32_t limit)> walk;
};

ElementsOperations& elements_operations();

}  // namespace brindle_device
