/*
 * Reads Accessibility attributes so that a missing element, a failed read and an unexpected type
 * all come back as nothing, and builds a tree search and a guarded text deletion on those reads.
 * The typed readers go through `attr`, which adds the "AX" prefix; calls to `setAttribute` must
 * spell it out.
 */
#include "cli/ax.hpp"

#include "base/utf8.hpp"
#include "platform/events.hpp"

namespace valtric::cli {

using platform::AXValue;
using platform::Element;
using platform::ElementList;

std::optional<AXValue> attr(const Element& element, std::string_view name) {
  if (!element) return std::nullopt;
  return element->attribute("AX" + std::string(name));
}

std::optional<std::string> str(const Element& element, std::string_view name) {
  auto v = attr(element, name);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return std::move(*s);
  return std::nullopt;
}

bool on(const Element& element, std::string_view name) {
  auto v = attr(element, name);
  const auto* number = v ? std::get_if<double>(&*v) : nullptr;
  return number && *number != 0;
}

ElementList children(const Element& element) {
  auto v = attr(element, "Children");
  if (!v) return {};
  auto* list = std::get_if<ElementList>(&*v);
  if (!list) return {};
  // One null entry discards the whole list, so `find` gets no null child from here.
  for (const auto& e : *list)
    if (!e) return {};
  return std::move(*list);
}

std::optional<std::string> value(const Element& element) { return str(element, "Value"); }

Element find(const Element& root, int depth, const std::function<bool(const Element&)>& matching) {
  if (!root) return nullptr;
  if (matching(root)) return root;
  if (depth <= 0) return nullptr;
  for (const auto& child : children(root)) {
    if (Element found = find(child, depth - 1, matching)) return found;
  }
  return nullptr;
}

Element find(const Element& root, const std::function<bool(const Element&)>& matching) {
  return find(root, 9, matching);
}

bool clearOwned(const Element& field, const std::string& exact) {
  if (!field || exact.empty()) return false;
  if (value(field) != exact) return false;
  // Text ranges count UTF-16 units, not UTF-8 bytes: an emoji of four bytes has length 2.
  const auto length = static_cast<std::int64_t>(base::utf16(exact).size());
  if (!field->setAttribute("AXSelectedTextRange", platform::TextRange{0, length})) return false;
  // Both the selection and the value are read again right before the deletion, so text changed
  // meanwhile is left alone.
  if (str(field, "SelectedText") != exact) return false;
  if (value(field) != exact) return false;
  if (!field->setAttribute("AXSelectedText", std::string())) return false;
  // An unreadable value differs from an empty string and therefore reports failure.
  return value(field) == std::string();
}

}  // namespace valtric::cli
