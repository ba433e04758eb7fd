#include "cli/title_request.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "cli/options.hpp"
#include "cli/session.hpp"
#include "desktop/server/stand_in.hpp"
#include "tests/support/task_road/stand_in_fixture.hpp"

namespace valtric::cli {
namespace {

// The table below spells this marker out in its titles, so a new value must be changed there too.
const std::string M = "7F3A09C2";

struct ParseCase {
  const char* title;
  AnswerFormat format;
  // An empty optional means that the title must be refused.
  std::optional<TitleReply> reply;
};

class TitleGrammar : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TitleGrammar, Parses) {
  const auto& c = GetParam();
  // The title is added to the message because the generated case names carry only an index.
  EXPECT_EQ(TitleRequest(M, c.format).parse(c.title), c.reply) << c.title;
}

const auto T = AnswerFormat::text;
const auto L = AnswerFormat::lines;
const auto J = AnswerFormat::json;

// The LINES rows show that the format decides the reading: "OK LINES [...]" is an array of lines
// in the text format, but in the lines format the word stays in the answer. After NO it stays in
// the reason. Among the refusals, one marker differs from the expected one in its last digit only,
// and "OK 7F3A09C2" is too short to hold both the prefix and the suffix.
INSTANTIATE_TEST_SUITE_P(
    Titles, TitleGrammar,
    ::testing::Values(
        ParseCase{"OK 391 7F3A09C2", T, TitleReply{"391", false, false}},
        ParseCase{"NO Needs a login 7F3A09C2", T, TitleReply{"Needs a login", true, false}},
        ParseCase{"OK LINES [\"a\",\"b\"] 7F3A09C2", T, TitleReply{"[\"a\",\"b\"]", false, true}},
        ParseCase{"LINES [\"a\"] 7F3A09C2", T, TitleReply{"[\"a\"]", false, true}},
        ParseCase{"OK LINES [\"a\"] 7F3A09C2", L, TitleReply{"LINES [\"a\"]", false, false}},
        ParseCase{"LINES [\"a\"] 7F3A09C2", L, std::nullopt},
        ParseCase{"NO LINES [\"a\"] 7F3A09C2", T, TitleReply{"LINES [\"a\"]", true, false}},
        ParseCase{"OK {\"a\":1} 7F3A09C2", J, TitleReply{"{\"a\":1}", false, false}},
        ParseCase{"OK <answer> 7F3A09C2", T, std::nullopt}, ParseCase{"NO <reason> 7F3A09C2", T, std::nullopt},
        ParseCase{"OK 391... 7F3A09C2", T, std::nullopt}, ParseCase{"OK 391\u2026 7F3A09C2", T, std::nullopt},
        ParseCase{"OK 391 7F3A09C3", T, std::nullopt}, ParseCase{"OK  391 7F3A09C2", T, std::nullopt},
        ParseCase{"OK 391  7F3A09C2", T, std::nullopt}, ParseCase{"OK 7F3A09C2 391 7F3A09C2", T, std::nullopt},
        ParseCase{"OK 3\t91 7F3A09C2", T, std::nullopt}, ParseCase{"OK 3\u202891 7F3A09C2", T, std::nullopt},
        ParseCase{"OK 3\u202e91 7F3A09C2", T, std::nullopt}, ParseCase{"ok 391 7F3A09C2", T, std::nullopt},
        ParseCase{"OK  7F3A09C2", T, std::nullopt}, ParseCase{"OK 7F3A09C2", T, std::nullopt},
        ParseCase{"391 7F3A09C2", T, std::nullopt}));

TEST(TitleGrammar, SizeLimit) {
  const TitleRequest request(M, T);
  // The frame counts both spaces: 4 + 8 = 12 bytes, which leaves 65524 for the body. That title
  // has exactly 65536 bytes and passes, and one more "x" makes 65537.
  const std::string frame = "OK  " + M;
  std::string body(TitleRequest::maxBytes - frame.size(), 'x');
  EXPECT_TRUE(request.parse("OK " + body + " " + M));
  EXPECT_FALSE(request.parse("OK " + body + "x " + M));
}

TEST(TitleRequest, MarkerIsEightUpperHexDigits) {
  const TitleRequest a(T), b(T);
  EXPECT_TRUE(std::regex_match(a.marker(), std::regex("[0-9A-F]{8}")));
  // Two requests must not share a marker, or a title written for one could be read as the reply to
  // the other.
  EXPECT_NE(a.marker(), b.marker());
}

TEST(TitleRequest, Instructions) {
  EXPECT_EQ(
      TitleRequest(M, T).instructions("Which window is in front?"),
      "Which window is in front? Finish silently by setting this task's title to \u201cOK <answer> 7F3A09C2\u201d "
      "or \u201cNO <reason> 7F3A09C2\u201d if blocked. Replace the placeholder with the complete result. For "
      "line breaks replace <answer> with LINES followed by a JSON array of strings. No on-screen or typed reply.");
  // The format's own instructions stand between the task and the title wording, and the hint about
  // LINES is absent.
  EXPECT_EQ(TitleRequest(M, L).instructions("List"),
            "List Encode the result as a compact JSON array of strings, one string per line in order. The caller adds "
            "the line breaks. Finish silently by setting this task's title to \u201cOK <answer> 7F3A09C2\u201d or "
            "\u201cNO <reason> 7F3A09C2\u201d if blocked. Replace the placeholder with the complete result. No "
            "on-screen or typed reply.");
}

Options options(std::vector<std::string> args) { return Options(args, OptionSources{std::nullopt, {}}); }

TEST(PreferredStore, Choice) {
  resetConsole();
  int opens = 0;
  // Counts its calls, so the test can tell a store that was never tried from one that failed.
  auto failing = [&]() -> std::unique_ptr<TitleStore> {
    ++opens;
    throw TitleStore::unavailable();
  };
  EXPECT_EQ(preferredStore(options({"--panel", "t"}), failing), nullptr);
  EXPECT_EQ(opens, 0) << "a window was asked for: the store is not opened";
  EXPECT_FALSE(console().fallback);

  // Neither channel is demanded here, so the failure turns into a null store and a recorded
  // fallback.
  EXPECT_EQ(preferredStore(options({"t"}), failing), nullptr);
  EXPECT_EQ(console().fallback, "title_store");

  // Clears the fallback left by the call above. Without this the last check would see the old
  // value.
  resetConsole();
  try {
    preferredStore(options({"--title", "t"}), failing);
    FAIL() << "the title channel was demanded";
  } catch (const base::Failure& f) {
    EXPECT_EQ(f.kind(), "title_store");
    EXPECT_EQ(f.code(), 69);
  }
  EXPECT_FALSE(console().fallback);
  resetConsole();
}

class TitleTask : public testing::StandInFixture {
 protected:
  // Opening the store first records the highest task id, so the task sent by titleTask counts as
  // new.
  TitleReply road(std::vector<std::string> args) {
    const Options o = options(std::move(args));
    TitleStore store(tasksFolder());
    Session session(agentApp());
    session.check();
    return titleTask(TitleRequest(o.format), o, session, store);
  }
  base::Failure failure(std::vector<std::string> args) {
    try {
      road(std::move(args));
    } catch (const base::Failure& f) {
      return f;
    }
    ADD_FAILURE() << "no failure";
    // Handed back only so that the calling test can go on to its own checks after the recorded
    // failure. Exceptions of other types pass through.
    return base::Failure("none");
  }
};

TEST_F(TitleTask, AnswersThroughTheTitle) {
  start(script([](auto& s) { s.answer = "391"; }));
  EXPECT_EQ(road({"What is it?"}), (TitleReply{"391", false, false}));
  EXPECT_TRUE(base::submitted());
  ASSERT_EQ(standIn->agent()->submissions.size(), 1u);
  // The text format adds no instructions of its own, so the title wording follows the task at
  // once.
  EXPECT_TRUE(standIn->agent()->submissions[0].starts_with("Task: What is it? Finish silently"));
}

TEST_F(TitleTask, DemoComparesTheCard) {
  start();
  auto reply = road({"--demo"});
  EXPECT_FALSE(reply.blocked);
  // The factors are random, so only the length is pinned: 132 to 1121 has three or four digits. A
  // wrong product would already have thrown inside road.
  EXPECT_TRUE(std::regex_match(reply.answer, std::regex("[0-9]{3,4}")));
}

TEST_F(TitleTask, DemoMismatch) {
  start(script([](auto& s) { s.wrongProduct = true; }));
  auto f = failure({"--demo"});
  EXPECT_EQ(f.code(), 3);
  // The expected number changes from run to run, so only the text on either side of it is
  // compared.
  EXPECT_TRUE(f.message().starts_with("The demo expected ")) << f.message();
  EXPECT_TRUE(f.message().ends_with(". Check the displayed calculation.")) << f.message();
}

TEST_F(TitleTask, BlockedDemoSkipsTheComparison) {
  start(script([](auto& s) { s.refusal = "Cannot see it"; }));
  // The reason is not a number, so comparing it with the product would have failed the run.
  EXPECT_EQ(road({"--demo"}), (TitleReply{"Cannot see it", true, false}));
}

TEST_F(TitleTask, UnmarkedFinishedTitleFailsAfterOneSecond) {
  // The placeholder left in the answer makes parse refuse a title that does carry the right
  // marker.
  start(script([](auto& s) { s.answer = "391 extra <answer>"; }));
  const double began = base::now();
  auto f = failure({"Q"});
  EXPECT_EQ(f.kind(), "title_unconfirmed");
  EXPECT_EQ(f.message(), "Task finished without a complete marked title. Inspect the outcome before retrying.");
  EXPECT_GT(base::now() - began, 1.0);
  // The clock starts before the session is prepared, so the upper bound leaves room for setup and
  // polling beyond the one-second grace.
  EXPECT_LT(base::now() - began, 2.5);
}

TEST_F(TitleTask, Timeout) {
  start(script([](auto& s) { s.answerDelay = -1; }));
  // No title arrives, so the run ends at the deadline and not through the grace for unreadable
  // titles.
  auto f = failure({"--timeout", "3", "Q"});
  EXPECT_EQ(f.kind(), "timeout");
  EXPECT_EQ(f.code(), 2);
}

TEST_F(TitleTask, AgentQuits) {
  start(script([](auto& s) { s.quitOnTask = true; }));
  auto f = failure({"Q"});
  EXPECT_EQ(f.code(), 69);
  EXPECT_EQ(f.message(), "Valtric exited. Inspect the task before retrying.");
}

TEST_F(TitleTask, HandsTheFocusBack) {
  start(script([](auto& s) { s.answer = "1"; }));
  auto other = standIn->model().launch<tools::desktop::AgentApp>(std::string("com.example.editor"), 0.0);
  standIn->model().advance();
  // The editor must be in front before road starts, because titleTask notes the front application
  // at its beginning.
  other->activate();
  road({"Q"});
  EXPECT_TRUE(other->active()) << "the app in front before the task is in front again";
}

}  // namespace
}  // namespace valtric::cli

namespace valtric::cli {
namespace {

class TitleCleanUp : public testing::StandInFixture {};

TEST_F(TitleCleanUp, HidesOnlyTheComposerItOpened) {
  for (bool keepOpen : {false, true}) {
    start(script([](auto& s) { s.answer = "1"; }));
    // With the launcher hidden, the session has to ask for the composer itself, which is the
    // condition for hiding it again.
    standIn->agent()->hideLauncher();
    std::vector<std::string> args{"Q"};
    if (keepOpen) args.insert(args.begin(), "--keep-open");
    const Options o(args, OptionSources{std::nullopt, {}});
    TitleStore store(tasksFolder());
    Session session(agentApp());
    session.check();
    titleTask(TitleRequest(o.format), o, session, store);
    EXPECT_TRUE(session.requested());
    EXPECT_EQ(standIn->agent()->launcherShown(), keepOpen) << "keep-open " << keepOpen;
    host.reset();
    standIn.reset();
  }
}

TEST_F(TitleCleanUp, LeavesAComposerThatWasOpen) {
  // The launcher is not hidden here, so the composer was open before the run and must stay open
  // after it.
  start(script([](auto& s) { s.answer = "1"; }));
  const Options o({"Q"}, OptionSources{std::nullopt, {}});
  TitleStore store(tasksFolder());
  Session session(agentApp());
  session.check();
  titleTask(TitleRequest(o.format), o, session, store);
  EXPECT_TRUE(standIn->agent()->launcherShown());
}

TEST_F(TitleCleanUp, CancelsTheDraftWhenTheStoreChangesBeforeSending) {
  start();
  const Options o({"Q"}, OptionSources{std::nullopt, {}});
  TitleStore store(tasksFolder());
  // Removed after the store has opened, since opening needs this file as well and would fail with
  // "title_store". The verify in titleTask now misses it and throws before the submit.
  std::filesystem::remove(standIn->store()->database().string() + "-wal");
  Session session(agentApp());
  session.check();
  try {
    titleTask(TitleRequest(o.format), o, session, store);
    FAIL();
  } catch (const base::Failure& f) {
    EXPECT_EQ(f.kind(), "title_unconfirmed");
  }
  EXPECT_FALSE(session.sent());
  // Nothing was sent, so the clean-up in titleTask took its unsent branch and removed the typed
  // prompt.
  EXPECT_EQ(standIn->agent()->draft(), "") << "the program's own draft is removed";
  EXPECT_TRUE(standIn->agent()->submissions.empty());
}

}  // namespace
}  // namespace valtric::cli
