// The stand-in agent does each task from what it sees on the desktop at the time.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "desktop/model/document_app.hpp"
#include "desktop/server/desk_documents.hpp"
#include "desktop/server/stand_in.hpp"
#include "tests/support/cli/run_environment.hpp"

namespace tools::desktop {
namespace {

// Stands at the end of each title expected here, as the prompt asks.
constexpr const char* marker = "5EA1C0DE";
constexpr std::uint16_t returnKey = 36;

// The prompt as the program types it for a title reply, in the given form.
std::string prompt(const std::string& task, const std::string& form = "") {
  // The closing sentence must keep its wording, leading space and curly quotes: taskArrived looks
  // for it to choose a title reply, and answerByTitle cuts the marker out of it.
  std::string text = "Task: " + task;
  if (form == "lines")
    text +=
        " Encode the result as a compact JSON array of strings, one string per line in order. The caller adds "
        "the line breaks.";
  if (form == "json")
    text +=
        " Return the complete result as one compact JSON object or array. No Markdown, duplicate keys or "
        "commentary.";
  text += std::string(" Finish silently by setting this task's title to \u201cOK <answer> ") + marker +
          "\u201d or \u201cNO <reason> " + marker + "\u201d if blocked. No on-screen or typed reply.";
  return text;
}

// Runs a StandIn on a clock that moves only when the test or the model adds to `t`, so no test
// waits in real time. The test also plays the viewer: viewerFrame takes the files the agent leaves
// in the viewer folder and writes the ones it waits for. Answers are read back from the task
// store, as the title of the newest task.
class StandInAgent : public ::testing::Test {
 protected:
  StandInAgent() {
    // create_directory leaves the rights to the umask, so they are set to 0700 on their own
    // afterwards.
    std::filesystem::create_directory(viewer);
    ::chmod(viewer.c_str(), 0700);
    AgentScript script;
    script.tasksFolder = root / "Tasks";
    script.viewer = viewer;
    // Takes the place of Tesseract: the future is ready at once and holds what the test put in
    // screenShows. The shot's first line is kept to show which picture the agent was given.
    script.readScreen = [this](const std::filesystem::path& file) {
      std::ifstream in(file);
      std::getline(in, shotRead);
      std::promise<ScreenLines> read;
      read.set_value(screenShows);
      return read.get_future();
    };
    standIn = std::make_unique<StandIn>([this] { return t; }, [this](double s) { t += s; }, script);
  }

  // Types the prompt into the composer and returns the title the agent gives the task.
  std::string ask(const std::string& text, int steps = 20) {
    // Each step is 0.1 s, so the usual 20 make 2 s, well past the script's delay of 0.4 s. A task
    // not yet answered by then gives an empty title.
    auto agent = standIn->agent();
    agent->activate();
    agent->setDraft(text);
    standIn->model().postToProcess(agent->pid(), KeyEvent{returnKey, true, 0, {}});
    for (int step = 0; step < steps; ++step) {
      t += 0.1;
      standIn->model().advance();
      // The viewer's turn comes after the model's, so a file the agent leaves in a step is seen in
      // that same step and its result in the next.
      if (showsViewer) viewerFrame();
    }
    return lastTitle();
  }

  // What the viewer's hook does at each picture: it takes the action waiting, and writes its
  // elements when they were asked for.
  void viewerFrame() {
    if (std::ifstream act(viewer / "act"); act) {
      std::stringstream text;
      text << act.rdbuf();
      acts.push_back(nlohmann::json::parse(text.str()));
      // Removing the file tells the agent that its action was taken.
      std::filesystem::remove(viewer / "act");
      sendingFor = sendingFrames;
    }
    // An existing shot is left alone. The count of actions in a new one lets a test tell when it
    // was made.
    if (!std::filesystem::exists(viewer / "viewer.png"))
      std::ofstream(viewer / "viewer.png") << "after " << acts.size() << " actions";
    if (std::filesystem::exists(viewer / "elements.json")) return;
    auto shown = elements;
    // Counts down only when a list is written, not at each picture. Set to 40, the next 40 lists
    // carry the extra text.
    if (sendingFor > 0 && sendingFor--) shown.push_back({{"role", "text"}, {"name", "Sending\u2026"}});
    std::ofstream(viewer / "elements.json") << shown;
  }

  std::string lastTitle() {
    sqlite3* db = nullptr;
    // Opened read-only beside the store's own connection, so the test sees what was really saved.
    EXPECT_EQ(sqlite3_open_v2(standIn->store()->database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT json_extract(record, '$.title') FROM tasks ORDER BY id DESC LIMIT 1", -1, &statement,
                       nullptr);
    std::string title;
    // A running task has no title yet; its null, like an empty table, ends up as an empty string.
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
      title = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return title;
  }

  static std::string ok(const std::string& answer) { return "OK " + answer + " " + marker; }
  static std::string no(const std::string& reason) { return "NO " + reason + " " + marker; }

  double t = 0;
  valtric::testing::TemporaryFolder folder;
  std::filesystem::path root = std::filesystem::canonical(folder.path());
  std::filesystem::path viewer = root / "viewer";
  bool showsViewer = false;
  ScreenLines screenShows;  // what the agent reads off the viewer's shot
  std::string shotRead;     // the shot it read it off
  int sendingFrames = 0;    // pictures the viewer shows "Sending…" for after each action
  int sendingFor = 0;
  std::vector<nlohmann::json> acts;
  nlohmann::json elements = nlohmann::json::array({
      {{"role", "window"}, {"name", "Varora Orrin \u00b7 iPhone"}},
      {{"role", "button"}, {"name", "Home"}},
      {{"role", "button"}, {"name", "Spotlight"}},
      {{"role", "text"}, {"name", "Type on iPhone"}},
      {{"role", "field"}, {"name", "Select a phone field first"}},
      {{"role", "button"}, {"name", "Type"}},
      {{"role", "button"}, {"name", "Return"}},
  });
  // Declared last and so destroyed first, while the clock, the lists and the folder its callbacks
  // use still exist.
  std::unique_ptr<StandIn> standIn;
};

TEST_F(StandInAgent, ReadsTheWindowInFront) {
  const std::pair<std::string, std::string> cases[] = {
      {prompt("Which window is in front?"), ok("Trip Plan")},
      {prompt("Which window is in front?", "json"), ok(R"({"window":"Trip Plan","application":"Folio"})")},
      {prompt("List the visible headings in order", "lines"),
       ok(R"(["Trip Plan","Getting There","Stops","Packing List"])")},
      {prompt("List the visible headings in order"),
       ok(R"(LINES ["Trip Plan","Getting There","Stops","Packing List"])")},
      {prompt("Read the table into an array of objects", "json"),
       ok(R"([{"Day":1,"City":"Lisbon","Nights":3},{"Day":4,"City":"Porto","Nights":4},)"
          R"({"Day":8,"City":"Braga","Nights":2}])")},
      {prompt("What is six times seven?"), ok("42")},
      {prompt("What is 17 times 23?", "json"), ok(R"({"result":391})")},
      {prompt("Book me a flight to Lisbon"), no("I can read the windows in front and work out sums, not this task.")},
      {prompt("Book me a table for two"), no("I can read the windows in front and work out sums, not this task.")},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(ask(text), title) << text;
}

// Nothing is fixed beforehand: the same questions get other answers once another window is in
// front.
TEST_F(StandInAgent, AnswersChangeWithWhatIsInFront) {
  auto& model = standIn->model();
  auto ledger = model.apps(ledgerID).front();
  ledger->activate();
  EXPECT_EQ(ask(prompt("Which window is in front?")), ok("Budget"));
  EXPECT_EQ(ask(prompt("Read the table", "json")),
            ok(R"([{"Item":"Rail passes","Cost":210},{"Item":"Hotels","Cost":480},{"Item":"Food","Cost":150}])"));

  // A window the agent has never seen before, brought to the front.
  auto notes = model.launch<DocumentApp>(std::string("org.example.notes"), std::string("Jotter"));
  notes->open(Document{"Shopping", Point{0, 0}, Size{300, 300}, {Heading{"Fruit"}, Paragraph{"Apples"}}});
  notes->activate();
  EXPECT_EQ(ask(prompt("List the headings", "lines")), ok(R"(["Fruit"])"));
  EXPECT_EQ(ask(prompt("Read the table", "json")), no("The window Shopping has no table."));

  notes->quit();
  // With these apps gone too, the agent's own is passed over by frontWindow, and the question is
  // refused.
  ledger->quit();
  model.apps(folioID).front()->quit();
  EXPECT_EQ(ask(prompt("Which window is in front?")), no("No window is open."));
}

// The phone service's task, as the program words it.
std::string phoneTask(const std::string& task) {
  // The window named here is the first entry of `elements`; the two must agree for the agent to
  // find its viewer.
  return "Control ONLY the live iPhone in the frontmost Varora Orrin \u00b7 iPhone window. The large image "
         "on the right is interactive. Return the result or a short reason if blocked.\nUser's iPhone task: " +
         task;
}

std::string phonePrompt(const std::string& task) { return prompt(phoneTask(task)); }

TEST_F(StandInAgent, DoesAPhoneTaskWithTheViewersControlsOneActionAtATime) {
  showsViewer = true;
  EXPECT_EQ(ask(phonePrompt("open Notes and type hello")), ok("Opened Notes and typed hello."));
  // Each text takes two actions, filling the viewer's field and pressing Type. Return follows only
  // the app's name, to open it; "hello" is typed and left.
  EXPECT_EQ(acts, (std::vector<nlohmann::json>{
                      {{"press", "Spotlight"}},
                      {{"set", "Select a phone field first"}, {"text", "Notes"}},
                      {{"press", "Type"}},
                      {{"press", "Return"}},
                      {{"set", "Select a phone field first"}, {"text", "hello"}},
                      {{"press", "Type"}},
                  }));
  EXPECT_FALSE(standIn->agent()->taskRunning()) << "the task ends with its answer";
}

TEST_F(StandInAgent, ReadsWhatIsOnTheScreenOffAFreshShotOfTheViewer) {
  showsViewer = true;
  struct Case {
    const char* task;
    const char* form;
    ScreenLines shows;
    std::string title;
  };
  const Case cases[] = {
      {"go home and tell me what is on the screen", "", std::vector<std::string>{"Notes", "Calculator"},
       ok("Went to the home screen. The screen shows: Notes, Calculator.")},
      {"What is on the screen?", "lines", std::vector<std::string>{"Notes", "Buy milk"}, ok(R"(["Notes","Buy milk"])")},
      {"What is on the screen?", "", std::vector<std::string>{}, ok("The screen shows nothing I can read.")},
      {"What is on the screen?", "", std::nullopt, no("I cannot read the iPhone's screen here.")},
  };
  for (const auto& c : cases) {
    // viewerFrame does not replace a shot that is there, so this old one stays until the agent
    // removes it. An agent that read it as it is would leave "before the task" in shotRead.
    std::ofstream(viewer / "viewer.png") << "before the task";
    acts.clear();
    screenShows = c.shows;
    EXPECT_EQ(ask(prompt(phoneTask(c.task), c.form), 40), c.title) << c.task;
    // Going home takes one action, so its shot must say "after 1 actions"; a mere question must
    // have made none and read "after 0 actions".
    EXPECT_EQ(shotRead, "after " + std::to_string(acts.size()) + " actions") << c.task;
  }
}

TEST_F(StandInAgent, APhoneTaskIsAnsweredOnceThePhoneHasHadEveryInput) {
  showsViewer = true;
  sendingFrames = 40;
  // At most one list is written per step, so 30 steps cannot use up the 40 that show "Sending…",
  // and the task must still be open. The 30 steps below bring the total to 60, which leaves room
  // to finish.
  EXPECT_EQ(ask(phonePrompt("go home"), 30), "") << "still sending";
  EXPECT_TRUE(standIn->agent()->taskRunning());
  for (int step = 0; step < 30; ++step) {
    t += 0.1;
    standIn->model().advance();
    viewerFrame();
  }
  EXPECT_EQ(lastTitle(), ok("Went to the home screen."));
}

TEST_F(StandInAgent, APhoneTaskAnswersInTheReplyWindowWithWhatItDid) {
  showsViewer = true;
  auto app = standIn->addWindowApp();
  // The window is made by the test, since no program here answers the hot key. Its role and the
  // description "Result" are what answerInWindow searches for.
  auto id = app->create(WindowSpec{"Valtric Result", {408, 106}, {{"editor", "AXTextArea", "", "Result", "", {}}}});
  app->orderFront(id, false, "");
  // The prompt has no title sentence, so the reply goes to the window, and the title ask returns
  // is of no use here.
  ask(phoneTask("go home") + " When done, Press Control+Option+Command+J once to open the Valtric Result box.", 40);
  EXPECT_EQ(acts, (std::vector<nlohmann::json>{{{"press", "Home"}}}));
  EXPECT_EQ(app->text(id, "editor").value_or("<none>"), "Went to the home screen.");
}

TEST_F(StandInAgent, APhoneTaskItCannotDoIsRefused) {
  // No elements are ever written in this case; the 60 steps, 6 s, give the agent's wait for the
  // viewer time to run out.
  EXPECT_EQ(ask(phonePrompt("go home"), 60), no("I cannot see the iPhone viewer.")) << "no viewer shown";
  showsViewer = true;
  EXPECT_EQ(ask(phonePrompt("order a pizza")), no("I cannot do this on the iPhone: order a pizza."));
  elements[0]["name"] = "Some other window";
  EXPECT_EQ(ask(phonePrompt("go home")), no("The iPhone viewer is not in front."));
  // Each refusal came before any control was pressed, so the phone was left as it was.
  EXPECT_TRUE(acts.empty());
}

}  // namespace
}  // namespace tools::desktop
