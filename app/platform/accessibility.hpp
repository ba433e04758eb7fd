// The Accessibility interface: elements, their attribute values and the system-wide element.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace valtric::platform {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A text range in UTF-16 code units, as Accessibility counts text.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

class AXElement;

// A reference to one user-interface element of some application.
using Element = std::shared_ptr<AXElement>;
using ElementList = std::vector<Element>;

// An attribute value. Booleans are numbers, as on the platform: true is 1.
using AXValue = std::variant<double, std::string, Element, ElementList, Point, Size, TextRange>;

inline AXValue axBoolean(bool b) { return AXValue{b ? 1.0 : 0.0}; }

// One Accessibility element. Every call is a blocking request to the
// element's application, bounded by the messaging time-out of the
// application element it was reached from; a request that fails or times out
// gives no value (or false).
class AXElement {
 public:
  virtual ~AXElement() = default;

  virtual std::optional<AXValue> attribute(const std::string& name) = 0;
  virtual bool setAttribute(const std::string& name, const AXValue& value) = 0;
  virtual std::vector<std::string> actionNames() = 0;
  virtual bool performAction(const std::string& action) = 0;

  // The process that owns the element; none when it cannot be told.
  virtual std::optional<int> processIdentifier() = 0;

  // Sets how long a request through this element (and the elements read
  // from it) may take before it fails.
  virtual void setMessagingTimeout(double seconds) = 0;

  // The element under a screen point, for an application element or the
  // system-wide element.
  virtual Element elementAtPosition(Point point) = 0;

  // Whether both references name the same element.
  virtual bool sameAs(const AXElement& other) const = 0;
};

inline bool sameElement(const Element& a, const Element& b) { return a && b && a->sameAs(*b); }

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The application element of a process.
  virtual Element application(int pid) = 0;
  // The element that spans all applications (for hit tests of the screen).
  virtual Element systemWide() = 0;
};

}  // namespace valtric::platform
