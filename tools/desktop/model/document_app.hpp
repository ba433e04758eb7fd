// A simulated application that shows documents: windows of headings, paragraphs and tables.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "desktop/model/simulated_desktop.hpp"

namespace tools::desktop {

struct Heading {
  std::string text;
};
struct Paragraph {
  std::string text;
};
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};
using Block = std::variant<Heading, Paragraph, Table>;

struct Document {
  std::string title;
  Point position;
  Size size;
  std::vector<Block> blocks;  // top to bottom
};

// Shows each document in a window of its own, the last opened in front, the way a Mac
// application presents them to Accessibility: headings as "AXHeading" with their "AXTitle",
// paragraphs as "AXStaticText", a table as "AXTable" of "AXRow"s of "AXCell"s, its column
// titles in the table's "AXHeader".
class DocumentApp final : public SimApp {
 public:
  DocumentApp(SimulatedDesktop& desktop, std::string bundleID, std::string name);

  const std::string& name() const { return name_; }
  NodePtr open(const Document& document);

 protected:
  NodePtr focusedWindow() override;

 private:
  std::string name_;
};

}  // namespace tools::desktop
