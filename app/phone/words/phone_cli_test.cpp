#include "phone/words/phone_cli.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/utf8.hpp"
#include "phone/service/phone_io.hpp"
#include "platform/secrets/secret_store.hpp"
#include "tests/support/cli/captured_output.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tests/support/phone/python_tool.hpp"

namespace valtric::phone::words {
namespace {

using valtric::testing::builtBinary;
using valtric::testing::ChildProcess;
using namespace std::chrono_literals;

TEST(PhoneCLIHelp, IsTheGoldenTextWithItsDescriptionsInOneColumn) {
  std::istringstream lines{std::string(PhoneCLI::help)};
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  const std::vector<std::pair<std::string, std::string>> words = {
      {"setup [--port 49152]", "Pair on the same Wi-Fi"},
      {"setup --tailscale [--peer IP]", "Pair with optional Travel support"},
      {"start", "Keep the paired phone ready"},
      {"status", "Check the authenticated session"},
      {"cancel", "End the current session"},
      {"stop", "Stop listening and disconnect"},
      {"view", "Open the live iPhone controls"},
      {"run \"task\"", "Ask Valtric to use your iPhone"},
      {"shortcut", "Make a Tailscale dictation shortcut"}};
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[0], "valtric-mac-cli iphone \u00b7 iOS 27 and Developer Mode");
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& [word, description] = words[i];
    // The descriptions begin at the 40th character; on the run line, after 28 blanks, at the 41st.
    const std::size_t column = word.starts_with("run") ? 40 : 39;
    EXPECT_EQ(got[i + 1], "  " + word + std::string(column - 2 - word.size(), ' ') + description);
  }
  EXPECT_EQ(got[8].substr(12, 28), std::string(28, ' '));
  EXPECT_EQ(got[10], "");
  EXPECT_EQ(got[11], "The Mac must stay awake and unlocked. Connect on Wi-Fi before leaving.");
}

// The reply printing rules, as text, for a table of replies.
TEST(PhoneCLIPrint, TextRulesPickTheFirstThatApplies) {
  struct Case {
    nlohmann::json reply;
    std::string word, out, err;
    int exit;
  };
  for (const auto& c : std::vector<Case>{
           {{{"ok", true}, {"answer", "Done."}}, "run", "Done.\n", "", -1},
           {{{"ok", false}, {"error", "It broke."}, {"kind", "x"}}, "run", "", "It broke.\n", 1},
           {{{"ok", false}, {"kind", "busy"}},
            "view",
            "",
            "Finishing the previous session. Try again in a moment.\n",
            1},
           {{{"ok", false}, {"kind", "waiting_for_wifi"}},
            "run",
            "",
            "Unlock your iPhone, rejoin the same Wi-Fi and allow Local Network access.\n",
            1},
           {{{"ok", false}, {"kind", "no_display"}},
            "view",
            "",
            "No display for the iPhone viewer. Start the phone service in the Mac\u2019s desktop session.\n",
            1},
           {{{"ok", false}, {"kind", "launch failed"}, {"submitted", false}},
            "run",
            "",
            "Couldn\u2019t start the Valtric task. Run valtric-mac-cli --check.\n",
            1},
           {{{"ok", false}, {"kind", "unconfirmed"}, {"submitted", true}},
            "run",
            "",
            "Submission unconfirmed. Inspect Valtric before retrying.\n",
            1},
           {{{"ok", false}, {"kind", "no picture"}, {"submitted", false}},
            "run",
            "",
            "Viewer disconnected. Unlock your iPhone and check the connection.\n",
            1},
           {{{"ok", false}}, "status", "", "Not ready\n", 1},
           {{{"ok", true}, {"opening", true}}, "view", "Opening iPhone\u2026\n", "", -1},
           {{{"ok", true}, {"running", false}}, "stop", "Valtric Remote is off.\n", "", -1},
           {{{"ok", true}, {"running", true}}, "status", "Varora Orrin \u00b7 starting \u00b7 Wi-Fi\n", "", -1},
           {{{"ok", true}, {"running", true}, {"control", "connected"}, {"transport", "none"}},
            "status",
            "Varora Orrin \u00b7 connected \u00b7 Wi-Fi\n",
            "",
            -1},
           {{{"ok", true},
             {"running", true},
             {"control", "connected"},
             {"transport", "tailscale"},
             {"listening", true}},
            "status",
            "Varora Orrin \u00b7 connected \u00b7 Tailscale \u00b7 dictation shortcut ready\n",
            "",
            -1},
       }) {
    int exited = -1;
    auto saved = PhoneCLI::exitProcess();
    PhoneCLI::exitProcess() = [&](int status) { exited = status; };
    valtric::testing::CapturedOutput captured;
    PhoneCLI::print(c.reply, c.word);
    captured.stop();
    PhoneCLI::exitProcess() = saved;
    EXPECT_EQ(captured.out(), c.out) << c.reply.dump();
    EXPECT_EQ(captured.err(), c.err) << c.reply.dump();
    EXPECT_EQ(exited, c.exit) << c.reply.dump();
  }
}

// The built program with a home folder of its own and no Secret Service to find.
class PhoneWords : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/valtric-iphone-XXXXXX";
    home = ::mkdtemp(pattern);
    std::filesystem::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700);
  }
  void TearDown() override {
    service::PhoneIO::callAt(folder() / "control.sock", "stop");
    std::filesystem::remove_all(home);
  }
  std::filesystem::path folder() const { return home / ".local/share/Valtric Phone"; }
  ChildProcess::Environment environment() const {
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", std::nullopt},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"VALTRIC_TAILSCALE", "/bin/false"}};
  }
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& words, std::optional<std::string> input = {}) {
    std::vector<std::string> args{"iphone"};
    args.insert(args.end(), words.begin(), words.end());
    return std::make_unique<ChildProcess>(builtBinary(), args, environment(), input);
  }
  struct Run {
    int status;
    std::string out, err;
  };
  Run run(const std::vector<std::string>& words, std::optional<std::string> input = {}) {
    auto child = start(words, input);
    auto status = child->wait(8s);
    return {status.value_or(-1), child->out(), child->err()};
  }
  void pairWifiRecord() {
    std::filesystem::create_directories(folder());
    record::PhoneConfig record;
    record.host = record.phone = "nearby";
    record.peerID = "PEER";
    record.macID = "MAC";
    record.name = "Test iPhone";
    record.key = std::string(64, 'b');
    record.port = 49152;
    record.pairing = {'x'};
    record.save(*platform::secrets::fileSecretStore(folder()));
  }
  std::filesystem::path home;
};

TEST_F(PhoneWords, WordsWithoutAServiceAnswerAsTheyShould) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::optional<std::string> out, err;  // none: not looked at
  };
  for (const auto& c : {
           Case{{}, 0, std::string(PhoneCLI::help) + "\n", ""},
           Case{{"-h", "ignored"}, 0, std::string(PhoneCLI::help) + "\n", ""},
           Case{{"status"}, 0, "Valtric Remote is off.\n", ""},
           Case{{"stop"}, 0, "Valtric Remote is off.\n", ""},
           Case{{"--json"}, 0, "", ""},
           Case{{"status", "--help"}, 64, "", "valtric-mac-cli: Use iphone --help.\n"},
           Case{{"--json", "setup"}, 64, std::nullopt, ""},
           Case{{"dance"}, 64, "", "valtric-mac-cli: Use iphone --help.\n"},
           Case{{"run"}, 64, "", "valtric-mac-cli: Pass a quoted iPhone task or - for stdin.\n"},
           Case{{"run", "a", "b"}, 64, "", "valtric-mac-cli: Pass a quoted iPhone task or - for stdin.\n"},
           Case{{"view"}, 69, "", "valtric-mac-cli: No reply. Check iphone status and the phone before retrying.\n"},
           Case{{"serve"}, 69, "", "valtric-mac-cli: Run iphone setup to pair.\n"},
           Case{{"shortcut", "extra"}, 69, "", "valtric-mac-cli: Run iphone setup to pair.\n"},
       }) {
    auto got = run(c.words);
    std::string name;
    for (const auto& w : c.words) name += w + " ";
    EXPECT_EQ(got.status, c.status) << name;
    if (c.out) {
      EXPECT_EQ(got.out, *c.out) << name;
    }
    if (c.err) {
      EXPECT_EQ(got.err, *c.err) << name;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  struct stat st {};
  ::stat(folder().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PhoneWords, JsonRepliesAreReadByPythonsJson) {
  auto status = run({"status", "--json"});
  EXPECT_EQ(status.status, 0);
  auto parsed = testing::python(
      "import json, sys\n"
      "reply = json.loads(sys.argv[1])\n"
      "print(list(reply.keys()), reply['ok'], reply['running'], reply['submitted'], reply['version'])\n",
      {status.out});
  EXPECT_EQ(parsed.out, "['ok', 'ready', 'running', 'submitted', 'version'] True False False 1.1.0\n");
  auto unanswered = run({"run", "--json", "open maps"});
  EXPECT_EQ(unanswered.status, 69);
  auto envelope = testing::python(
      "import json, sys\n"
      "e = json.loads(sys.argv[1])\n"
      "print(e['ok'], e['code'], e['kind'], e['retryable'])\n",
      {unanswered.out});
  EXPECT_EQ(envelope.out, "False 69 unconfirmed False\n");
}

TEST_F(PhoneWords, StartWithoutPairingFailsAndTheChildsReasonIsInTheEventsLog) {
  auto got = run({"start"});
  EXPECT_EQ(got.status, 69);
  EXPECT_EQ(got.err, "valtric-mac-cli: Could not start. Run iphone serve for the diagnostic.\n");
  std::ifstream log(folder() / "events.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Run iphone setup to pair."), std::string::npos);
}

TEST_F(PhoneWords, ARealServiceAnswersOurClientAndPythonAndStopsOnRequest) {
  pairWifiRecord();
  auto serve = start({"serve"});
  const auto socket = folder() / "control.sock";
  std::optional<nlohmann::json> reply;
  for (int i = 0; i < 200 && !(reply = service::PhoneIO::callAt(socket, "status")); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(reply) << serve->err();
  EXPECT_EQ((*reply)["running"], true);
  EXPECT_EQ((*reply)["control"], "waiting_for_wifi");
  EXPECT_EQ((*reply)["pid"], serve->pid());

  auto python = testing::python(
      "import json, socket, sys\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "s.sendall(json.dumps({'command': 'status', 'task': ''}).encode() + b'\\n')\n"
      "data = b''\n"
      "while True:\n"
      "    chunk = s.recv(4096)\n"
      "    if not chunk: break\n"
      "    data += chunk\n"
      "r = json.loads(data)\n"
      "print(r['ok'], r['running'], r['transport'], sorted(r) == sorted(['ok','running','ready','control','transport',"
      "'nearby_status','travel_enabled','travel_ready','listening','busy','connections','pid','frames','inputs']))\n",
      {socket.string()});
  EXPECT_EQ(python.out, "True True none True\n");

  auto text = run({"status"});
  EXPECT_EQ(text.out, "Varora Orrin \u00b7 waiting_for_wifi \u00b7 Wi-Fi\n");
  auto second = run({"serve"});
  EXPECT_EQ(second.status, 75);
  EXPECT_EQ(second.err, "valtric-mac-cli: Already running.\n");
  EXPECT_TRUE(service::PhoneIO::callAt(socket, "status"));  // the first socket is intact

  auto started = run({"start"});
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.out, "Varora Orrin \u00b7 waiting_for_wifi \u00b7 Wi-Fi\n");

  auto refused = run({"run", "-"}, std::string(""));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Pass an iPhone task of 1 to 1000 characters.\n");

  auto unshown = run({"view"});
  EXPECT_EQ(unshown.status, 1) << "no display here: nothing opens";
  EXPECT_EQ(unshown.out, "");
  EXPECT_EQ(unshown.err,
            "No display for the iPhone viewer. Start the phone service in the Mac\u2019s desktop session.\n");

  auto stopped = run({"stop"});
  EXPECT_EQ(stopped.out, "Valtric Remote is off.\n");
  EXPECT_EQ(serve->wait(6s), std::optional<int>(0));
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_EQ(serve->err().find(std::string(64, 'b')), std::string::npos);  // the key is never logged
}

}  // namespace
}  // namespace valtric::phone::words
