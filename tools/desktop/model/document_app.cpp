/*
 * Turns document descriptions into windows of accessibility nodes that other programs can read.
 * open() walks the blocks from top to bottom with a running y, and table() lays out its header,
 * rows and cells on the same line grid. Positions all start from the document's own position, not
 * from the window's corner as zero. Nothing here changes a node once its window is attached.
 */
#include "desktop/model/document_app.hpp"

namespace tools::desktop {
namespace {

constexpr double lineHeight = 28;
constexpr double margin = 24;

// The caller names the attribute because headings and column buttons carry their words in AXTitle,
// while static text carries them in AXValue.
NodePtr text(const std::string& role, const std::string& attribute, const std::string& value, Point at, double width) {
  return Node::make(role, {{attribute, value}, {"AXPosition", at}, {"AXSize", Size{width, lineHeight}}});
}

NodePtr table(const Table& t, Point at, double width) {
  // The extra line is the header: 3 rows make 28 * 4 = 112. open() moves on by the same formula,
  // so the two must change together.
  const double height = lineHeight * static_cast<double>(t.rows.size() + 1);
  auto node = Node::make("AXTable", {{"AXPosition", at}, {"AXSize", Size{width, height}}});
  // Without columns the full width is used, which avoids dividing by zero.
  const double column = t.columns.empty() ? width : width / static_cast<double>(t.columns.size());
  auto header = Node::make("AXGroup", {{"AXPosition", at}, {"AXSize", Size{width, lineHeight}}});
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    header->add(text("AXButton", "AXTitle", t.columns[i], Point{at.x + column * i, at.y}, column));
  node->add(header);
  // The same node is both a child of the table and its AXHeader, so both ways lead to one object.
  node->attributes["AXHeader"] = header;
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    // Row 0 starts one line down, below the header.
    const double y = at.y + lineHeight * static_cast<double>(r + 1);
    auto row = node->add(Node::make("AXRow", {{"AXPosition", Point{at.x, y}}, {"AXSize", Size{width, lineHeight}}}));
    for (std::size_t c = 0; c < t.rows[r].size(); ++c) {
      const Point cellAt{at.x + column * c, y};
      auto cell = row->add(Node::make("AXCell", {{"AXPosition", cellAt}, {"AXSize", Size{column, lineHeight}}}));
      cell->add(text("AXStaticText", "AXValue", t.rows[r][c], cellAt, column));
    }
  }
  return node;
}

}  // namespace

DocumentApp::DocumentApp(SimulatedDesktop& desktop, std::string bundleID, std::string name)
    : SimApp(desktop, std::move(bundleID)), name_(std::move(name)) {
  // Ready at once, with no scheduled launch, so a window can be opened right after construction.
  finishLaunching();
  // Reads the member, because the parameter has already been moved from.
  root()->attributes["AXTitle"] = name_;
  auto bar = root()->add(Node::make("AXMenuBar"));
  for (const std::string& title : {std::string("Apple"), name_, std::string("File"), std::string("Edit")})
    bar->add(Node::make("AXMenuBarItem", {{"AXTitle", title}}));
}

NodePtr DocumentApp::open(const Document& document) {
  auto window = Node::make("AXWindow",
                           {{"AXTitle", document.title}, {"AXPosition", document.position}, {"AXSize", document.size}});
  // One margin on each side: a window 600 wide leaves 552 for its blocks.
  const double width = document.size.width - 2 * margin;
  auto page = window->add(Node::make("AXScrollArea"))->add(Node::make("AXGroup"));
  // With the document at y 100, a heading lands at 124, a table of 2 rows at 152 and the next
  // block at 236. Long text does not wrap, so a paragraph takes one line whatever its length.
  double y = document.position.y + margin;
  for (const Block& block : document.blocks) {
    const Point at{document.position.x + margin, y};
    if (const auto* h = std::get_if<Heading>(&block)) {
      page->add(text("AXHeading", "AXTitle", h->text, at, width));
      y += lineHeight;
    } else if (const auto* p = std::get_if<Paragraph>(&block)) {
      page->add(text("AXStaticText", "AXValue", p->text, at, width));
      y += lineHeight;
    } else if (const auto* t = std::get_if<Table>(&block)) {
      page->add(table(*t, at, width));
      y += lineHeight * static_cast<double>(t->rows.size() + 1);
    }
  }
  // Attached only when complete, so the tree under the root never holds a half-built window.
  return root()->add(window);
}

// The last entry of windows() counts as focused; with none open the result is null.
NodePtr DocumentApp::focusedWindow() {
  auto list = windows();
  return list.empty() ? nullptr : list.back();
}

}  // namespace tools::desktop
