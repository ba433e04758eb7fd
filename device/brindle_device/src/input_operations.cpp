#include "input_operations.hpp"

namespace brindle_device {
namespace {

Input planned(Input::Kind kind) { return {kind, {}, {}, nullptr}; }

}  // namespace

// Filled by the input family; until then a request is planned by its kind alone and never sent.
InputOperations& input_operations() {
  static InputOperations operations{
      [](double, double) { return planned(Input::Kind::Touches); },
      [](std::uint32_t, double, double, double, double) { return planned(Input::Kind::Touches); },
      [](std::string_view) { return planned(Input::Kind::Keys); },
      [](std::string_view) { return planned(Input::Kind::Button); },
      [](Operation&, const Input&) { return unavailable_operation<void>("input"); },
      [](Operation&, const Pinch&) { return unavailable_operation<void>("input"); },
  };
  return operations;
}

}  // namespace brindle_device
