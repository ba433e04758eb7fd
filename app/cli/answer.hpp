// The answer formats of "--format": checking, normalising and printing the agent's answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"

namespace valtric::cli {

// The answer format a caller asks for with "--format".
enum class AnswerFormat { text, lines, json };

// The format named by an option value, or none for any other text.
std::optional<AnswerFormat> answerFormat(std::string_view rawValue);
std::string_view rawValue(AnswerFormat format);
// The sentence appended to the task so the agent answers in this format.
std::string_view instructions(AnswerFormat format);

// Normalises answer text: line breaks to line feeds, controls and bidi
// embeddings removed, white space trimmed. Ill-formed UTF-8 becomes U+FFFD.
std::string clean(std::string_view text);

// A reply validated against its format; only a valid answer is ever printed.
class Answer {
 public:
  // Throws invalid() when the reply does not fit the format.
  Answer(std::string_view reply, AnswerFormat format);

  // The plain result: the reply, the lines joined by line feeds, or minified JSON.
  const std::string& text() const noexcept { return text_; }
  const std::optional<std::vector<std::string>>& lines() const noexcept { return lines_; }
  const std::optional<std::string>& json() const noexcept { return json_; }

  // Prints the answer on standard output, alone or inside the JSON envelope.
  void output(bool envelope) const;

  static const base::Failure& invalid();

 private:
  static std::string compactJSON(std::string_view text);

  std::string text_;
  std::optional<std::vector<std::string>> lines_;
  std::optional<std::string> json_;
};

}  // namespace valtric::cli
