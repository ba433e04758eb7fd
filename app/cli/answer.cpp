/*
 * Turns an agent's reply into a checked answer and prints it. The `Answer` constructor first
 * demands that `clean` would change nothing, then keeps text as it is, or passes JSON and lines
 * through `compactJSON`, where an in-memory SQLite database validates and minifies. Lines are then
 * collected by `StringArray` and joined. Each refusal throws the same `invalid()` failure, so
 * `output` works on a finished answer.
 */
#include "cli/answer.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/console_writes.hpp"
#include "base/unicode_text.hpp"
#include "base/utf8.hpp"
#include "cli/console.hpp"

namespace valtric::cli {

namespace {

constexpr std::size_t maxJSONBytes = 1048576;

// `json_tree` gives object members a text key and array elements an integer one, so only members
// are grouped. Grouping by `parent` lets two objects use the same key, but {"a":1,"a":2} leaves a
// group of two and the statement returns no row.
constexpr const char* compactStatement =
    "SELECT json(?1) WHERE json_valid(?1) AND NOT EXISTS (\n"
    "  SELECT 1 FROM json_tree(?1) WHERE typeof(key)='text'\n"
    "  GROUP BY parent, key HAVING count(*)>1)";

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Accepts exactly one flat array of strings and collects them.
class StringArray : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> strings;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  // Only the outermost array is let in: for [["a"]] the second call finds `depth_` at 1 and
  // returns false, which stops the parse.
  bool start_array(std::size_t) override { return depth_++ == 0; }
  bool end_array() override { return --depth_ == 0; }
  bool string(string_t& value) override {
    strings.push_back(std::move(value));
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
};

bool isCleanLine(const std::string& line) {
  for (std::size_t i = 0; i < line.size();)
    if (base::isNewline(base::nextCodePoint(line, i))) return false;
  // `clean` trims the ends, so the line is framed by letters: " a " keeps its spaces and passes.
  // Line breaks are looked for above because `clean` would leave a line feed inside.
  std::string framed = "a" + line + "a";
  return clean(framed) == framed;
}

}  // namespace

std::optional<AnswerFormat> answerFormat(std::string_view raw) {
  if (raw == "text") return AnswerFormat::text;
  if (raw == "lines") return AnswerFormat::lines;
  if (raw == "json") return AnswerFormat::json;
  return std::nullopt;
}

std::string_view rawValue(AnswerFormat format) {
  switch (format) {
    case AnswerFormat::lines:
      return "lines";
    case AnswerFormat::json:
      return "json";
    case AnswerFormat::text:
      break;
  }
  return "text";
}

std::string_view instructions(AnswerFormat format) {
  switch (format) {
    case AnswerFormat::lines:
      return " Encode the result as a compact JSON array of strings, one string per line in order. "
             "The caller adds the line breaks.";
    case AnswerFormat::json:
      return " Return the complete result as one compact JSON object or array. "
             "No Markdown, duplicate keys or commentary.";
    case AnswerFormat::text:
      break;
  }
  return "";
}

std::string clean(std::string_view text) {
  std::string repaired = base::repairUTF8(text);
  std::string out;
  out.reserve(repaired.size());
  for (std::size_t i = 0; i < repaired.size();) {
    char32_t c = base::nextCodePoint(repaired, i);
    if (c == U'\r') {
      // `i` already points past the CR, so CR LF gives one line feed, as a lone CR does.
      if (i < repaired.size() && repaired[i] == '\n') ++i;
      out.push_back('\n');
    } else if (!base::isRemovedByClean(c)) {
      base::appendUTF8(out, c);
    }
  }
  // Trimming comes last, since removing a control can bare white space: U+0001, space, a becomes
  // just a.
  return std::string(base::trimWhiteSpaceAndNewlines(out));
}

const base::Failure& Answer::invalid() {
  static const base::Failure failure(
      "The response was not valid for the requested format. Inspect the result before retrying.",
      base::ExitCode::unconfirmed, "invalid_response");
  return failure;
}

Answer::Answer(std::string_view reply, AnswerFormat format) {
  if (reply.empty() || clean(reply) != reply) throw invalid();
  switch (format) {
    case AnswerFormat::text:
      text_ = reply;
      break;
    case AnswerFormat::json:
      text_ = compactJSON(reply);
      json_ = text_;
      break;
    case AnswerFormat::lines: {
      StringArray array;
      std::string compact = compactJSON(reply);
      if (!nlohmann::json::sax_parse(compact, &array)) throw invalid();
      for (std::size_t i = 0; i < array.strings.size(); ++i) {
        if (!isCleanLine(array.strings[i])) throw invalid();
        if (i > 0) text_ += '\n';
        text_ += array.strings[i];
      }
      lines_ = std::move(array.strings);
      break;
    }
  }
}

void Answer::output(bool envelope) const {
  if (!envelope) {
    // [] and [""] both have an empty `text_`; the first prints nothing, the second one empty line.
    if (lines_ && lines_->empty()) return;
    base::printLine(text_);
    std::fflush(stdout);
    return;
  }
  nlohmann::json object = {{"ok", true}, {"answer", text_}};
  if (lines_) object["data"] = *lines_;
  // The JSON goes over as text: parsed into `object`, an integer such as 123456789012345678901
  // would become a rounded double.
  console().emit(std::move(object), json_ ? std::optional<std::string_view>(*json_) : std::nullopt);
}

std::string Answer::compactJSON(std::string_view text) {
  if (text.empty() || (text.front() != '{' && text.front() != '[')) throw invalid();
  if (text.size() > maxJSONBytes) throw invalid();

  sqlite3* rawDB = nullptr;
  int opened = sqlite3_open_v2(":memory:", &rawDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite can hand back a handle even when opening fails, so it is owned before the result is
  // checked.
  std::unique_ptr<sqlite3, CloseDatabase> db(rawDB);
  if (opened != SQLITE_OK || db == nullptr) throw invalid();

  sqlite3_stmt* rawStatement = nullptr;
  if (sqlite3_prepare_v2(db.get(), compactStatement, -1, &rawStatement, nullptr) != SQLITE_OK) throw invalid();
  // Declared after `db`, so it is finalized first; `sqlite3_close` refuses to close a connection
  // with open statements.
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(rawStatement);
  // The size limit above keeps this cast within int.
  if (sqlite3_bind_text(statement.get(), 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    throw invalid();
  if (sqlite3_step(statement.get()) != SQLITE_ROW || sqlite3_column_type(statement.get(), 0) != SQLITE_TEXT)
    throw invalid();
  const auto* minified = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  if (minified == nullptr) throw invalid();
  // Copied because SQLite's buffer goes away with the statement.
  std::string result(minified, static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0)));
  if (clean(result) != result) throw invalid();
  return result;
}

}  // namespace valtric::cli
