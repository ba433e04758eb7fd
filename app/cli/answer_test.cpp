/*
 * Checks the answer formats at three levels: the free functions, the replies `Answer` accepts or
 * refuses, and the exact bytes `output` prints. Refusals go through `tryAnswer`, which turns the
 * expected failure into an empty optional so that one table can hold good and bad replies. Python
 * acts as an outside judge of JSON, once for a list of replies and once for a whole printed
 * envelope, so those two tests need python3 on the path.
 */
#include "base/process.hpp"
#include "cli/answer.hpp"
#include "tests/support/cli/captured_output.hpp"
#include "tests/support/cli/run_environment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace valtric::cli {
namespace {

// A refusal must be the one `invalid()` failure, whatever the cause, so its code, kind and message
// are checked here for all the tables. An exception of another type is not caught and fails the
// test.
std::optional<Answer> tryAnswer(std::string_view reply, AnswerFormat format) {
  try {
    return Answer(reply, format);
  } catch (const base::Failure& failure) {
    EXPECT_EQ(failure.code(), 2);
    EXPECT_EQ(failure.kind(), "invalid_response");
    EXPECT_EQ(failure.message(), Answer::invalid().message());
    return std::nullopt;
  }
}

TEST(AnswerFormat, RawValuesAndInstructions) {
  for (AnswerFormat format : {AnswerFormat::text, AnswerFormat::lines, AnswerFormat::json})
    EXPECT_EQ(answerFormat(rawValue(format)), format);
  EXPECT_EQ(answerFormat("JSON"), std::nullopt);
  EXPECT_EQ(answerFormat(""), std::nullopt);
  EXPECT_EQ(instructions(AnswerFormat::text), "");
  EXPECT_EQ(instructions(AnswerFormat::lines),
            " Encode the result as a compact JSON array of strings, one string per line in order. The caller "
            "adds the line breaks.");
  EXPECT_EQ(instructions(AnswerFormat::json),
            " Return the complete result as one compact JSON object or array. No Markdown, duplicate keys or "
            "commentary.");
}

TEST(Clean, Normalises) {
  struct Case {
    std::string in, out;
  };
  // A literal ends before "b", which would otherwise count as another hex digit. In "\r\x01\n" the
  // control keeps the CR and LF apart, so they become two line feeds, and trimming then removes
  // both.
  const std::vector<Case> cases = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"\r\n\r\n a\tb \n", "a\tb"},
      {"a\x01\x08\x0B\x0C\x1F\x7F\xC2\x80\xC2\x9F"
       "b",
       "ab"},
      {"x\u202Ay\u202Ez\u2066w\u2069v", "xyzwv"},
      {"keep\u200E\u200D\u061C", "keep\u200E\u200D\u061C"},  // marks and joiners are not removed
      {"\x01 a \x01", "a"},                                  // removal before trimming
      {"\r\x01\n", ""},
      {"a\xFF", "a\uFFFD"},
      {"\u00A0\u3000text\u2029", "text"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

TEST(Answer, TextReplies) {
  struct Case {
    std::string reply;
    bool valid;
  };
  // A reply must already be in the form `clean` gives, so "42 " is refused, not trimmed. The last
  // case passes its length because a plain literal would end at the NUL and leave a valid "a".
  const std::vector<Case> cases = {
      {"42", true},
      {"a\tb", true},
      {"line one\nline two", true},
      {"", false},
      {"42 ", false},
      {" 42", false},
      {"a\r\nb", false},
      {"a\rb", false},
      {"a\u202Eb", false},
      {"a\xFF", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    std::optional<Answer> answer = tryAnswer(c.reply, AnswerFormat::text);
    ASSERT_EQ(answer.has_value(), c.valid) << c.reply;
    if (!answer) continue;
    EXPECT_EQ(answer->text(), c.reply);
    EXPECT_FALSE(answer->lines());
    EXPECT_FALSE(answer->json());
  }
}

TEST(Answer, JsonReplies) {
  struct Case {
    std::string reply;
    std::optional<std::string> minified;
  };
  const std::vector<Case> cases = {
      {"[1, 2]", "[1,2]"},
      {"{\"a\" : {\"b\":1}, \"c\":{\"b\":2}}", "{\"a\":{\"b\":1},\"c\":{\"b\":2}}"},
      {"{\"path\":\"a/b\"}", "{\"path\":\"a/b\"}"},
      {"[]", "[]"},
      {"{\"a\":1,\"a\":2}", std::nullopt},
      {"{\"a\":1,\"\\u0061\":2}", std::nullopt},        // the same key, escaped
      {"[{\"x\":[{\"k\":1,\"k\":2}]}]", std::nullopt},  // duplicates deep down
      {"7", std::nullopt},
      {"\"text\"", std::nullopt},
      {"null", std::nullopt},
      {"[1,]", std::nullopt},
      {"{a:1}", std::nullopt},
      {"[1] [2]", std::nullopt},
      {"[\"\u202E\"]", std::nullopt},                                   // raw bidi override
      {"[\"\\u202e\"]", "[\"\\u202e\"]"},                               // escaped, so kept as written
      {"[\"\xC2\x85\"]", std::nullopt},                                 // raw C1 control
      {std::string(3000, '[') + std::string(3000, ']'), std::nullopt},  // beyond the parser's depth
  };
  for (const Case& c : cases) {
    std::optional<Answer> answer = tryAnswer(c.reply, AnswerFormat::json);
    ASSERT_EQ(answer.has_value(), c.minified.has_value()) << c.reply;
    if (!answer) continue;
    EXPECT_EQ(answer->text(), *c.minified);
    EXPECT_EQ(answer->json(), c.minified);
    EXPECT_FALSE(answer->lines());
  }
}

// Builds a JSON array of `size` bytes exactly: ["xxx...x"].
std::string arrayOfSize(std::size_t size) { return "[\"" + std::string(size - 4, 'x') + "\"]"; }

TEST(Answer, JsonSizeLimitIsOneMebibyte) {
  // The bound is inclusive: 1048572 letters plus the four characters around them make 1048576
  // bytes, which pass, and one more fails. With no white space to drop, the minified text is as
  // long as the reply. Lines share the bound because they go through `compactJSON` too.
  auto largest = tryAnswer(arrayOfSize(1048576), AnswerFormat::json);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->text().size(), 1048576u);
  EXPECT_FALSE(tryAnswer(arrayOfSize(1048577), AnswerFormat::json));
  EXPECT_FALSE(tryAnswer(arrayOfSize(1048577), AnswerFormat::lines));
}

TEST(Answer, LinesReplies) {
  struct Case {
    std::string reply;
    std::optional<std::vector<std::string>> lines;
  };
  using Lines = std::vector<std::string>;
  const std::vector<Case> cases = {
      {"[\"a\",\"b\"]", Lines{"a", "b"}},
      {"[\" a \"]", Lines{" a "}},
      {"[ \"tab\\there\" , \"\\u00e9\" ]", Lines{"tab\there", "\u00e9"}},
      {"[]", Lines{}},
      {"[\"\"]", Lines{""}},
      {"[\"a\\nb\"]", std::nullopt},
      {"[\"a\\rb\"]", std::nullopt},
      {"[\"a\\u2028b\"]", std::nullopt},
      {"[\"a\\u0000b\"]", std::nullopt},
      {"[\"a\\u202eb\"]", std::nullopt},
      {"[\"\\ud800\"]", std::nullopt},  // lone surrogate
      {"[1,2]", std::nullopt},
      {"[[\"a\"]]", std::nullopt},
      {"[\"a\",null]", std::nullopt},
      {"{\"a\":\"b\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Answer> answer = tryAnswer(c.reply, AnswerFormat::lines);
    ASSERT_EQ(answer.has_value(), c.lines.has_value()) << c.reply;
    if (!answer) continue;
    EXPECT_EQ(answer->lines(), c.lines);
    std::string joined;
    // The separator goes before each line but the first, so no lines and one empty line both join
    // to "".
    for (std::size_t i = 0; i < c.lines->size(); ++i) joined += (i ? "\n" : "") + (*c.lines)[i];
    EXPECT_EQ(answer->text(), joined);
    EXPECT_FALSE(answer->json());
  }
}

// Python's json module, made strict about constants and duplicate keys, judges
// the same replies: both must agree on validity and on the value kept.
TEST(Answer, JsonAgreesWithPython) {
  const std::vector<std::string> replies = {
      "[1, 2]",
      "{\"a\":1,\"a\":2}",
      "{\"a\":1,\"\\u0061\":2}",
      "{\"a\":{\"b\":1},\"c\":{\"b\":2}}",
      "[1e5, -0, 0.5, 1E-3, 123456789012345678901234567890]",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[0x10]",
      "[NaN]",
      "[Infinity]",
      "['a']",
      "[\"\\x41\"]",
      "[\"\\/\\\"\\\\\\b\\f\\n\\r\\t\\u00e9\"]",
      "{\"\":1,\"\":2}",
      "{\"k\":[{\"k\":1},{\"k\":2}]}",
      "[true ,false, null]",
      "[1]x",
      "{\"a\" : 1 }",
      "[\"\xC3\xA9\xF0\x9F\x98\x80\"]",
      "[\"a\tb\"]",
      "[\"a\nb\"]",
      "[[], {}, [[]]]",
      "{\"a\":1,}",
      "[1,2",
      "{\"a\" 1}",
      "[\"\\u12\"]",
      "[-]",
      "[1e]",
      "{\"a\":[1,{\"b\":2,\"b\":3}]}",
  };
  nlohmann::json ours = nlohmann::json::array();
  for (const std::string& reply : replies) {
    std::optional<Answer> answer = tryAnswer(reply, AnswerFormat::json);
    // A refusal is stored as null, which Python reads as None; an accepted answer is stored as a
    // string holding JSON.
    ours.push_back(answer ? nlohmann::json(answer->text()) : nlohmann::json());
  }
  char folder[] = "/tmp/answer-python-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string input = std::string(folder) + "/replies.json";
  std::string script = std::string(folder) + "/judge.py";
  std::ofstream(input) << nlohmann::json{{"replies", replies}, {"ours", ours}}.dump();
  // The hooks make Python refuse repeated keys and NaN or Infinity, which it accepts by default,
  // and `judge` returns None for bare scalars. Sorted re-encoding compares values, so spacing and
  // key order do not matter. Only disagreements are printed.
  std::ofstream(script) << R"(import json, sys
def pairs(items):
    keys = [k for k, _ in items]
    if len(keys) != len(set(keys)): raise ValueError('duplicate')
    return dict(items)
def constant(name): raise ValueError(name)
def judge(text):
    try:
        value = json.loads(text, object_pairs_hook=pairs, parse_constant=constant)
    except ValueError:
        return None
    return json.dumps(value, sort_keys=True) if isinstance(value, (list, dict)) else None
case = json.load(open(sys.argv[1]))
for reply, ours in zip(case['replies'], case['ours']):
    theirs = judge(reply)
    if (ours is None) != (theirs is None) or (ours is not None and judge(ours) != theirs):
        print('disagree:', repr(reply), repr(ours), repr(theirs))
)";
  std::string command = "python3 " + script + " " + input;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // Reads to the end before `pclose`, so the script cannot block on a full pipe.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  int status = pclose(pipe);
  std::filesystem::remove_all(folder);
  // The status matters on its own: a script that crashed would also leave standard output empty.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "");
}

class AnswerOutput : public ::testing::Test {
 protected:
  testing::RunEnvironment harness;

  std::string printed(std::string_view reply, AnswerFormat format, bool envelope) {
    Answer answer(reply, format);
    // Capturing starts after the answer is built, so it covers only what `output` writes.
    testing::CapturedOutput captured;
    answer.output(envelope);
    EXPECT_EQ(captured.err(), "");
    return captured.out();
  }
};

TEST_F(AnswerOutput, Plain) {
  EXPECT_EQ(printed("a\tb", AnswerFormat::text, false), "a\tb\n");
  EXPECT_EQ(printed("[\"a\",\"b\"]", AnswerFormat::lines, false), "a\nb\n");
  EXPECT_EQ(printed("[\"\"]", AnswerFormat::lines, false), "\n");
  EXPECT_EQ(printed("[]", AnswerFormat::lines, false), "");
  EXPECT_EQ(printed("{ \"a\" : [1, 2] }", AnswerFormat::json, false), "{\"a\":[1,2]}\n");
}

TEST_F(AnswerOutput, Envelope) {
  base::setSubmitted(true);
  EXPECT_EQ(printed("a/b", AnswerFormat::text, true),
            "{\"answer\":\"a/b\",\"elapsed_ms\":0,\"ok\":true,\"submitted\":true,\"version\":\"1.1.0\"}\n");
  EXPECT_EQ(printed("[\"a\",\"b\"]", AnswerFormat::lines, true),
            "{\"answer\":\"a\\nb\",\"data\":[\"a\",\"b\"],\"elapsed_ms\":0,\"ok\":true,\"submitted\":true,"
            "\"version\":\"1.1.0\"}\n");
  EXPECT_EQ(printed("[]", AnswerFormat::lines, true),
            "{\"answer\":\"\",\"data\":[],\"elapsed_ms\":0,\"ok\":true,\"submitted\":true,\"version\":\"1.1.0\"}\n");
  // `data` of a lines answer stands in key order, right after `answer`; for JSON the minified text
  // is added at the end, after `version`.
  EXPECT_EQ(printed("[1, 2]", AnswerFormat::json, true),
            "{\"answer\":\"[1,2]\",\"elapsed_ms\":0,\"ok\":true,\"submitted\":true,\"version\":\"1.1.0\","
            "\"data\":[1,2]}\n");
}

// The spliced envelope is one JSON document that Python reads back whole.
TEST_F(AnswerOutput, EnvelopeParsesInPython) {
  // Each part guards one property: raw and escaped U+00E9 must decode alike, z before a must not
  // upset the splice, and the number is past 64 bits, so it would lose digits as a double.
  const std::string reply = "{\"z\":\"caf\u00E9/\\u00e9\",\"a\":[{\"b\":null}],\"big\":123456789012345678901}";
  std::string line = printed(reply, AnswerFormat::json, true);
  testing::TemporaryFolder folder;
  std::ofstream(folder.path() / "line.json") << line;
  // The script stands in single quotes for the shell, so its own strings use double quotes. A
  // failed assert gives a non-zero status and no "ok".
  std::string command =
      "python3 -c 'import json,sys; e=json.load(open(sys.argv[1])); "
      "assert e[\"data\"]==json.loads(e[\"answer\"]); "
      "assert e[\"data\"][\"z\"]==\"caf\\u00e9/\\u00e9\"; "
      "assert e[\"data\"][\"big\"]==123456789012345678901; print(\"ok\")' " +
      (folder.path() / "line.json").string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[64] = {};
  std::size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(std::string(buffer, n), "ok\n") << line;
}

}  // namespace
}  // namespace valtric::cli
