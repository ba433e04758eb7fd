// The stand-in desktop: the simulated desktop with its host app, agent app and scripted answers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/model/agent_app.hpp"
#include "desktop/model/simulated_desktop.hpp"
#include "desktop/model/host_app.hpp"
#include "desktop/server/agent_task.hpp"
#include "desktop/server/screen_reading.hpp"
#include "desktop/server/task_store_writer.hpp"
#include "desktop/server/viewer_reach.hpp"
#include "desktop/server/window_app.hpp"

namespace tools::desktop {

// How the simulated agent behaves.
struct AgentScript {
  bool running = true;                 // running at start; else started through the host app
  bool composerOpen = true;            // its launcher is shown once it has launched
  bool taskStore = true;               // keeps its task store
  bool hotKeyTaken = false;            // another application holds the reply hot key
  bool trusted = true;                 // the program may use Accessibility and post events
  bool locked = false;                 // the screen is locked
  std::optional<std::string> answer;   // none: what the agent works out from what it sees
  std::optional<std::string> refusal;  // refuses with this reason
  bool wrongProduct = false;           // miscalculates the demo
  double answerDelay = 0.4;            // seconds; negative: never answers
  bool quitOnTask = false;             // quits once a task arrives
  std::filesystem::path tasksFolder;   // where its task store lives
  std::filesystem::path viewer;        // the iPhone viewer's hook folder; empty: it sees no viewer
  // How it reads the iPhone's screen off a shot of the viewer's window.
  std::function<std::future<ScreenLines>(const std::filesystem::path&)> readScreen = readPhoneScreenAside;
};

// The stand-in desktop: the desktop model with a genuine host app installed,
// the agent app (running, or opened through the host's button), two documents
// open, the hot keys, the windows other processes show, and an agent that does
// each task from what it sees and answers through its task title or through
// the "Valtric Result" window.
class StandIn {
 public:
  static constexpr const char* agentID = "vor.avovud.ude.zoze";
  static constexpr const char* hostID = "vor.uzezid.urivo";
  static constexpr const char* team = "2DE432RUZ2";
  static constexpr const char* hostURL = "/Applications/VuveRUV.app";
  static constexpr const char* programID = "vor.valtric.mac-cli";

  StandIn(std::function<double()> now, std::function<void(double)> spend, AgentScript script);

  SimulatedDesktop& model() { return model_; }
  HotKeyBoard& hotKeys() { return hotKeys_; }
  const AgentScript& script() const { return script_; }
  std::shared_ptr<AgentApp> agent() const { return agent_; }
  TaskStoreWriter* store() { return store_.get(); }

  // The application in front, as the workspace reports it.
  RunningApp frontmost();

  // The windows of one more client process.
  std::shared_ptr<WindowApp> addWindowApp();

  // The one screen of the stand-in desktop.
  static Screen screen();
  static Point mouse();

 private:
  std::shared_ptr<AgentApp> startAgent(double launchTime);
  void taskArrived(AgentApp& app, const std::string& prompt);
  // What the agent makes of a task: an answer in each form it may be asked for, or why it cannot.
  struct Work {
    std::optional<std::string> refusal;
    std::string text;  // lines joined by line feeds
    std::vector<std::string> lines;
    nlohmann::ordered_json data;  // an object or an array
  };
  void answerByTitle(const std::string& prompt, AnswerForm form, std::int64_t row, const std::string& submission,
                     const Work& work);
  void answerInWindow(const std::string& prompt, const AgentTask& task, int attempts, const std::optional<Work>& given);
  Work work(const AgentTask& task, const std::optional<std::string>& product);
  Work deskWork(const AgentTask& task);
  // A task for the iPhone, done through the viewer's elements step by step; `finish` gets the
  // outcome.
  void phoneWork(const std::string& prompt, const AgentTask& task, std::function<void(const Work&)> finish);
  struct PhoneRun;
  // Each waits for the viewer until `until` on the desktop's clock.
  void phoneLook(std::shared_ptr<PhoneRun> run, double until);
  void phoneStep(std::shared_ptr<PhoneRun> run, double until);
  void phoneSettle(std::shared_ptr<PhoneRun> run, double until);
  void phoneRead(std::shared_ptr<PhoneRun> run, double until);
  void phoneDone(const std::shared_ptr<PhoneRun>& run, const std::vector<std::string>& screen);
  // The answer as the prompt asks for it, for a title (where line breaks cannot go) or a window.
  static std::string rendered(const Work& work, AnswerForm form, bool title);
  std::optional<std::string> product(const std::string& windowTitle);
  Element findWindow(const std::string& title);
  // The window in front, apart from the agent's own and the program's: the focused window of
  // the application active last.
  Element frontWindow(std::string* application = nullptr);

  SimulatedDesktop model_;
  HotKeyBoard hotKeys_;
  AgentScript script_;
  std::unique_ptr<TaskStoreWriter> store_;
  std::shared_ptr<AgentApp> agent_;
  std::vector<std::weak_ptr<WindowApp>> windowApps_;
};

}  // namespace tools::desktop
