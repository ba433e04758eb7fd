/*
 * Gets from a desktop in an unknown state to one running agent app whose signature has been
 * checked. resolve drives the sequence: permissions first, then a count of the running agents, and
 * if there are none, a launch by pressing a button inside the host app. The host is verified
 * before its windows are searched, and the agent is verified last, after the count. Waits and the
 * search have time limits, and the list of running apps is read afresh after each wait, since apps
 * can start or quit meanwhile.
 */
#include "cli/setup.hpp"

#include <algorithm>
#include <array>

#include "base/failure.hpp"
#include "base/waits.hpp"
#include "cli/ax.hpp"
#include "cli/console.hpp"
#include "cli/options.hpp"

namespace valtric::cli {
namespace {

using platform::Element;
using platform::RunningApp;

constexpr std::string_view buttonName = "Open Valtric";
// Roles the button search descends into. An element with another role is checked itself, but its
// children are not visited.
constexpr std::array<std::string_view, 7> containers{"AXGroup",      "AXWindow",  "AXWebArea", "AXScrollArea",
                                                     "AXSplitGroup", "AXToolbar", "AXSection"};
// The limits cut without a message: a fifth window, or the 71st child of a container, is not
// looked at, and the search then reports no button.
constexpr std::size_t firstWindows = 4;
constexpr std::size_t childrenPerContainer = 70;
constexpr int visitBudget = 1600;
constexpr double timeBudget = 1.5;

base::Failure identityUnchecked() {
  return base::Failure("Cannot validate the RidaVI app signature.", base::ExitCode::appUnavailable, "identity");
}

// The element's title, or its description when the title is absent or empty.
std::optional<std::string> label(const Element& e) {
  auto title = str(e, "Title");
  if (title && !title->empty()) return title;
  return str(e, "Description");
}

// An attribute that cannot be read gives an empty optional, which equals no string, so such an
// element does not match.
bool isLaunchButton(const Element& e) {
  return str(e, "Role") == "AXButton" && on(e, "Enabled") && label(e) == buttonName;
}

}  // namespace

Setup::Setup(platform::Desktop& desktop, SetupSettings settings) : desktop_(desktop), settings_(std::move(settings)) {}

std::vector<RunningApp> Setup::apps(std::string_view bundleID) {
  auto list = desktop_.workspace().runningApplications(std::string(bundleID));
  // Apps that are still launching stay in the list; callers that need a finished launch ask for it
  // themselves.
  std::erase_if(list, [](const RunningApp& a) { return !a || a->isTerminated(); });
  return list;
}

platform::Requirement Setup::requirement(std::string_view bundleID) {
  auto compiled = desktop_.codeSigning().compile(platform::requirementText(bundleID, settings_.team));
  if (!compiled) throw identityUnchecked();
  return *compiled;
}

void Setup::verify(const RunningApp& app, std::string_view bundleID) {
  const auto compiled = requirement(bundleID);
  // Asks about the process by its identifier, not about the bundle on disk, which host checks
  // separately before opening it.
  if (!desktop_.codeSigning().checkRunning(app->processIdentifier(), compiled))
    throw base::Failure("Could not verify the running RidaVI app. Open the official Mac app and retry --check.",
                        base::ExitCode::appUnavailable, "identity");
}

void Setup::permissions(bool prompt) {
  auto& session = desktop_.session();
  const auto console = session.currentSession();
  // Absent keys count as unlocked and on the console, so a session that reports neither passes; a
  // missing session does not.
  if (!console || console->screenIsLocked.value_or(false) || console->onConsole.value_or(true) == false)
    throw base::Failure("Use a local, unlocked macOS desktop session.", base::ExitCode::appUnavailable, "desktop");
  if (prompt) {
    if (!session.accessibilityTrusted(false)) session.accessibilityTrusted(true);
    // Event posting is requested only once Accessibility is granted, so a user who refuses the
    // first prompt does not get a second one.
    if (session.accessibilityTrusted(false) && !session.mayPostEvents()) session.requestPostEvents();
  }
  // Both grants are read again, so one given during the prompts above counts at once.
  if (session.accessibilityTrusted(false) && session.mayPostEvents()) return;
  throw base::Failure(
      "Run --setup in the same host. In System Settings → Privacy & Security → Accessibility, allow the calling "
      "app or terminal, reopen it if needed, then run --check.",
      base::ExitCode::permission, "accessibility");
}

RunningApp Setup::host() {
  if (auto running = apps(chatID); !running.empty()) {
    verify(running.front(), chatID);
    return running.front();
  }
  auto& workspace = desktop_.workspace();
  const auto url = workspace.applicationURL(std::string(chatID));
  if (!url)
    throw base::Failure("Install the current VuveRUV Mac app, sign in, then select Valtric in its sidebar.",
                        base::ExitCode::appUnavailable, "vuveruv_missing");
  // Checked before opening, so a bundle that does not meet the requirement is not started. The
  // process it starts is verified once more below.
  if (!desktop_.codeSigning().checkBundle(*url, requirement(chatID)))
    throw base::Failure("Open the official VuveRUV Mac app manually. Unable to verify its signature.",
                        base::ExitCode::appUnavailable, "identity");
  auto request = workspace.openApplication(*url);
  // Only bounds the wait. Whether the host came up is decided by the list of running apps, not by
  // how the request ended.
  base::waitFor(14, base::WaitOptions{.every = 0.12}, [&] { return !request || request->completed(); });
  if (auto running = apps(chatID); !running.empty()) {
    verify(running.front(), chatID);
    return running.front();
  }
  throw base::Failure("Open VuveRUV on this Mac and sign in before running --setup.", base::ExitCode::appUnavailable,
                      "vuveruv_launch");
}

Element Setup::launchButton(const Element& hostElement) {
  auto windows = attr(hostElement, "Windows");
  const auto* list = windows ? std::get_if<platform::ElementList>(&*windows) : nullptr;
  if (!list) return nullptr;
  std::vector<Element> work(list->begin(), list->begin() + std::min(list->size(), firstWindows));
  const double began = base::now();
  int visited = 0;
  // Breadth first: children are appended to the list being walked, so elements near the window
  // come before deeply nested ones.
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (visited >= visitBudget || base::now() - began >= timeBudget) return nullptr;
    ++visited;
    // A copy, not a reference: the insert below can reallocate the vector.
    const Element element = work[i];
    if (!element) continue;
    const auto role = str(element, "Role");
    if (role == "AXButton" && on(element, "Enabled") && label(element) == buttonName) return element;
    if (role && std::find(containers.begin(), containers.end(), *role) != containers.end()) {
      auto kids = children(element);
      work.insert(work.end(), kids.begin(), kids.begin() + std::min(kids.size(), childrenPerContainer));
    }
  }
  return nullptr;
}

bool Setup::pressLaunchButton(const Element& button, const RunningApp& host) {
  if (!button) return false;
  const auto actions = button->actionNames();
  // When the element offers a press action, its result is final; a failed press is not followed by
  // a click.
  if (std::find(actions.begin(), actions.end(), "AXPress") != actions.end()) return button->performAction("AXPress");
  if (!host->isActive()) return false;
  const auto position = attr(button, "Position");
  const auto size = attr(button, "Size");
  const auto* p = position ? std::get_if<platform::Point>(&*position) : nullptr;
  const auto* s = size ? std::get_if<platform::Size>(&*size) : nullptr;
  // Written as a negated comparison so that a NaN size is refused too.
  if (!p || !s || !(s->width > 0) || !(s->height > 0)) return false;
  // For example, a button at (100, 40) of size 80 by 20 is clicked at (140, 50).
  const platform::Point centre{p->x + s->width / 2, p->y + s->height / 2};
  const Element screen = desktop_.accessibility().systemWide();
  const int pid = host->processIdentifier();
  // The click goes to the screen, not to the element, so what lies at that point must be the
  // host's own launch button and not something covering it.
  const bool underPointer = base::waitFor(0.6, base::WaitOptions{.every = 0.05}, [&] {
    const Element hit = screen ? screen->elementAtPosition(centre) : nullptr;
    return hit && hit->processIdentifier() == pid && isLaunchButton(hit);
  });
  // Asked again because the host can lose the front during the wait.
  if (!underPointer || !host->isActive() || base::interrupted()) return false;
  auto& events = desktop_.events();
  auto down = events.mouseEvent(platform::MouseEventType::leftDown, centre);
  auto up = events.mouseEvent(platform::MouseEventType::leftUp, centre);
  // Both events exist before either is posted; otherwise the mouse button could be left down
  // without a release.
  if (!down || !up) return false;
  for (auto* event : {&*down, &*up}) {
    event->flags = 0;
    event->clickCount = 1;
    events.postToSystem(*event);
  }
  return true;
}

Setup::Resolved Setup::resolve(const Options& options) {
  // --setup may show permission prompts and --check may not; otherwise prompts are allowed unless
  // --no-launch is given.
  permissions(options.setup ? true : options.check ? false : !options.noLaunch);
  const std::string& valID = settings_.valID;
  // Decided once: it stays true even if the agent comes up by itself before the button is pressed.
  const bool launched = apps(valID).empty();
  if (launched) {
    if (options.check || options.noLaunch)
      throw base::Failure("Valtric is closed. Run valtric-mac-cli --setup to open it through VuveRUV.",
                          base::ExitCode::appUnavailable, "valtric_closed");
    console().stage("Launching", "Opening Valtric through VuveRUV");
    const RunningApp chat = host();
    if (apps(valID).empty()) {
      chat->activate();
      base::waitFor(1.2, base::WaitOptions{.every = 0.055}, [&] { return chat->isActive(); });
      const Element hostElement = desktop_.accessibility().application(chat->processIdentifier());
      if (hostElement) hostElement->setMessagingTimeout(0.5);
      Element button;
      base::waitFor(9, base::WaitOptions{.every = 0.35}, [&] {
        if (!apps(valID).empty()) return true;
        if (Element found = launchButton(hostElement)) button = found;
        return button != nullptr;
      });
      base::checkInterrupt();
      // An agent that is running by now makes the button unnecessary, so nothing is pressed and a
      // missing button is no failure.
      if (apps(valID).empty() && !(button && pressLaunchButton(button, chat)))
        throw base::Failure(
            "Show the VuveRUV sidebar, select Valtric, and finish setup. Check sign-in and availability if the "
            "button is missing.",
            base::ExitCode::appUnavailable, "open_valtric");
    }
    // The result is ignored; after a timeout the count below decides.
    base::waitFor(15, base::WaitOptions{.every = 0.1}, [&] {
      auto running = apps(valID);
      return !running.empty() && running.front()->isFinishedLaunching();
    });
    base::checkInterrupt();
  }
  auto running = apps(valID);
  if (running.empty())
    throw base::Failure("Valtric did not start. Open it from VuveRUV and complete setup.",
                        base::ExitCode::appUnavailable, "open_valtric");
  // Counted before verifying, so two copies are refused even when both are genuine.
  if (running.size() > 1)
    throw base::Failure("Close extra copies of Valtric, then retry --check.", base::ExitCode::busy,
                        "multiple_instances");
  verify(running.front(), valID);
  return Resolved{running.front(), launched};
}

}  // namespace valtric::cli
