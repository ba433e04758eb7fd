/*
 * Runs the planner on a fixed list of viewer controls, with no viewer involved, and compares its
 * result exactly. The first test covers the actions and the answer sentence, the second the
 * reading of the screen, and the third the refusals, both for wording and for controls that are
 * disabled.
 */
#include "desktop/server/phone_plan.hpp"

#include <gtest/gtest.h>

namespace tools::desktop {
namespace {

using nlohmann::json;

// The viewer's controls as its hook lists them.
const std::vector<ViewerElement> viewer = {
    {"window", "Varora Orrin \u00b7 iPhone", "", true},
    {"button", "Home", "", true},
    {"button", "Switcher", "", true},
    {"button", "Spotlight", "", true},
    {"text", "Type on iPhone", "", true},
    {"field", "Select a phone field first", "", true},
    {"button", "Type", "", true},
    {"button", "Return", "", true},
    {"field", "Reply to iPhone", "", true},
};

json press(const char* name) { return {{"press", name}}; }
// Names the field that follows the caption in the list above. "Reply to iPhone" comes later and
// must not be chosen.
json set(const char* text) { return {{"set", "Select a phone field first"}, {"text", text}}; }

TEST(PhonePlan, EachPartOfTheTaskBecomesTheViewersActions) {
  struct Case {
    const char* task;
    std::vector<json> actions;
    const char* answer;
  };
  const Case cases[] = {
      {"open Notes", {press("Spotlight"), set("Notes"), press("Type"), press("Return")}, "Opened Notes."},
      {"Open the Calculator app.",
       {press("Spotlight"), set("Calculator"), press("Type"), press("Return")},
       "Opened Calculator."},
      {"type hello", {set("hello"), press("Type")}, "Typed hello."},
      {"Type \"salt and pepper\"", {set("salt and pepper"), press("Type")}, "Typed salt and pepper."},
      {"go home", {press("Home")}, "Went to the home screen."},
      {"Show the recent apps", {press("Switcher")}, "Opened the app switcher."},
      {"open Notes, type hello and then press Return",
       {press("Spotlight"), set("Notes"), press("Type"), press("Return"), set("hello"), press("Type"), press("Return")},
       "Opened Notes, typed hello and pressed Return."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    const PhonePlan plan = planPhoneTask(c.task, viewer);
    // The refusal is dereferenced only when the check fails, which is when it holds a value.
    EXPECT_FALSE(plan.refusal) << *plan.refusal;
    // Compares order as well as content, since the text has to be set before Type is pressed.
    EXPECT_EQ(plan.actions, c.actions);
    EXPECT_EQ(sentence(plan.done), c.answer);
  }
}

TEST(PhonePlan, ReadingTheScreenComesLast) {
  const PhonePlan alone = planPhoneTask("What is on the screen?", viewer);
  EXPECT_TRUE(alone.read);
  EXPECT_TRUE(alone.actions.empty());
  // The four actions all come from opening Settings. Reading sets only the flag, so it adds
  // neither an action nor a phrase to the answer.
  const PhonePlan after = planPhoneTask("open Settings and tell me what is on the screen", viewer);
  EXPECT_TRUE(after.read);
  EXPECT_EQ(after.actions.size(), 4u);
  EXPECT_EQ(sentence(after.done), "Opened Settings.");
}

TEST(PhonePlan, WhatTheViewerCannotDoIsRefused) {
  // In the second and fourth cases one part could be done by itself; the check for empty actions
  // below shows that it is dropped with the rest.
  const std::pair<const char*, const char*> cases[] = {
      {"order a pizza", "I cannot do this on the iPhone: order a pizza."},
      {"open Notes and delete all notes", "I cannot do this on the iPhone: delete all notes."},
      {"open", "Which app should I open?"},
      {"what is on the screen and go home", "I read the screen last: ask for it at the end."},
      {"", "The iPhone task is empty."},
  };
  for (const auto& [task, reason] : cases) {
    const PhonePlan plan = planPhoneTask(task, viewer);
    EXPECT_EQ(plan.refusal.value_or(""), reason) << task;
    EXPECT_TRUE(plan.actions.empty()) << task;
  }
  std::vector<ViewerElement> disabled = viewer;
  // Keeps every control in the list but leaves only the window enabled, so the refusals come from
  // the enabled flag and not from a missing entry.
  for (auto& e : disabled) e.enabled = e.role == "window";
  EXPECT_EQ(planPhoneTask("go home", disabled).refusal.value_or(""), "The iPhone viewer offers no Home button.");
  // Typing looks for the field before it looks for the Type button, so the field is what the
  // refusal names.
  EXPECT_EQ(planPhoneTask("type hi", disabled).refusal.value_or(""), "The iPhone viewer offers no field to type in.");
}

}  // namespace
}  // namespace tools::desktop
