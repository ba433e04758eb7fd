/*
 * Translates a task in plain words into a list of JSON actions without performing any of them. The
 * task is cut into parts, each part is matched against the known phrasings in a fixed order, and
 * the matching branch adds its presses and texts after checking that the viewer has the control. A
 * missing control or an unknown part sets the refusal, which ends the loop and empties the plan,
 * so a caller gets either the whole task or a reason.
 */
#include "desktop/server/phone_plan.hpp"

#include <cctype>

#include "desktop/server/agent_task.hpp"

namespace tools::desktop {
namespace {

constexpr const char* typeCaption = "Type on iPhone";

// Strips blanks and straight quotes at both ends, and closing punctuation at the end only:
// "Calculator app." becomes "Calculator app".
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\"'");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\"'.!?");
  std::string out(text.substr(first, last - first + 1));
  // Typographic quotes around typed text.
  for (const char* quote : {"\u201c", "\u201d"}) {
    const std::string q = quote;
    if (out.starts_with(q)) out.erase(0, q.size());
    if (out.ends_with(q)) out.erase(out.size() - q.size());
  }
  return out;
}

// The task's parts, split at ", ", " and " and " then " outside quotes.
std::vector<std::string> parts(std::string_view task) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (std::size_t i = 0; i < task.size(); ++i) {
    // Joints inside straight quotes are text to keep: Type "salt and pepper" stays one part.
    if (task[i] == '"') quoted = !quoted;
    if (!quoted) {
      std::size_t skip = 0;
      // Longer joints come before the shorter ones they contain. Were ", " tried first, "open
      // Notes, and then go home" would leave "and" as a part of its own, which no branch knows.
      for (std::string_view joint : {", and then ", " and then ", ", then ", " then ", ", and ", " and ", ", "}) {
        const std::string_view here = task.substr(i, joint.size());
        // Near the end of the task the piece is cut short, and the size check keeps it from
        // passing for a whole joint.
        if (here.size() == joint.size() && plainWords(here) == plainWords(joint) && here[0] == joint[0]) {
          skip = joint.size();
          break;
        }
      }
      if (skip) {
        out.push_back(trimmed(current));
        current.clear();
        // One less than the joint's length, as the loop adds the other one.
        i += skip - 1;
        continue;
      }
    }
    current += task[i];
  }
  out.push_back(trimmed(current));
  // Drops what a leading, trailing or doubled joint leaves behind. An empty task gives an empty
  // list, which the caller refuses.
  std::erase(out, std::string());
  return out;
}

// The words after the first of `verbs` that the part starts with.
std::optional<std::string> after(const std::string& part, std::initializer_list<std::string_view> verbs) {
  const std::string lower = plainWords(part);
  // The first match wins, so callers list "open the" before "open"; otherwise "open the
  // Calculator" would give "the Calculator".
  for (std::string_view verb : verbs) {
    // The verb alone gives an empty string, not none, so the caller can ask what was meant.
    if (lower == verb) return std::string();
    // Matched on the plain words but cut from the original, which keeps the capitals of a name or
    // typed text.
    if (lower.starts_with(std::string(verb) + " ")) return trimmed(std::string_view(part).substr(verb.size()));
  }
  return std::nullopt;
}

std::string capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

PhonePlan planPhoneTask(std::string_view task, const std::vector<ViewerElement>& viewer) {
  PhonePlan plan;
  // Besides answering, this sets the refusal when no enabled button has exactly this name.
  const auto button = [&](const std::string& name) -> bool {
    for (const auto& e : viewer)
      if (e.role == "button" && e.name == name && e.enabled) return true;
    plan.refusal = "The iPhone viewer offers no " + name + " button.";
    return false;
  };
  // The viewer's text field: the one under its "Type on iPhone" caption.
  std::optional<std::string> field;
  bool captioned = false;
  // The first enabled field is kept as a fallback until the caption is seen; the first enabled one
  // after the caption then replaces it and ends the search.
  for (const auto& e : viewer) {
    if (e.role == "text" && e.name == typeCaption) captioned = true;
    if (e.role == "field" && e.enabled && (captioned || !field)) {
      field = e.name;
      if (captioned) break;
    }
  }
  // A missing button does not stop the part at once: later steps of the same part may still add
  // actions, which the clearing at the end removes.
  const auto press = [&](const std::string& name) {
    if (button(name)) plan.actions.push_back({{"press", name}});
  };
  const auto type = [&](const std::string& text) {
    if (!field) {
      plan.refusal = "The iPhone viewer offers no field to type in.";
      return;
    }
    plan.actions.push_back({{"set", *field}, {"text", text}});
    press("Type");
  };

  const auto list = parts(task);
  if (list.empty()) plan.refusal = "The iPhone task is empty.";
  for (const std::string& part : list) {
    if (plan.refusal) break;
    const std::string words = plainWords(part);
    // Tested before "open", or "open the app switcher" would search for an app called "app
    // switcher".
    if (words.find("switcher") != std::string::npos || words.find("recent apps") != std::string::npos) {
      press("Switcher");
      plan.done.push_back("opened the app switcher");
    } else if (words == "home" || words == "go home" || words == "press home" || words.starts_with("go to the home") ||
               words.starts_with("go back home") || words.starts_with("return to the home")) {
      press("Home");
      plan.done.push_back("went to the home screen");
    } else if (words == "press return" || words == "press enter") {
      press("Return");
      plan.done.push_back("pressed Return");
    } else if (auto app = after(part, {"open the", "open", "launch the", "launch", "start the", "start"})) {
      std::string name = *app;
      // The four characters are " app": "Calculator app" is searched for as "Calculator".
      if (plainWords(name).ends_with(" app")) name = trimmed(name.substr(0, name.size() - 4));
      if (name.empty()) {
        plan.refusal = "Which app should I open?";
        break;
      }
      // For "open Notes" this gives four actions: press Spotlight, set the field to Notes, press
      // Type, press Return.
      press("Spotlight");
      type(name);
      press("Return");
      plan.done.push_back("opened " + name);
    } else if (auto text = after(part, {"type in", "type", "write", "enter"})) {
      if (text->empty()) {
        plan.refusal = "What should I type?";
        break;
      }
      type(*text);
      plan.done.push_back("typed " + *text);
    } else if (words.find("screen") != std::string::npos &&
               (words.starts_with("what") || words.starts_with("read") || words.starts_with("describe") ||
                words.starts_with("tell"))) {
      // Compares addresses, not words, so the same question asked twice is still refused at its
      // first place.
      if (&part != &list.back()) {
        plan.refusal = "I read the screen last: ask for it at the end.";
        break;
      }
      plan.read = true;
    } else {
      plan.refusal = "I cannot do this on the iPhone: " + part + ".";
    }
  }
  // Parts before the refused one may already have added actions; clearing them keeps half a task
  // from being carried out.
  if (plan.refusal) {
    plan.actions.clear();
    plan.done.clear();
    plan.read = false;
  }
  return plan;
}

// Commas between the phrases and "and" before the last: three give "A, b and c." An empty list
// gives only the full stop.
std::string sentence(const std::vector<std::string>& done) {
  std::string text;
  for (std::size_t i = 0; i < done.size(); ++i) {
    if (i > 0) text += i + 1 == done.size() ? " and " : ", ";
    text += done[i];
  }
  return capitalised(text) + ".";
}

}  // namespace tools::desktop
