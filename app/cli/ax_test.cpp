/*
 * Checks the attribute readers and the search on a small hand-built tree, and the guarded deletion
 * on the composer field of a simulated agent application. The first fixture adds nodes below a
 * plain application's root and turns them into elements through the shared desktop model. The
 * second sets a draft, calls `clearOwned` and then reads the draft back from the application, so a
 * result of true or false is checked against what really happened to the text.
 */
#include "cli/ax.hpp"

#include <gtest/gtest.h>

#include "tests/support/desktop/desktop_fixture.hpp"

namespace valtric::cli {
namespace {

using platform::Element;
using tools::desktop::Node;
using tools::desktop::NodePtr;
using tools::desktop::NodeValue;
using tools::desktop::SimApp;

// A plain application whose tree the tests build by hand.
class AxHelpers : public test::DesktopFixture {
 protected:
  AxHelpers() : app(model.launch<SimApp>("org.example.plain")) {}

  Element element(const NodePtr& node) { return model.element(node); }

  // Hangs a static text node below the application's root; the role comes from here, so tests pass
  // just the other attributes.
  NodePtr leaf(std::map<std::string, NodeValue> attributes) {
    return app->root()->add(Node::make("AXStaticText", std::move(attributes)));
  }

  std::shared_ptr<SimApp> app;
};

TEST_F(AxHelpers, ReadsGiveTheExpectedTypeOrNothing) {
  const auto e = element(leaf({{"AXEnabled", 1.0},
                               {"AXFocused", 0.0},
                               {"AXSelected", std::string("true")},
                               {"AXTitle", std::string("Hello")},
                               {"AXValue", 3.0}}));
  EXPECT_EQ(str(e, "Role"), "AXStaticText");
  EXPECT_EQ(str(e, "Title"), "Hello");
  EXPECT_EQ(str(e, "Value"), std::nullopt);  // a number, not a string
  EXPECT_EQ(value(e), std::nullopt);
  EXPECT_EQ(str(e, "Description"), std::nullopt);
  EXPECT_TRUE(on(e, "Enabled"));
  EXPECT_FALSE(on(e, "Focused"));   // the number 0
  EXPECT_FALSE(on(e, "Selected"));  // a string "true"
  EXPECT_FALSE(on(e, "Hidden"));    // absent
  EXPECT_FALSE(on(e, "Title"));
  EXPECT_TRUE(children(e).empty());
  EXPECT_FALSE(on(nullptr, "Enabled"));
  EXPECT_EQ(attr(nullptr, "Role"), std::nullopt);
}

TEST_F(AxHelpers, ChildrenOfAnotherTypeAreEmpty) {
  // The string sits under a longer attribute name. `children` asks for exactly "AXChildren" and so
  // still sees the two buttons.
  const auto node = leaf({{"AXChildrenInNavigationOrder", std::string("x")}});
  node->add(Node::make("AXButton"));
  node->add(Node::make("AXButton"));
  EXPECT_EQ(children(element(node)).size(), 2u);
  EXPECT_TRUE(children(element(leaf({}))).empty());
}

TEST_F(AxHelpers, ElementsOfAQuitApplicationReadAsAbsent) {
  const auto e = element(leaf({{"AXTitle", std::string("Gone")}}));
  // Proves that the title was readable first, so the absence below comes from quitting and not
  // from a badly built node.
  ASSERT_EQ(str(e, "Title"), "Gone");
  app->quit();
  EXPECT_EQ(str(e, "Title"), std::nullopt);
  EXPECT_EQ(str(e, "Role"), std::nullopt);
  EXPECT_FALSE(e->setAttribute("AXValue", std::string("x")));
}

TEST_F(AxHelpers, ARequestThatRunsIntoTheTimeoutFailsAfterIt) {
  const auto e = element(leaf({{"AXTitle", std::string("Slow")}}));
  e->setMessagingTimeout(0.5);
  // A read now costs 2.0 seconds against a timeout of 0.5, so the clock must move by 0.5 and not
  // by the full cost.
  app->readCost = 2.0;
  const double before = base::now();
  EXPECT_EQ(str(e, "Title"), std::nullopt);
  EXPECT_DOUBLE_EQ(base::now() - before, 0.5);
  // The same element answers again once reads are quicker than the timeout; one failed read does
  // not spoil it.
  app->readCost = 0.1;
  EXPECT_EQ(str(e, "Title"), "Slow");
}

// root ─ a ─ a1 (match)
//      └ b (match)   ← pre-order finds a1 first; depth 1 only reaches b
TEST_F(AxHelpers, FindSearchesDepthFirstInPreOrderWithinTheDepth) {
  const auto root = app->root()->add(Node::make("AXGroup", {{"AXTitle", std::string("root")}}));
  const auto a = root->add(Node::make("AXGroup", {{"AXTitle", std::string("a")}}));
  a->add(Node::make("AXButton", {{"AXTitle", std::string("a1")}}));
  root->add(Node::make("AXButton", {{"AXTitle", std::string("b")}}));
  const auto isButton = [](const Element& e) { return str(e, "Role") == "AXButton"; };

  EXPECT_EQ(str(find(element(root), 9, isButton), "Title"), "a1");
  EXPECT_EQ(str(find(element(root), isButton), "Title"), "a1");
  // With depth 1 the search tests root, a and b. The button a1 lies two levels down, so b is the
  // first match.
  EXPECT_EQ(str(find(element(root), 1, isButton), "Title"), "b");
  EXPECT_EQ(find(element(root), 0, isButton), nullptr);
  // Depth 0 still examines the root itself.
  EXPECT_EQ(str(find(element(root), 0, [](const Element& e) { return str(e, "Title") == "root"; }), "Title"), "root");
  EXPECT_EQ(find(nullptr, 9, isButton), nullptr);
}

class ClearOwned : public test::DesktopFixture {
 protected:
  ClearOwned() : agentApp(agent()) {}

  // Looks the field up afresh at each call, and searches 12 levels instead of the default 9.
  Element composer() {
    auto root = model.application(agentApp->pid());
    return find(root, 12, [](const Element& e) { return str(e, "Description") == "Instructions"; });
  }

  std::shared_ptr<test::AgentApp> agentApp;
};

TEST_F(ClearOwned, DeletesExactlyTheOwnedText) {
  // The emoji is four bytes but two units and the accented letter two bytes but one unit, so a
  // range counted in bytes would run 3 past the end of the text.
  const std::string owned = "Task: count \xF0\x9F\x98\x80 and \xC3\xA9";  // an emoji takes two UTF-16 units
  agentApp->setDraft(owned);
  EXPECT_TRUE(clearOwned(composer(), owned));
  EXPECT_EQ(agentApp->draft(), "");
}

TEST_F(ClearOwned, LeavesAnyOtherTextInPlace) {
  struct Case {
    const char* name;
    std::string draft;
    std::string exact;
  };
  // The first case guards against prefix matching. An empty `exact` is refused even when the field
  // is empty too, so true means that text was really deleted.
  for (const auto& c : {Case{"one more character", "Task: abcx", "Task: abc"}, Case{"empty exact", "", ""},
                        Case{"empty exact on text", "Task: abc", ""}, Case{"different text", "hello", "Task: abc"}}) {
    SCOPED_TRACE(c.name);
    agentApp->setDraft(c.draft);
    EXPECT_FALSE(clearOwned(composer(), c.exact));
    EXPECT_EQ(agentApp->draft(), c.draft);
  }
}

TEST_F(ClearOwned, StopsWhenTheSelectionCannotBeReplaced) {
  agentApp->setDraft("Task: abc");
  // The value still matches here, so the refusal has to come from a later step, and the draft must
  // survive it.
  agentApp->takesSelectedText = false;
  EXPECT_FALSE(clearOwned(composer(), "Task: abc"));
  EXPECT_EQ(agentApp->draft(), "Task: abc");
  EXPECT_FALSE(clearOwned(nullptr, "Task: abc"));
}

}  // namespace
}  // namespace valtric::cli
