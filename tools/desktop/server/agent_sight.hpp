// What the stand-in agent reads in a window through Accessibility, as an agent looking at it would.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/model/simulated_desktop.hpp"

namespace tools::desktop::sight {

std::optional<std::string> text(const Element& element, const char* attribute);
ElementList elements(const Element& element, const char* attribute);
// Depth-first, as a person reads a window: the first element below `root` that matches.
Element find(const Element& root, const std::function<bool(const Element&)>& matching, int depth = 12);
// Every element below `root` that matches, in reading order.
ElementList all(const Element& root, const std::function<bool(const Element&)>& matching, int depth = 12);

// The window's headings in order.
std::vector<std::string> headings(const Element& window);
// The window's first table as an array of objects, one per row, keyed by the column titles;
// cells that read as numbers become numbers. None without a table.
std::optional<nlohmann::ordered_json> table(const Element& window);

}  // namespace tools::desktop::sight
