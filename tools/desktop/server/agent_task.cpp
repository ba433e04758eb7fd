/*
 * Takes a prompt apart and works out simple arithmetic in it. readPrompt() cuts the person's task
 * from the surrounding instructions by fixed marks. For numbers, tokens() turns text into
 * lower-case words and signs, number() reads an operand at a position and returns the position
 * after it, and infix() does the same for an operator; arithmetic() and numberIn() move through
 * the tokens by these positions. An empty optional means "not this form" or "does not fit", and it
 * is passed up instead of a guess.
 */
#include "desktop/server/agent_task.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace tools::desktop {
namespace {

// What the program appends to a task, each the start of its reply instructions.
constexpr std::array<std::string_view, 7> instructionStarts = {
    " Encode the result as",           " Return the complete result", " Finish silently by",      " When done, Press",
    " Use the visible Valtric Result", " Verify that Valtric Result", " Use only Valtric Result",
};
constexpr std::string_view phoneTask = "User's iPhone task: ";
constexpr std::string_view typedTask = "Task: ";

// The index of a word is its value, so the order must not change.
constexpr std::array<std::string_view, 20> units = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Index d stands for 20 + 10 * d: "forty" is at 2 and gives 40.
constexpr std::array<std::string_view, 8> tens = {"twenty", "thirty",  "forty",  "fifty",
                                                  "sixty",  "seventy", "eighty", "ninety"};
// Bound for a number written in digits. It keeps the running value far below the range of long
// long while digits() multiplies by ten.
constexpr long long limit = 1'000'000'000'000LL;

using Tokens = std::vector<std::string>;

// Words, numbers in digits (with thousands commas) and the signs + - * x and the times sign.
Tokens tokens(std::string_view text) {
  Tokens out;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    // A moved-from string has no specified content, so it is cleared before the next word.
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The character functions are undefined for negative values, which bytes above 127 would be as
    // plain char.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c)) {
      word += static_cast<char>(std::tolower(c));
    } else if (c == ',' && !word.empty() && std::isdigit(static_cast<unsigned char>(word.back())) &&
               i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      // A comma between two digits stays in the token, so "1,250" is one word for digits() to
      // judge; in "12, 34" it only separates.
      word += ',';
    } else if (text.substr(i, 2) == "\u00d7") {
      // The times sign takes two bytes in UTF-8, hence the comparison of two and the extra step of
      // i below.
      flush();
      out.emplace_back("*");
      ++i;
    } else if (c == '-' && i > 0 && i + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[i - 1])) &&
               std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
      flush();  // a hyphen inside a word ("forty-two") only parts it
    } else {
      flush();
      // Here a hyphen has no letters on both sides, so "3-5" gives "3", "-", "5". Other
      // punctuation just ends the word.
      if (c == '+' || c == '*' || c == '-') out.emplace_back(1, static_cast<char>(c));
    }
  }
  flush();
  return out;
}

// Reads one token of digits. "1,250" passes with one digit before the comma and three after;
// "12,34" fails at the end with a run of two, and "1,23,456" fails at its second comma.
std::optional<long long> digits(const std::string& token) {
  if (token.empty() || !std::isdigit(static_cast<unsigned char>(token.front()))) return std::nullopt;
  bool grouped = false;  // a comma came before
  long long value = 0;
  std::size_t run = 0;  // digits since the last comma
  for (char c : token) {
    if (c == ',') {
      // Thousands commas only: one to three digits before the first, three after each.
      if (run == 0 || run > 3 || (grouped && run != 3)) return std::nullopt;
      grouped = true;
      run = 0;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
    ++run;
    // Tested after each digit, before the next multiplication could grow the value further.
    if (value >= limit) return std::nullopt;
  }
  if (grouped && run != 3) return std::nullopt;
  return value;
}

std::optional<int> indexOf(std::string_view word, auto const& list) {
  const auto at = std::find(list.begin(), list.end(), word);
  if (at == list.end()) return std::nullopt;
  return static_cast<int>(at - list.begin());
}

// The number that starts at `at`, and the token after it.
std::optional<std::pair<long long, std::size_t>> number(const Tokens& t, std::size_t at) {
  // Digits make a number of one token; words are gathered in group until "thousand" or "million"
  // moves it into total. "three thousand four hundred" puts 3000 in total, then 4 * 100 in group,
  // and gives 3400.
  if (at >= t.size()) return std::nullopt;
  if (auto value = digits(t[at])) return std::make_pair(*value, at + 1);
  long long total = 0, group = 0;
  bool any = false, afterHundred = false;
  std::size_t i = at;
  for (; i < t.size(); ++i) {
    const std::string& w = t[i];
    if (auto u = indexOf(w, units)) {
      group += *u;
    } else if (auto d = indexOf(w, tens)) {
      group += 20 + 10 * *d;
    } else if (w == "hundred" && any) {
      // Requires an earlier number word, so a bare "hundred" is no number. The continue skips the
      // reset at the end of the loop and leaves afterHundred set for a following "and".
      group = (group == 0 ? 1 : group) * 100;
      afterHundred = true;
      continue;
    } else if ((w == "thousand" || w == "million") && any) {
      total += (group == 0 ? 1 : group) * (w == "thousand" ? 1000 : 1'000'000);
      group = 0;
      continue;
    } else if (w == "and" && afterHundred && i + 1 < t.size() &&
               (indexOf(t[i + 1], units) || indexOf(t[i + 1], tens))) {
      // "two hundred and five" goes on to 205, but in "six and seven" the "and" must be left
      // alone, since spelled() needs it as the joint between two operands.
      afterHundred = false;
      continue;
    } else {
      break;
    }
    any = true;
    afterHundred = false;
  }
  if (!any) return std::nullopt;
  return std::make_pair(total + group, i);
}

enum class Operation { add, subtract, multiply };

// The builtins report overflow without undefined behaviour. 3000000000 squared, 9 * 10^18, still
// fits; multiplied by 3000000000 once more it does not.
std::optional<long long> apply(Operation op, long long a, long long b) {
  long long r = 0;
  bool overflow = false;
  switch (op) {
    case Operation::add:
      overflow = __builtin_add_overflow(a, b, &r);
      break;
    case Operation::subtract:
      overflow = __builtin_sub_overflow(a, b, &r);
      break;
    case Operation::multiply:
      overflow = __builtin_mul_overflow(a, b, &r);
      break;
  }
  if (overflow) return std::nullopt;
  return r;
}

// The operator between two numbers at `at`, and the token after it.
std::optional<std::pair<Operation, std::size_t>> infix(const Tokens& t, std::size_t at) {
  if (at >= t.size()) return std::nullopt;
  const std::string& w = t[at];
  // The two-word operators "multiplied by" and "added to" use up two tokens, so the returned
  // position is at + 2 for them.
  const bool by = at + 1 < t.size() && t[at + 1] == "by";
  const bool to = at + 1 < t.size() && t[at + 1] == "to";
  if (w == "plus" || w == "+") return std::make_pair(Operation::add, at + 1);
  if (w == "added" && to) return std::make_pair(Operation::add, at + 2);
  if (w == "minus" || w == "-") return std::make_pair(Operation::subtract, at + 1);
  if (w == "times" || w == "x" || w == "*") return std::make_pair(Operation::multiply, at + 1);
  if (w == "multiplied" && by) return std::make_pair(Operation::multiply, at + 2);
  return std::nullopt;
}

// "the sum of A and B", "add A and B", "multiply A by B", "subtract A from B".
std::optional<long long> spelled(const Tokens& t, std::size_t at) {
  // The caller must pass a position inside t, as the loop in arithmetic() does.
  const std::string& w = t[at];
  std::optional<Operation> op;
  std::size_t first = at + 1;
  bool reversed = false;
  if ((w == "sum" || w == "product" || w == "difference") && first < t.size() &&
      (t[first] == "of" || t[first] == "between")) {
    op = w == "sum" ? Operation::add : w == "product" ? Operation::multiply : Operation::subtract;
    ++first;
  } else if (w == "add" || w == "multiply" || w == "subtract") {
    op = w == "add" ? Operation::add : w == "multiply" ? Operation::multiply : Operation::subtract;
  }
  if (!op) return std::nullopt;
  const auto a = number(t, first);
  // A joint has to follow the first operand, so a number at the very end is refused before t is
  // indexed.
  if (!a || a->second >= t.size()) return std::nullopt;
  const std::string& joint = t[a->second];
  if (joint == "from" && *op == Operation::subtract) {
    // "subtract 3 from 10" names the operands in reverse; they are swapped below to give 10 - 3 =
    // 7.
    reversed = true;
  } else if (!(joint == "and" || (joint == "to" && *op == Operation::add) ||
               (joint == "by" && *op == Operation::multiply))) {
    return std::nullopt;
  }
  const auto b = number(t, a->second + 1);
  if (!b) return std::nullopt;
  return reversed ? apply(*op, b->first, a->first) : apply(*op, a->first, b->first);
}

}  // namespace

AgentTask readPrompt(std::string_view prompt) {
  AgentTask task;
  std::size_t begin = 0;
  // The phone mark is tried first and wins even where "Task: " stands earlier in the prompt. With
  // neither mark the task starts at the beginning.
  if (const auto at = prompt.find(phoneTask); at != std::string_view::npos) {
    task.phone = true;
    begin = at + phoneTask.size();
  } else if (const auto typed = prompt.find(typedTask); typed != std::string_view::npos) {
    begin = typed + typedTask.size();
  }
  std::size_t end = prompt.size();
  for (std::string_view start : instructionStarts) {
    // The search begins at the task, so instructions before it cannot cut it; of those after it,
    // the earliest ends the text.
    const auto at = prompt.find(start, begin);
    if (at != std::string_view::npos) end = std::min(end, at);
  }
  task.text = std::string(prompt.substr(begin, end - begin));
  // Looks through the whole prompt, because the wording about the form lies in the instructions
  // just cut off.
  if (prompt.find("JSON array of strings, one string per line") != std::string_view::npos)
    task.form = AnswerForm::lines;
  else if (prompt.find("one compact JSON object or array") != std::string_view::npos)
    task.form = AnswerForm::json;
  return task;
}

std::optional<long long> numberIn(std::string_view words) {
  const Tokens t = tokens(words);
  const auto n = number(t, 0);
  // The number must use up the tokens: "seven apples" stops at 1 of 2 and gives none.
  if (!n || n->second != t.size()) return std::nullopt;
  return n->first;
}

std::optional<long long> arithmetic(std::string_view task) {
  const Tokens t = tokens(task);
  // Tries each token as the start of a calculation, so leading words such as "what is" are passed
  // over.
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (auto result = spelled(t, i)) return result;
    auto a = number(t, i);
    if (!a) continue;
    // A chain of numbers and operators, products before sums.
    std::vector<long long> terms{a->first};
    // terms holds one more entry than joins. "2 plus 3 times 4 minus 1" becomes the terms 2, 12, 1
    // with add and subtract between them, which gives 13.
    std::vector<Operation> joins;
    std::size_t at = a->second;
    while (const auto op = infix(t, at)) {
      const auto b = number(t, op->second);
      // An operator with no number after it ends the chain; at still points behind the last
      // operand.
      if (!b) break;
      if (op->first == Operation::multiply) {
        const auto product = apply(Operation::multiply, terms.back(), b->first);
        if (!product) return std::nullopt;
        // A product is folded into the last term at once, which gives it precedence over sums.
        terms.back() = *product;
      } else {
        joins.push_back(op->first);
        terms.push_back(b->first);
      }
      at = b->second;
    }
    // A number with no operation, as in "open 2 windows", is no calculation; the search moves on.
    if (at == a->second) continue;
    long long result = terms.front();
    // Left to right, as subtraction needs.
    for (std::size_t k = 0; k < joins.size(); ++k) {
      const auto next = apply(joins[k], result, terms[k + 1]);
      if (!next) return std::nullopt;
      result = *next;
    }
    return result;
  }
  return std::nullopt;
}

std::string plainWords(std::string_view task) {
  std::string out;
  for (const Tokens t = tokens(task); const auto& w : t) {
    // Drops the signs that tokens() keeps for arithmetic, but not one-letter words or digits.
    // "Open A, then B!" becomes "open a then b".
    if (w.size() == 1 && !std::isalnum(static_cast<unsigned char>(w[0]))) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::optional<std::string> between(std::string_view text, std::string_view before, std::string_view after) {
  const auto begin = text.find(before);
  if (begin == std::string_view::npos) return std::nullopt;
  // The end mark is searched for behind the start mark, so the two may be the same string. If they
  // touch, the result is an empty string, not none.
  const auto from = begin + before.size();
  const auto end = text.find(after, from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, end - from));
}

}  // namespace tools::desktop
