/*
 * Reads headings and tables out of a window's accessibility tree. text() and elements() fetch one
 * attribute and turn a null element, a missing attribute or a value of another type into
 * "nothing", so the code above them needs no checks of its own. find() and all() walk AXChildren
 * on top of these, and headings() and table() pick elements by role with them.
 */
#include "desktop/server/agent_sight.hpp"

#include <cstdlib>

namespace tools::desktop::sight {
namespace {

// An element without a role compares as an empty optional, which equals no string, so the answer
// is false.
bool hasRole(const Element& e, const char* role) { return text(e, "AXRole") == role; }

// What a cell shows: its own value, or that of the first text in it.
std::string shown(const Element& cell) {
  // An empty AXValue still counts as a value and ends the search here.
  if (auto value = text(cell, "AXValue")) return *value;
  const Element inner = find(
      cell, [](const Element& e) { return text(e, "AXValue").has_value(); }, 3);
  return inner ? *text(inner, "AXValue") : std::string();
}

nlohmann::ordered_json cellValue(const std::string& s) {
  if (s.empty()) return s;
  char* end = nullptr;
  const double number = std::strtod(s.c_str(), &end);
  // Keeps as text what strtod would accept but a reader would not call a plain number, such as
  // "1e5" or "inf"; "1,250" stays text because parsing stops at the comma.
  if (end != s.c_str() + s.size() || s.find_first_not_of("0123456789.-") != std::string::npos) return s;
  const auto whole = static_cast<long long>(number);
  // "3.0" becomes the integer 3, while "2.5" stays a fraction.
  if (static_cast<double>(whole) == number) return whole;
  return number;
}

}  // namespace

std::optional<std::string> text(const Element& e, const char* name) {
  if (!e) return std::nullopt;
  auto v = e->attribute(name);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&*v)) return *s;
  return std::nullopt;
}

ElementList elements(const Element& e, const char* name) {
  if (!e) return {};
  auto v = e->attribute(name);
  if (!v) return {};
  if (const auto* l = std::get_if<ElementList>(&*v)) return *l;
  return {};
}

Element find(const Element& root, const std::function<bool(const Element&)>& matching, int depth) {
  if (!root) return nullptr;
  // The root itself is tested too, and a depth of 0 tests nothing else.
  if (matching(root)) return root;
  if (depth == 0) return nullptr;
  for (const auto& child : elements(root, "AXChildren")) {
    if (Element found = find(child, matching, depth - 1)) return found;
  }
  return nullptr;
}

ElementList all(const Element& root, const std::function<bool(const Element&)>& matching, int depth) {
  ElementList found;
  // A std::function, because the lambda has to call itself. Unlike find(), the walk goes on below
  // a match, so nested matches are included.
  std::function<void(const Element&, int)> walk = [&](const Element& e, int left) {
    if (!e) return;
    if (matching(e)) found.push_back(e);
    if (left == 0) return;
    for (const auto& child : elements(e, "AXChildren")) walk(child, left - 1);
  };
  walk(root, depth);
  return found;
}

std::vector<std::string> headings(const Element& window) {
  std::vector<std::string> out;
  for (const auto& h : all(window, [](const Element& e) { return hasRole(e, "AXHeading"); })) {
    auto title = text(h, "AXTitle");
    // The value stands in for a missing title only; a title that is present but empty drops the
    // heading.
    if (!title) title = text(h, "AXValue");
    if (title && !title->empty()) out.push_back(*title);
  }
  return out;
}

std::optional<nlohmann::ordered_json> table(const Element& window) {
  const Element t = find(window, [](const Element& e) { return hasRole(e, "AXTable"); });
  if (!t) return std::nullopt;
  std::vector<std::string> columns;
  Element header;
  if (auto v = t->attribute("AXHeader")) {
    if (const auto* e = std::get_if<Element>(&*v)) header = *e;
  }
  // An untitled column keeps an empty entry, so that titles and cells still line up by index.
  for (const auto& title : elements(header, "AXChildren")) columns.push_back(text(title, "AXTitle").value_or(""));
  auto rows = nlohmann::ordered_json::array();
  for (const auto& row : elements(t, "AXChildren")) {
    if (!hasRole(row, "AXRow")) continue;
    auto object = nlohmann::ordered_json::object();
    const ElementList cells = elements(row, "AXChildren");
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // A second cell without a title is keyed "Column 2". Two columns with the same title share a
      // key, and the later cell wins.
      const std::string key =
          i < columns.size() && !columns[i].empty() ? columns[i] : "Column " + std::to_string(i + 1);
      object[key] = cellValue(shown(cells[i]));
    }
    rows.push_back(std::move(object));
  }
  return rows;
}

}  // namespace tools::desktop::sight
