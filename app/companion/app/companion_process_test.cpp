/*
 * Runs the built program as child processes in a temporary home folder and judges them from
 * outside, by exit code, printed output, log file and replies on the service's control socket. A
 * test saves a pairing where one is needed, launches a child and then polls the socket, whose
 * first reply is the sign that the service is up. Later children share the same home, so they meet
 * the service that the first one started. At the end the service is told to stop before its folder
 * is deleted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "companion/app/companion_launch.hpp"
#include "phone/record/phone_config.hpp"
#include "phone/service/phone_io.hpp"
#include "platform/secrets/file_secret_store.hpp"
#include "tests/support/cli/child_process.hpp"

namespace valtric::companion::app {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// The built program in companion mode, with a home folder of its own, Qt's offscreen platform and
// no Secret Service to find.
class CompanionProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's, so this must be a writable array and not a
    // pointer to a literal. Each test gets a fresh home this way.
    char pattern[] = "/tmp/valtric-companion-XXXXXX";
    home = ::mkdtemp(pattern);
    // The XDG rules ask for a runtime folder that only its owner can enter; the mode is set
    // explicitly because the umask decides what creation alone gives.
    std::filesystem::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700);
  }
  void TearDown() override {
    // The stop has to go out first, as the socket lies inside the folder that the next step
    // deletes. The reply is ignored, because a test may have left no service to answer.
    phone::service::PhoneIO::callAt(folder() / "control.sock", "stop");
    std::filesystem::remove_all(home);
  }
  // This must agree with the environment of the children: with no XDG_DATA_HOME, the data folder
  // falls back to .local/share under HOME.
  std::filesystem::path folder() const { return home / ".local/share/Valtric Phone"; }
  // A null platform gives QT_QPA_PLATFORM no value. Both display variables have none either, so
  // such a child finds no display whatever the machine running the tests has.
  std::unique_ptr<ChildProcess> launch(std::vector<std::string> args = {}, const char* platform = "offscreen") {
    ChildProcess::Environment environment{
        {"HOME", home.string()},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"QT_QPA_PLATFORM", platform ? std::optional<std::string>(platform) : std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"VALTRIC_TAILSCALE", "/bin/false"}};
    return std::make_unique<ChildProcess>(testing::builtBinary(), args, environment);
  }
  // Call this before launching a child that is to find a pairing. The record goes through the file
  // store in the test's own folder, which is where the child looks with this HOME.
  void pairWifiRecord() {
    std::filesystem::create_directories(folder());
    phone::record::PhoneConfig record;
    record.host = record.phone = "nearby";
    record.peerID = "PEER";
    record.macID = "MAC";
    record.name = "Test iPhone";
    record.key = std::string(64, 'c');
    record.port = 49152;
    record.pairing = {'x'};
    record.save(*platform::secrets::fileSecretStore(folder()));
  }
  // Asks every 20 ms until the socket answers or the limit passes, and returns an empty optional
  // in the latter case. The call stands before the clock in the condition, so even a limit of zero
  // asks once.
  std::optional<nlohmann::json> status(std::chrono::milliseconds limit = 8s) {
    std::optional<nlohmann::json> reply;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!(reply = phone::service::PhoneIO::callAt(folder() / "control.sock", "status")) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    return reply;
  }
  // A log that does not exist yet reads as an empty string, which lets callers poll before the
  // child has created it.
  std::string liveLog() const {
    std::ifstream in(folder() / "live.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Searches the whole log on each round, so a line written before this call counts too. A test
  // that needs a new line must look for text that could not be there already.
  bool logShows(const std::string& text, std::chrono::milliseconds limit = 8s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (liveLog().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::filesystem::path home;
};

// The command line's "iphone status" and "iphone stop" words against the running companion.
TEST_F(CompanionProcess, IphoneStatusShowsBothSetsOfKeysAndIphoneStopEndsIt) {
  pairWifiRecord();
  auto companion = launch();
  ASSERT_TRUE(status()) << companion->err() << liveLog();
  EXPECT_TRUE(logShows("Companion launched")) << liveLog();
  struct stat st {};
  // The mask 0777 drops the file type bits from st_mode; 0600 then means that only the owner can
  // read or write the log.
  ASSERT_EQ(::stat((folder() / "live.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // This is a second, short-lived process: it finds the running companion through the socket in
  // the shared home, prints the reply and exits.
  auto asked = launch({"iphone", "status", "--json"});
  ASSERT_EQ(asked->wait(6s), std::optional<int>(0)) << asked->err();
  auto reply = nlohmann::json::parse(asked->out());
  EXPECT_EQ(reply["pid"], companion->pid()) << "the companion program took over the process";
  EXPECT_EQ(reply["control"], "waiting_for_wifi");
  EXPECT_EQ(reply["voice"], "idle");
  // The command line adds two of its own.
  EXPECT_EQ(reply.erase("version") + reply.erase("submitted"), 2u);
  // Erasing by key returns how many entries went, so the 2 above proves that both were present.
  // The 28 left are 14 + 14; a service with no companion answers with 14, as the serve test
  // expects.
  EXPECT_EQ(reply.size(), 28u) << "the service's and the companion's fourteen keys: " << reply.dump();

  // The clock starts before the stopping process is launched, so the 5 seconds cover its start,
  // the request and the companion's exit. This is tighter than the 6 second waits on their own.
  const auto stopAsked = std::chrono::steady_clock::now();
  auto stop = launch({"iphone", "stop"});
  EXPECT_EQ(stop->wait(6s), std::optional<int>(0));
  EXPECT_EQ(stop->out(), "Valtric Remote is off.\n");
  EXPECT_EQ(companion->wait(6s), std::optional<int>(0));
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, 5s);
  EXPECT_EQ(companion->err(), "") << "after the start the log goes to live.log";
}

TEST_F(CompanionProcess, ASecondLaunchMeetsTheRunningOne) {
  pairWifiRecord();
  auto first = launch();
  // The first process must be answering before the second starts, or the two would race and either
  // could become the running one.
  ASSERT_TRUE(status()) << liveLog();
  auto second = launch({"--companion"});
  // Both processes write to the same live.log, so the refusal of the second can be read here
  // without its window.
  EXPECT_TRUE(
      logShows("Varora Orrin couldn\u2019t start: A phone service is already running. End its session and "
               "stop it on Wi-Fi before opening Varora Orrin."))
      << liveLog();
  EXPECT_FALSE(second->wait(200ms)) << "its alert waits for the user";
  // Nobody can press the button of the offscreen alert, so the process is killed. The status call
  // after it shows that the first service still answers.
  second->signal(SIGKILL);
  const auto reply = status();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["pid"], first->pid()) << "the running one is untouched";
}

// "iphone serve" runs in the companion program, which has the viewer's windows; without a display
// it serves there all the same, headless.
TEST_F(CompanionProcess, ServeRunsInTheCompanionProgramWithOrWithoutADisplay) {
  pairWifiRecord();
  // Both rounds use the same home and socket, so the first service has to be gone before the
  // second round starts; the wait at the end of the loop ensures that.
  for (const char* platform : {"offscreen", static_cast<const char*>(nullptr)}) {
    auto serve = launch({"iphone", "serve"}, platform);
    const auto reply = status();
    ASSERT_TRUE(reply) << serve->err();
    EXPECT_EQ((*reply)["pid"], serve->pid());
    EXPECT_EQ(reply->size(), 14u) << "no companion under serve";
    // The link names the program that is really running. The child was started from the main
    // binary, so the companion's name under the same pid shows that the process was replaced and
    // no second one was spawned.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(serve->pid()) + "/exe").filename(),
              "valtric-companion");
    ASSERT_TRUE(phone::service::PhoneIO::callAt(folder() / "control.sock", "stop"));
    EXPECT_EQ(serve->wait(6s), std::optional<int>(0)) << serve->err();
  }
}

// On a terminal with no display: one line that says so and how to run headless, the unavailable
// code, and no window toolkit aborting the process.
TEST_F(CompanionProcess, WithoutADisplayItSaysSoInOneLine) {
  const auto companion = testing::builtBinary().parent_path() / "valtric-companion";
  // Three ways in must end alike: the main program with no words, the main program with the
  // companion flag, and the companion program itself.
  for (const auto& [program, args] : std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>{
           {testing::builtBinary(), {}}, {testing::builtBinary(), {"--companion"}}, {companion, {}}}) {
    // The child is built by hand because the fixture's launch always starts the main binary, while
    // one of the rows needs another program.
    ChildProcess child(program, args,
                       {{"HOME", home.string()},
                        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                        {"QT_QPA_PLATFORM", std::nullopt},
                        {"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(child.wait(6s), std::optional<int>(69)) << program << " " << child.err();
    EXPECT_EQ(child.err(),
              "valtric-mac-cli: Varora Orrin needs a display. To run the phone service without one, use "
              "valtric-mac-cli iphone serve.\n")
        << program;
    EXPECT_EQ(child.out(), "") << program;
  }
}

TEST_F(CompanionProcess, TheCompanionProgramHasItsOwnHelp) {
  ChildProcess child(testing::builtBinary().parent_path() / "valtric-companion", {"--help"});
  EXPECT_EQ(child.wait(6s), std::optional<int>(0));
  // Comparing with the header's constant keeps the test right when the wording changes; the added
  // line break is the program's own. The check after it pins the opening words.
  EXPECT_EQ(child.out(), std::string(help) + "\n");
  EXPECT_TRUE(child.out().starts_with("valtric-companion \u00b7 Varora Orrin")) << child.out();
}

}  // namespace
}  // namespace valtric::companion::app
