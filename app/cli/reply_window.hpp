// The "Valtric Result" reply window, its receiver and the reply-window road's instructions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_host.hpp"

namespace valtric::cli {

struct Options;
class Session;

// The "Valtric Result" reply window and its controller: a floating window
// with one editor labelled "Result" that the agent fills in and submits with
// Return. The window lives on the desktop's window host, which reports what
// is done at it.
class Receiver {
 public:
  static constexpr double width = 408;
  static constexpr double baseHeight = 106;
  static constexpr double maxGrowth = 156;

  explicit Receiver(bool demo, platform::WindowHost& host = platform::currentWindowHost());
  // With the demo factors given (tests).
  Receiver(bool demo, int a, int b, platform::WindowHost& host = platform::currentWindowHost());
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Places the window the first time, brings it to the front, and with
  // `focus` makes it key with the caret in the editor.
  void show(bool focus);
  // Takes the window off the screen.
  void orderOut();
  // Recolours for the key state; the host draws, so this only tracks it.
  void style();
  // The send button and Return.
  void submit();
  // The close button, Escape and closing the window.
  void cancel();

  // The editor's delegate.
  void textDidChange();
  // True when the command was handled.
  bool doCommand(std::string_view selector, std::uint64_t flags);

  bool demo() const { return demo_; }
  int a() const { return a_; }
  int b() const { return b_; }
  std::string expected() const { return std::to_string(a_ * b_); }

  const std::optional<std::string>& result() const { return result_; }
  bool cancelled() const { return cancelled_; }
  bool shown() const { return shown_; }
  bool armed = false;  // the task was sent and replies are accepted
  bool key() const { return key_; }
  platform::Window* window() const { return window_.get(); }

 private:
  void build();
  void event(const platform::WindowEvent& event);

  platform::WindowHost& host_;
  bool demo_;
  int a_;
  int b_;
  std::unique_ptr<platform::Window> window_;
  std::optional<std::string> result_;
  bool cancelled_ = false;
  bool shown_ = false;
  bool key_ = false;
};

// The text typed after "Task: " on the reply-window road.
std::string makeInstructions(const Options& options, bool hot);

// Waits for the answer in the reply window until `deadline` (on the clock of
// `now`); throws when the wait ends without one.
std::string receive(Receiver& receiver, Session& session, double deadline);

}  // namespace valtric::cli
