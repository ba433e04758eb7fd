// Forgiving reads and writes of Accessibility elements, and the searches the agent-app bridge makes with
// them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.hpp"

namespace valtric::cli {

// The forgiving layer over Accessibility: every read gives a value of the
// expected type or nothing, and never throws. Names go without the "AX"
// prefix ("Role" reads "AXRole").

std::optional<platform::AXValue> attr(const platform::Element& element, std::string_view name);
std::optional<std::string> str(const platform::Element& element, std::string_view name);
// True only for a number whose Boolean value is true.
bool on(const platform::Element& element, std::string_view name);
platform::ElementList children(const platform::Element& element);
std::optional<std::string> value(const platform::Element& element);

// Depth-first, pre-order search of `root` and `depth` levels below it.
platform::Element find(const platform::Element& root, int depth,
                       const std::function<bool(const platform::Element&)>& matching);
platform::Element find(const platform::Element& root, const std::function<bool(const platform::Element&)>& matching);

// Deletes the field's whole text, but only while that text is exactly `exact`.
bool clearOwned(const platform::Element& field, const std::string& exact);

}  // namespace valtric::cli
