#include "desktop/server/stand_in.hpp"

#include <regex>

#include "base/fresh_uuid.hpp"

namespace tools::desktop {
namespace {

constexpr std::uint32_t hotKeyJ = 38;
constexpr std::uint32_t hotKeyModifiers = 0x1900;
constexpr std::uint16_t returnKey = 36;
constexpr int fillAttempts = 200;  // every 0.05 s: 10 s to find the reply window
constexpr double fillEvery = 0.05;

std::optional<std::string> stringAttribute(const Element& e, const char* name) {
  if (!e) return std::nullopt;
  auto v = e->attribute(name);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&*v)) return *s;
  return std::nullopt;
}

ElementList elementList(const Element& e, const char* name) {
  if (!e) return {};
  auto v = e->attribute(name);
  if (!v) return {};
  if (const auto* l = std::get_if<ElementList>(&*v)) return *l;
  return {};
}

// Depth-first, as an agent looking at the screen would read it.
Element findBelow(const Element& root, const std::function<bool(const Element&)>& matching, int depth = 8) {
  if (!root) return nullptr;
  if (matching(root)) return root;
  if (depth == 0) return nullptr;
  for (const auto& child : elementList(root, "AXChildren")) {
    if (Element found = findBelow(child, matching, depth - 1)) return found;
  }
  return nullptr;
}

// The text between `before` and `after` in `text`.
std::optional<std::string> between(const std::string& text, const std::string& before, const std::string& after) {
  const auto begin = text.find(before);
  if (begin == std::string::npos) return std::nullopt;
  const auto from = begin + before.size();
  const auto end = text.find(after, from);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(from, end - from);
}

}  // namespace

StandIn::StandIn(std::function<double()> now, std::function<void(double)> spend, AgentScript script)
    : model_(std::move(now), std::move(spend)), script_(std::move(script)) {
  if (script_.taskStore) store_ = std::make_unique<TaskStoreWriter>(script_.tasksFolder);
  if (script_.hotKeyTaken) hotKeys_.reserve(hotKeyJ, hotKeyModifiers);
  model_.trusted = model_.postAllowed = script_.trusted;
  if (script_.locked) model_.console = ConsoleSession{true, true};

  Bundle host;
  host.bundleID = hostID;
  host.url = hostURL;
  host.signature = Signature{hostID, team, true};
  host.start = [this] {
    auto app = model_.launch<HostApp>(std::string(hostID));
    app->signature = Signature{hostID, team, true};
    app->openValtric = [this] { startAgent(1.0); };
  };
  model_.install(host);

  if (script_.running) {
    startAgent(0);
    model_.advance();
  }
}

std::shared_ptr<AgentApp> StandIn::startAgent(double launchTime) {
  auto app = model_.launch<AgentApp>(std::string(agentID), launchTime);
  app->signature = Signature{agentID, team, true};
  app->opensComposer = script_.composerOpen;
  // The task ends as the agent answers (its end is scheduled first, so it
  // comes first), or runs for good when the agent never answers.
  app->taskDuration = script_.answerDelay < 0 ? -1 : script_.answerDelay;
  AgentApp* raw = app.get();
  app->onTask = [this, raw](AgentApp&, const std::string& prompt) { taskArrived(*raw, prompt); };
  agent_ = app;
  return app;
}

std::shared_ptr<WindowApp> StandIn::addWindowApp() {
  auto app = model_.launch<WindowApp>(std::string(programID));
  app->signature = Signature{programID, "", true};
  windowApps_.push_back(app);
  return app;
}

RunningApp StandIn::frontmost() {
  auto front = model_.activeApp();
  if (!front) return nullptr;
  for (const auto& app : model_.runningApplications(front->bundleID()))
    if (app->processIdentifier() == front->pid()) return app;
  return nullptr;
}

Screen StandIn::screen() { return Screen{Rect{0, 0, 1512, 982}, Rect{0, 0, 1512, 949}}; }

Point StandIn::mouse() { return Point{756, 491}; }

void StandIn::taskArrived(AgentApp& app, const std::string& prompt) {
  if (script_.quitOnTask) {
    model_.schedule(0.2, [&app] { app.quit(); });
    return;
  }
  std::int64_t row = 0;
  const std::string submission = valtric::base::freshUUID();
  if (store_) {
    row = store_->add({{"request", prompt}, {"state", "running"}, {"submission_id", submission}, {"source", "typed"}});
  }
  if (script_.answerDelay < 0) return;
  const bool byTitle = prompt.find(" Finish silently by setting this task's title to ") != std::string::npos;
  if (!byTitle && prompt.find("Valtric Result") != std::string::npos) {
    model_.schedule(script_.answerDelay, [this, prompt] {
      if (prompt.find("Press Control+Option+Command+J") != std::string::npos) hotKeys_.press(hotKeyJ, hotKeyModifiers);
      answerInWindow(prompt, 0);
    });
  } else if (byTitle && store_) {
    model_.schedule(script_.answerDelay, [this, prompt, row, submission] { answerByTitle(prompt, row, submission); });
  }
}

std::string StandIn::reply(const std::string& prompt, const std::optional<std::string>& product) const {
  if (script_.answer) return *script_.answer;
  if (product) return *product;
  // The one kind of question it can work out itself: "17 times 23".
  static const std::regex multiplication("([0-9]{1,6}) (?:times|\u00d7|x|\\*) ([0-9]{1,6})");
  std::smatch m;
  if (std::regex_search(prompt, m, multiplication)) return std::to_string(std::stoll(m[1]) * std::stoll(m[2]));
  return "Done";
}

void StandIn::answerByTitle(const std::string& prompt, std::int64_t row, const std::string& submission) {
  const auto marker = between(prompt, "\u201cOK <answer> ", "\u201d");
  std::string title;
  if (script_.refusal) {
    title = "NO " + *script_.refusal + " " + marker.value_or("");
  } else {
    std::optional<std::string> calculated;
    if (prompt.find("Valtric Check card") != std::string::npos) calculated = product("Valtric Check");
    title = "OK " + reply(prompt, calculated) + " " + marker.value_or("");
  }
  if (store_) {
    store_->update(
        row,
        {{"request", prompt}, {"state", "done"}, {"submission_id", submission}, {"source", "typed"}, {"title", title}});
  }
}

void StandIn::answerInWindow(const std::string& prompt, int attempts) {
  Element window = findWindow("Valtric Result");
  Element field = findBelow(window, [](const Element& e) {
    return stringAttribute(e, "AXRole") == "AXTextArea" && stringAttribute(e, "AXDescription") == "Result";
  });
  if (!field) {
    if (attempts < fillAttempts)
      model_.schedule(fillEvery, [this, prompt, attempts] { answerInWindow(prompt, attempts + 1); });
    return;
  }
  std::string text;
  if (script_.refusal) {
    text = between(prompt, "start the answer with ", " and explain").value_or("") + " " + *script_.refusal;
  } else {
    std::optional<std::string> calculated;
    if (prompt.find("Solve the multiplication in its header") != std::string::npos)
      calculated = product("Valtric Result");
    text = reply(prompt, calculated);
  }
  field->setAttribute("AXFocused", axBoolean(true));
  field->setAttribute("AXValue", text);
  auto pid = field->processIdentifier();
  if (!pid) return;
  for (bool down : {true, false}) {
    if (auto key = model_.keyboardEvent(returnKey, down)) model_.postToProcess(*pid, *key);
  }
}

Element StandIn::findWindow(const std::string& title) {
  for (const auto& weak : windowApps_) {
    auto app = weak.lock();
    if (!app || app->terminated()) continue;
    for (const auto& window : elementList(model_.application(app->pid()), "AXWindows")) {
      if (stringAttribute(window, "AXTitle") == title) return window;
    }
  }
  return nullptr;
}

std::optional<std::string> StandIn::product(const std::string& windowTitle) {
  static const std::regex factors("^([0-9]+) \u00d7 ([0-9]+)$");
  std::optional<std::string> found;
  findBelow(findWindow(windowTitle), [&](const Element& e) {
    auto text = stringAttribute(e, "AXValue");
    std::smatch m;
    if (!text || !std::regex_match(*text, m, factors) || m[1].length() > 6 || m[2].length() > 6) return false;
    long long p = std::stoll(m[1]) * std::stoll(m[2]);
    if (script_.wrongProduct) ++p;
    found = std::to_string(p);
    return true;
  });
  return found;
}

}  // namespace tools::desktop
