/*
 * Checks readPrompt(), numberIn() and arithmetic() against tables of inputs and expected results.
 * In the number tables, std::nullopt marks input that must be refused.
 */
#include "desktop/server/agent_task.hpp"

#include <gtest/gtest.h>

namespace tools::desktop {
namespace {

TEST(AgentTask, ThePromptYieldsTheTaskAndTheAnswerForm) {
  struct Case {
    const char* prompt;
    const char* task;
    AnswerForm form;
    bool phone;
  };
  // In the list case two instruction starts follow the task, and the earlier one must end it. The
  // phone case has "Task: " twice before the phone mark, which must still win. The last case has
  // no marks, so the whole prompt is the task.
  const Case cases[] = {
      {"Task: What is 17 times 23? Finish silently by setting this task's title to \u201cOK <answer> AB\u201d.",
       "What is 17 times 23?", AnswerForm::text, false},
      {"Task: List the visible headings in order Encode the result as a compact JSON array of strings, one "
       "string per line in order. The caller adds the line breaks. Finish silently by setting ...",
       "List the visible headings in order", AnswerForm::lines, false},
      {"Task: Read the table Return the complete result as one compact JSON object or array. No Markdown. "
       "When done, Press Control+Option+Command+J once to open the Valtric Result box.",
       "Read the table", AnswerForm::json, false},
      {"Task: Control ONLY the live iPhone in the frontmost window. Finish silently... Task: again\nUser's iPhone "
       "task: open Notes Finish silently by setting this task's title",
       "open Notes", AnswerForm::text, true},
      {"no marks at all", "no marks at all", AnswerForm::text, false},
  };
  for (const Case& c : cases) {
    // Names the prompt in a failure message, since the checks share their lines across the cases.
    SCOPED_TRACE(c.prompt);
    const AgentTask task = readPrompt(c.prompt);
    EXPECT_EQ(task.text, c.task);
    EXPECT_EQ(task.form, c.form);
    EXPECT_EQ(task.phone, c.phone);
  }
}

TEST(AgentTask, NumbersInDigitsAndWords) {
  // The refused entries cover wrong comma groups, a multiplier without a number, two numbers
  // joined by "and", leftover words and empty input.
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"17", 17},
      {"1,250", 1250},
      {"1,250,000", 1250000},
      {"12,34", std::nullopt},
      {"1,23,456", std::nullopt},
      {"forty-two", 42},
      {"Seven", 7},
      {"nineteen", 19},
      {"two hundred and five", 205},
      {"three thousand four hundred", 3400},
      {"hundred", std::nullopt},
      {"six and seven", std::nullopt},
      {"seven apples", std::nullopt},
      {"", std::nullopt},
  };
  // The input is printed on failure to tell which row broke.
  for (const auto& [words, value] : cases) EXPECT_EQ(numberIn(words), value) << words;
}

TEST(AgentTask, TheArithmeticATaskAsksFor) {
  // Covers signs, spelled operators and the sentence forms, including operands in reverse
  // ("subtract 3 from 10"), a negative result (3 - 5) and precedence: 2 + 3 * 4 - 1 is 13, not 19.
  // The large products lie on either side of the long long range, where the second must give none.
  // The last three hold no calculation, though one contains a number.
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"What is 17 times 23?", 391},
      {"What is six times seven?", 42},
      {"Six times seven?", 42},
      {"what is 12 \u00d7 4", 48},
      {"7*8", 56},
      {"12 multiplied by twelve", 144},
      {"What is 2,500 plus 750?", 3250},
      {"add six and seven", 13},
      {"Add 5 to 10", 15},
      {"the sum of twenty and twenty-two", 42},
      {"the product of 12 and 4", 48},
      {"subtract 3 from 10", 7},
      {"ten minus four", 6},
      {"3 - 5", -2},
      {"multiply 6 by 7", 42},
      {"2 times 3 times 4", 24},
      {"2 plus 3 times 4 minus 1", 13},
      {"What is 3000000000 times 3000000000?", 9000000000000000000},
      {"What is 3000000000 times 3000000000 times 3000000000?", std::nullopt},
      {"List the visible headings in order", std::nullopt},
      {"Which window is in front?", std::nullopt},
      {"open 2 windows", std::nullopt},
  };
  for (const auto& [task, value] : cases) EXPECT_EQ(arithmetic(task), value) << task;
}

}  // namespace
}  // namespace tools::desktop
