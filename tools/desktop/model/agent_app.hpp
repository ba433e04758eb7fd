// The simulated agent app of the stand-in desktop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/model/simulated_desktop.hpp"

namespace tools::desktop {

// The simulated agent app: a "Session" menu whose offered items tell its
// state, the "Valtric Launcher" window with the composer described
// "Instructions" and the "Usage" text, typing and Return into the composer,
// voice mode and a running task. The public fields script its behaviour;
// set them before the app finishes launching where they shape the start.
class AgentApp final : public SimApp {
 public:
  static constexpr const char* launcherTitle = "Valtric Launcher";
  static constexpr const char* showItem = "Show Composer";
  static constexpr const char* hideItem = "Hide Composer";
  static constexpr const char* stopItem = "Stop Valtric";
  static constexpr const char* startVoiceItem = "Start Voice";
  static constexpr const char* stopVoiceItem = "Stop Voice";
  static constexpr const char* stopAndHideItem = "Stop Valtric and Hide Composer";

  // Starts launching; `launchTime` seconds later it has finished.
  AgentApp(SimulatedDesktop& desktop, std::string bundleID, double launchTime = 1.0);

  // Start shape.
  bool opensComposer = true;  // the launcher is shown once launched
  bool startsInVoice = false;
  bool hasSessionMenu = true;  // false: onboarding not finished
  std::string menuTitle = "Session";
  int composerDepth = 3;           // levels below the launcher window
  bool composerConcealed = false;  // shown only after a hide and re-activation

  // Timing (seconds); a negative delay means never.
  double showDelay = 0.15;
  double hideDelay = 0.15;
  double clearDelay = 0.1;     // from Return until the composer empties
  double taskDuration = 30.0;  // how long a submitted task runs
  double voiceStopDelay = 0.05;
  double voiceStartDelay = 0.3;  // a negative delay: "Start Voice" does nothing

  // Quirks.
  bool focusOnShow = false;         // the composer takes focus when shown
  bool voiceOnShow = false;         // showing the composer starts voice mode
  bool takesSelectedText = true;    // setting "AXSelectedText" works
  bool takesFocus = true;           // setting "AXFocused" works, activation focuses
  bool restoresDraftOnStop = true;  // stopping a task puts its prompt back
  int loseFocusAfterKeys = 0;       // focus leaves the composer after N typed keys
  int quitAfterKeys = 0;            // the app quits on the Nth key press
  std::string usage = "42% used";

  // What the agent does with a submitted task (write its title, fill a reply
  // window...); called when the composer empties.
  std::function<void(AgentApp&, const std::string& prompt)> onTask;
  // Called when voice mode starts (true) or stops (false) through the menu.
  std::function<void(AgentApp&, bool voice)> onVoice;

  // Observations.
  std::vector<std::string> submissions;  // prompts sent with Return
  std::vector<std::u16string> typed;     // text of each key press, in order
  int stops = 0;                         // times "Stop Valtric" took effect

  // State, and changes a user or the agent makes.
  bool launcherShown() const { return launcher_ != nullptr; }
  bool composerFocused() const { return launcher_ && focused_; }
  bool taskRunning() const { return running_; }
  bool voice() const { return voice_; }
  std::string draft() const;
  void setDraft(const std::string& text);
  void loseFocus() { focused_ = false; }
  void startTask();
  // The running task ends (the agent has answered it).
  void finishTask();
  // The running task goes on past its duration, until finishTask().
  void holdTask();
  void startVoice() { voice_ = true; }
  void showLauncher();
  void hideLauncher();
  bool offered(const std::string& title) const;

  std::optional<NodeValue> read(Node& node, const std::string& name) override;
  bool write(Node& node, const std::string& name, const NodeValue& value) override;
  void receive(const KeyEvent& event) override;

 protected:
  NodePtr focusedWindow() override { return launcher_ && key_ ? launcher_ : nullptr; }
  void activated() override;
  void hiddenChanged() override;

 private:
  void launched();
  void buildMenu();
  void buildLauncher();
  void exposeComposer();
  bool pressItem(const std::string& title);
  void switchVoice(bool on);
  void returnPressed();
  void endTask(int generation);
  bool isComposer(const Node& node) const { return composer_ && &node == composer_.get(); }

  NodePtr launcher_;
  NodePtr composerParent_;
  NodePtr composer_;
  NodePtr usageLabel_;
  std::vector<std::pair<NodePtr, std::string>> items_;
  std::u16string text_;
  TextRange selection_;
  bool focused_ = false;
  bool key_ = false;
  bool running_ = false;
  bool voice_ = false;
  bool hiddenSinceConcealed_ = false;
  int generation_ = 0;
  int keys_ = 0;
  std::string lastPrompt_;
};

}  // namespace tools::desktop
