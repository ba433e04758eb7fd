// How the stand-in agent reads a prompt: the person's task in it, the answer form the program
// asks for, and the little arithmetic it can do in its head.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tools::desktop {

enum class AnswerForm { text, lines, json };

struct AgentTask {
  std::string text;  // the task alone, without the reply instructions the program adds
  AnswerForm form = AnswerForm::text;
  bool phone = false;  // a task for the iPhone in the viewer
};

// The task as the prompt states it: after "User's iPhone task: " for the phone, else after
// "Task: ", up to the first of the program's reply instructions.
AgentTask readPrompt(std::string_view prompt);

// A number written in digits ("1,250") or in English words ("forty-two", "two hundred and
// five"); none for anything else.
std::optional<long long> numberIn(std::string_view words);

// The result of one sum, difference or product the task asks for ("What is 17 times 23?", "add
// six and seven", "the product of 12 and 4"); none when it asks for none, or the result would not
// fit.
std::optional<long long> arithmetic(std::string_view task);

// The task in lower case, with its punctuation as spaces.
std::string plainWords(std::string_view task);

// The text between the first `before` in `text` and the next `after`; none without both.
std::optional<std::string> between(std::string_view text, std::string_view before, std::string_view after);

}  // namespace tools::desktop
