// The title road: the instructions that ask for a marked title, and reading the agent's reply from it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/answer.hpp"
#include "cli/title_store.hpp"
#include "platform/window_host.hpp"

namespace valtric::cli {

struct Options;
class Session;

// What the agent said in the task's title.
struct TitleReply {
  std::string answer;
  bool blocked = false;  // the agent answered "NO"
  bool lines = false;    // the answer is a JSON array of lines
  friend bool operator==(const TitleReply&, const TitleReply&) = default;
};

// One request on the title channel: the marker the agent puts at the end of
// the title, and the format the answer is asked in.
class TitleRequest {
 public:
  static constexpr std::size_t maxBytes = 65536;

  explicit TitleRequest(AnswerFormat format);
  TitleRequest(std::string marker, AnswerFormat format) : marker_(std::move(marker)), format_(format) {}

  const std::string& marker() const { return marker_; }
  AnswerFormat format() const { return format_; }

  // The text typed after "Task: ".
  std::string instructions(std::string_view task) const;
  // The reply a finished title carries under this request's marker.
  std::optional<TitleReply> parse(std::string_view title) const;

 private:
  std::string marker_;
  AnswerFormat format_;
};

// The card a demo run shows while the title channel waits: two factors the
// agent must multiply.
class DemoCard {
 public:
  explicit DemoCard(platform::WindowHost& host = platform::currentWindowHost());
  DemoCard(int a, int b, platform::WindowHost& host = platform::currentWindowHost());

  int a() const { return a_; }
  int b() const { return b_; }
  const std::string& expected() const { return expected_; }

  void show();
  void hide();

 private:
  void build();

  platform::WindowHost& host_;
  int a_;
  int b_;
  std::string expected_;
  std::unique_ptr<platform::Window> card_;
};

// The store that makes the title channel; null for the reply window.
std::unique_ptr<TitleStore> preferredStore(const Options& options,
                                           const std::function<std::unique_ptr<TitleStore>()>& open);

// Types the task, submits it and waits for the agent's marked title.
TitleReply titleTask(const TitleRequest& request, const Options& options, Session& session, TitleStore& store,
                     platform::WindowHost& host = platform::currentWindowHost());

// The task text of a demo run on the title channel.
inline constexpr std::string_view demoTask =
    "Read the Valtric Check card. Solve its multiplication. Return digits only. Leave all apps untouched.";

}  // namespace valtric::cli
