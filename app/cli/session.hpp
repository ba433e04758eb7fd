// One Accessibility session on the running agent app: its state, its composer and the submission.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "platform/desktop.hpp"

namespace valtric::cli {

// One Accessibility session on the running agent app: reads its state from
// the offered items of its "Session" menu and its launcher window, opens the
// composer, types "Task: " and the task, verifies the draft, submits it, and
// afterwards undoes only what it did itself. Serves one task.
class Session {
 public:
  static constexpr std::string_view prefix = "Task: ";
  static base::Failure coldComposer();

  explicit Session(platform::RunningApp val, platform::Desktop& desktop = platform::currentDesktop());

  // Readers; no side effects.
  platform::Element item(std::string_view title);  // the offered "Session" menu item
  bool idle();                                     // no task and no voice running
  platform::Element launcher();
  platform::Element field();  // the composer
  bool warm();                // ready for typing without a focus switch
  bool pausedForUsage();

  // Actions.
  bool press(std::string_view title);
  void refreshLauncher();
  void settleAfterLaunch();
  void check();
  platform::Element openComposer();
  void key(std::uint16_t code, const std::optional<std::u16string>& text = std::nullopt);
  bool begin(const platform::Element& composer, bool conservative, bool noActivate);
  void prepare(std::string_view instructions, bool preferWarm = false, bool noActivate = false);
  void submit();
  void finish(bool cancel) noexcept;

  const platform::RunningApp& val() const { return val_; }
  const platform::Element& root() const { return root_; }
  bool opened() const { return opened_; }
  bool requested() const { return requested_; }
  bool sent() const { return sent_; }
  bool confirmed() const { return confirmed_; }
  const std::string& prompt() const { return prompt_; }

 private:
  bool offered(std::string_view title) { return item(title) != nullptr; }
  platform::Element fieldIn(const platform::Element& launcher);
  void repairLauncher();
  void post(std::uint16_t code, const std::optional<std::u16string>& text);
  void typeInChunks(const platform::Element& composer, std::string_view text);
  void undo(bool cancel);

  platform::Desktop& desktop_;
  platform::RunningApp val_;
  platform::Element root_;
  bool opened_ = false;
  bool requested_ = false;
  bool sent_ = false;
  bool confirmed_ = false;
  std::string prompt_;
};

}  // namespace valtric::cli
