/*
 * Sets up the simulated desktop and plays the agent on it. A task typed into the agent app reaches
 * taskArrived, which records it and schedules the answer after the script's delay; work or
 * phoneWork then makes a Work, rendered puts it into the form asked for, and answerByTitle or
 * answerInWindow delivers it. What the agent sees is looked up when the answer is due, not when
 * the task comes in. The callbacks given to the model and its apps hold `this`, so a StandIn must
 * stay where it was built for as long as they can run.
 */
#include "desktop/server/stand_in.hpp"

#include <regex>

#include "base/fresh_uuid.hpp"
#include "desktop/server/agent_sight.hpp"
#include "desktop/server/desk_documents.hpp"

namespace tools::desktop {
namespace {

constexpr std::uint32_t hotKeyJ = 38;
constexpr std::uint32_t hotKeyModifiers = 0x1900;
constexpr std::uint16_t returnKey = 36;
constexpr int fillAttempts = 200;  // every 0.05 s: 10 s to find the reply window
constexpr double fillEvery = 0.05;

using sight::find;
using sight::text;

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
  // Opening the host does not start the agent by itself: that takes the host's openValtric, set
  // here on each launch because every launch makes a new app.
  host.start = [this] {
    auto app = model_.launch<HostApp>(std::string(hostID));
    app->signature = Signature{hostID, team, true};
    app->openValtric = [this] { startAgent(1.0); };
  };
  model_.install(host);
  openDocuments(model_);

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
  // The callback lives in the app, so it holds a plain pointer; a shared one would make the app
  // own itself and never be freed.
  AgentApp* raw = app.get();
  app->onTask = [this, raw](AgentApp&, const std::string& prompt) { taskArrived(*raw, prompt); };
  agent_ = app;
  return app;
}

std::shared_ptr<WindowApp> StandIn::addWindowApp() {
  auto app = model_.launch<WindowApp>(std::string(programID));
  app->signature = Signature{programID, "", true};
  // Held weakly, so a client's windows go with the client; findWindow skips the entries whose app
  // is gone.
  windowApps_.push_back(app);
  return app;
}

RunningApp StandIn::frontmost() {
  auto front = model_.activeApp();
  if (!front) return nullptr;
  // Several processes can share a bundle ID, so the pid picks the one that is really active.
  for (const auto& app : model_.runningApplications(front->bundleID()))
    if (app->processIdentifier() == front->pid()) return app;
  return nullptr;
}

Screen StandIn::screen() { return Screen{Rect{0, 0, 1512, 982}, Rect{0, 0, 1512, 949}}; }

// The middle of the screen: 1512 / 2 = 756 and 982 / 2 = 491.
Point StandIn::mouse() { return Point{756, 491}; }

void StandIn::taskArrived(AgentApp& app, const std::string& prompt) {
  if (script_.quitOnTask) {
    // The app is captured by reference and must still exist 0.2 s from now.
    model_.schedule(0.2, [&app] { app.quit(); });
    return;
  }
  std::int64_t row = 0;
  const std::string submission = valtric::base::freshUUID();
  if (store_) {
    row = store_->add({{"request", prompt}, {"state", "running"}, {"submission_id", submission}, {"source", "typed"}});
  }
  // The record is already stored by now, so a task that is never answered stays in the store as
  // running.
  if (script_.answerDelay < 0) return;
  // The title wins when a prompt names both ways to answer. A title reply also needs the store to
  // carry it; without one the task gets no answer.
  const bool byTitle = prompt.find(" Finish silently by setting this task's title to ") != std::string::npos;
  const bool byWindow = !byTitle && prompt.find("Valtric Result") != std::string::npos;
  if (!byWindow && !(byTitle && store_)) return;
  const AgentTask task = readPrompt(prompt);
  // A scripted answer or refusal takes the place of work on the phone too.
  const bool phone = task.phone && !script_.answer && !script_.refusal;
  if (phone) app.holdTask();  // the task runs until the agent has done it on the phone
  // Prompt and task are copied into the event, since the caller's are gone by the time it runs.
  model_.schedule(script_.answerDelay, [this, prompt, task, row, submission, byWindow, phone] {
    // The hot key goes first because the prompt has it open the reply window; answerInWindow then
    // tries again until that window is there.
    if (byWindow && prompt.find("Press Control+Option+Command+J") != std::string::npos)
      hotKeys_.press(hotKeyJ, hotKeyModifiers);
    if (!phone) {
      if (byWindow) return answerInWindow(prompt, task, 0, std::nullopt);
      std::optional<std::string> calculated;
      if (prompt.find("Valtric Check card") != std::string::npos) calculated = product("Valtric Check");
      return answerByTitle(prompt, task.form, row, submission, work(task, calculated));
    }
    phoneWork(prompt, task, [this, prompt, task, row, submission, byWindow](const Work& w) {
      if (byWindow) {
        answerInWindow(prompt, task, 0, w);
      } else {
        answerByTitle(prompt, task.form, row, submission, w);
      }
      // The task was held for the work on the phone, so it is let go only after the answer has
      // been given or, for a window, first tried.
      if (agent_) agent_->finishTask();
    });
  });
}

// The first that applies wins: scripted refusal, scripted answer, product, and last what the desk
// shows.
StandIn::Work StandIn::work(const AgentTask& task, const std::optional<std::string>& product) {
  Work w;
  if (script_.refusal) {
    w.refusal = *script_.refusal;
    return w;
  }
  if (script_.answer) {
    w.text = *script_.answer;
    return w;
  }
  if (product) {
    w.text = *product;
    return w;
  }
  return deskWork(task);
}

StandIn::Work StandIn::deskWork(const AgentTask& task) {
  Work w;
  const std::string words = " " + plainWords(task.text) + " ";
  // Matches the start of a word: "heading" also finds "headings" and "row" finds "rows", but not
  // "arrow".
  const auto asks = [&](const char* word) { return words.find(std::string(" ") + word) != std::string::npos; };
  // Sums come before any look at the windows, so they are answered even when none is open.
  if (const auto result = arithmetic(task.text)) {
    w.text = std::to_string(*result);
    w.lines = {w.text};
    w.data = {{"result", *result}};
    return w;
  }
  std::string application;
  const Element window = frontWindow(&application);
  if (!window) {
    w.refusal = "No window is open.";
    return w;
  }
  const std::string title = text(window, "AXTitle").value_or("");
  if (asks("heading")) {
    w.lines = sight::headings(window);
    if (w.lines.empty()) {
      w.refusal = "The window " + title + " has no headings.";
      return w;
    }
    for (const auto& line : w.lines) w.text += (w.text.empty() ? "" : "\n") + line;
    w.data = w.lines;
    return w;
  }
  // "table" alone is not enough: "Book me a table for two" has none of the second words and falls
  // through to the refusal at the end.
  if (asks("table") && (asks("read") || asks("array") || asks("object") || asks("row") || asks("json") ||
                        asks("extract") || asks("copy") || asks("list") || asks("content") || asks("what"))) {
    auto rows = sight::table(window);
    if (!rows) {
      w.refusal = "The window " + title + " has no table.";
      return w;
    }
    w.data = *rows;
    w.text = rows->dump();
    for (const auto& row : *rows) w.lines.push_back(row.dump());
    return w;
  }
  if (asks("window") && asks("front")) {
    w.text = title;
    w.lines = {title};
    // Pairs that start with a string become a JSON object, so this gives one with the keys window
    // and application, not an array of arrays.
    w.data = {{"window", title}, {"application", application}};
    return w;
  }
  w.refusal = "I can read the windows in front and work out sums, not this task.";
  return w;
}

std::string StandIn::rendered(const Work& w, AnswerForm form, bool title) {
  if (w.lines.empty() && w.data.is_null()) return w.text;  // scripted, or the demo's product
  switch (form) {
    case AnswerForm::lines:
      return nlohmann::json(w.lines).dump();
    case AnswerForm::json:
      return w.data.dump();
    case AnswerForm::text:
      break;
  }
  // A title cannot hold line breaks, so two lines A and B go out as LINES ["A","B"]; a single line
  // stays plain text.
  if (title && w.text.find('\n') != std::string::npos) return "LINES " + nlohmann::json(w.lines).dump();
  return w.text;
}

void StandIn::answerByTitle(const std::string& prompt, AnswerForm form, std::int64_t row, const std::string& submission,
                            const Work& w) {
  // The marker is taken from the prompt's own pattern and closes the title, for an answer and a
  // refusal alike.
  const auto marker = between(prompt, "\u201cOK <answer> ", "\u201d");
  const std::string title = w.refusal ? "NO " + *w.refusal + " " + marker.value_or("")
                                      : "OK " + rendered(w, form, true) + " " + marker.value_or("");
  if (store_) {
    store_->update(
        row,
        {{"request", prompt}, {"state", "done"}, {"submission_id", submission}, {"source", "typed"}, {"title", title}});
  }
}

void StandIn::answerInWindow(const std::string& prompt, const AgentTask& task, int attempts,
                             const std::optional<Work>& given) {
  Element window = findWindow("Valtric Result");
  Element field = find(window, [](const Element& e) {
    return text(e, "AXRole") == "AXTextArea" && text(e, "AXDescription") == "Result";
  });
  if (!field) {
    // Gives up without a word after 200 more tries. `given` travels along, so work done on the
    // phone is not done again.
    if (attempts < fillAttempts)
      model_.schedule(fillEvery,
                      [this, prompt, task, attempts, given] { answerInWindow(prompt, task, attempts + 1, given); });
    return;
  }
  std::optional<std::string> calculated;
  // Worked out only once the field is found, because the factors stand in the same window.
  if (!given && prompt.find("Solve the multiplication in its header") != std::string::npos)
    calculated = product("Valtric Result");
  const Work w = given ? *given : work(task, calculated);
  const std::string answer =
      w.refusal ? between(prompt, "start the answer with ", " and explain").value_or("") + " " + *w.refusal
                : rendered(w, task.form, false);
  // Focus and text come before the Return key, which would otherwise reach the process while the
  // field is still empty.
  field->setAttribute("AXFocused", axBoolean(true));
  field->setAttribute("AXValue", answer);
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
    for (const auto& window : sight::elements(model_.application(app->pid()), "AXWindows")) {
      if (text(window, "AXTitle") == title) return window;
    }
  }
  return nullptr;
}

Element StandIn::frontWindow(std::string* application) {
  for (const auto& app : model_.recentApps()) {
    if (app.get() == agent_.get() || app->bundleID() == programID || app->hidden()) continue;
    const Element root = model_.application(app->pid());
    Element window;
    if (auto v = root->attribute("AXFocusedWindow")) {
      if (const auto* e = std::get_if<Element>(&*v)) window = *e;
    }
    // With no focused window the last one in the app's list is taken; an app with no window at all
    // is passed over for the next.
    if (!window) {
      const ElementList windows = sight::elements(root, "AXWindows");
      if (!windows.empty()) window = windows.back();
    }
    if (!window) continue;
    if (application) *application = text(root, "AXTitle").value_or(app->bundleID());
    return window;
  }
  return nullptr;
}

std::optional<std::string> StandIn::product(const std::string& windowTitle) {
  static const std::regex factors("^([0-9]+) \u00d7 ([0-9]+)$");
  std::optional<std::string> found;
  // Used as a walk over the elements: the first match stores its product in `found` and stops the
  // search, and the element itself is not needed.
  find(findWindow(windowTitle), [&](const Element& e) {
    const auto value = text(e, "AXValue");
    std::smatch m;
    // Six digits a side at most, so 999999 × 999999 = 999998000001 fits a long long and stoll
    // cannot overflow. 17 × 23 gives 391, or 392 when the script miscalculates.
    if (!value || !std::regex_match(*value, m, factors) || m[1].length() > 6 || m[2].length() > 6) return false;
    long long p = std::stoll(m[1]) * std::stoll(m[2]);
    if (script_.wrongProduct) ++p;
    found = std::to_string(p);
    return true;
  });
  return found;
}

}  // namespace tools::desktop
