// The stand-in agent's iPhone tasks: it looks at the viewer, plans the task with the viewer's
// controls and hands the viewer one action at a time.
#include <algorithm>
#include <chrono>

#include "desktop/server/phone_plan.hpp"
#include "desktop/server/stand_in.hpp"

namespace tools::desktop {
namespace {

constexpr double pollEvery = 0.05;
constexpr double lookLimit = 5;       // seconds for the viewer to show itself
constexpr double actLimit = 5;        // seconds for the viewer to take an action
constexpr double settleLimit = 15;    // seconds for the phone to do what the viewer sent it
constexpr double pictureDelay = 0.5;  // seconds for the viewer's picture to follow the phone
constexpr double readLimit = 15;      // seconds for the viewer's shot and for reading it
// What the viewer's status line says while the phone has inputs still to do.
constexpr const char* sending = "Sending\u2026";

// The viewer window the prompt names: "... in the frontmost NAME window."
std::string viewerTitle(const std::string& prompt) {
  return between(prompt, "in the frontmost ", " window.").value_or("");
}

}  // namespace

struct StandIn::PhoneRun {
  AgentTask task;
  std::string window;
  ViewerReach viewer;
  PhonePlan plan;
  std::size_t next = 0;
  std::function<void(const Work&)> finish;
  std::future<ScreenLines> reading;

  void refuse(const std::string& reason) {
    Work w;
    w.refusal = reason;
    finish(w);
  }
};

void StandIn::phoneWork(const std::string& prompt, const AgentTask& task, std::function<void(const Work&)> finish) {
  auto run = std::make_shared<PhoneRun>(
      PhoneRun{task, viewerTitle(prompt), ViewerReach(script_.viewer), {}, 0, std::move(finish), {}});
  if (script_.viewer.empty()) return run->refuse("I cannot see the iPhone viewer.");
  run->viewer.look();
  phoneLook(run, model_.now() + lookLimit);
}

void StandIn::phoneLook(std::shared_ptr<PhoneRun> run, double until) {
  const auto seen = run->viewer.seen();
  if (!seen) {
    if (model_.now() >= until) return run->refuse("I cannot see the iPhone viewer.");
    model_.schedule(pollEvery, [this, run, until] { phoneLook(run, until); });
    return;
  }
  if (seen->empty() || seen->front().role != "window" || (!run->window.empty() && seen->front().name != run->window))
    return run->refuse("The iPhone viewer is not in front.");
  run->plan = planPhoneTask(run->task.text, *seen);
  if (run->plan.refusal) return run->refuse(*run->plan.refusal);
  phoneStep(run, model_.now() + actLimit);
}

void StandIn::phoneStep(std::shared_ptr<PhoneRun> run, double until) {
  if (run->viewer.acting()) {
    if (model_.now() >= until) return run->refuse("The iPhone viewer did not respond.");
    model_.schedule(pollEvery, [this, run, until] { phoneStep(run, until); });
    return;
  }
  if (run->next == run->plan.actions.size()) {
    run->viewer.look();
    return phoneSettle(run, model_.now() + settleLimit);
  }
  if (!run->viewer.act(run->plan.actions[run->next])) return run->refuse("The iPhone viewer cannot be reached.");
  ++run->next;
  model_.schedule(pollEvery, [this, run] { phoneStep(run, model_.now() + actLimit); });
}

// The task is done once the viewer no longer sends: the phone has had every input.
void StandIn::phoneSettle(std::shared_ptr<PhoneRun> run, double until) {
  const auto seen = run->viewer.seen();
  const bool busy =
      !seen || std::any_of(seen->begin(), seen->end(), [](const ViewerElement& e) { return e.name == sending; });
  if (busy) {
    if (model_.now() >= until) return run->refuse("The iPhone did not finish in time.");
    if (seen) run->viewer.look();
    model_.schedule(pollEvery, [this, run, until] { phoneSettle(run, until); });
    return;
  }
  if (!run->plan.read) return phoneDone(run, {});
  model_.schedule(pictureDelay, [this, run] {
    run->viewer.lookAtPicture();
    phoneRead(run, model_.now() + readLimit);
  });
}

// Reads the screen off a fresh shot of the viewer's window, away from the desktop's loop.
void StandIn::phoneRead(std::shared_ptr<PhoneRun> run, double until) {
  if (!run->reading.valid()) {
    if (const auto shot = run->viewer.picture()) run->reading = script_.readScreen(*shot);
  }
  const bool ready =
      run->reading.valid() && run->reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  if (!ready) {
    if (model_.now() >= until) return run->refuse("I cannot see the iPhone's screen in the viewer.");
    model_.schedule(pollEvery, [this, run, until] { phoneRead(run, until); });
    return;
  }
  const auto lines = run->reading.get();
  if (!lines) return run->refuse("I cannot read the iPhone's screen here.");
  phoneDone(run, *lines);
}

void StandIn::phoneDone(const std::shared_ptr<PhoneRun>& run, const std::vector<std::string>& screen) {
  Work w;
  std::string seen;
  for (const auto& line : screen) seen += (seen.empty() ? "" : ", ") + line;
  if (!run->plan.done.empty()) w.text = sentence(run->plan.done);
  if (run->plan.read) {
    w.text += std::string(w.text.empty() ? "" : " ") +
              (screen.empty() ? "The screen shows nothing I can read." : "The screen shows: " + seen + ".");
  }
  w.lines = run->plan.read ? screen : std::vector<std::string>{w.text};
  w.data = {{"done", run->plan.done}};
  if (run->plan.read) w.data["screen"] = screen;
  run->finish(w);
}

}  // namespace tools::desktop
