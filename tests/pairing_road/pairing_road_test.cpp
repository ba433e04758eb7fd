// Pairing as a person meets it, with the built programs on a network of the test's own that has
// an avahi-daemon: the simulated phone (valtric-phone --pair) finds the Mac's pairing listener by
// itself, and the person reads the code from the companion's pairing window (seen and answered
// through its test hook, VALTRIC_WINDOW_PROBE) or from "iphone setup" in a terminal; then the
// phone is seen in the viewer and everything stops.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "phone/service/phone_io.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tests/support/dnssd/avahi_namespace.hpp"

namespace valtric {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr const char* kPhoneAddress = "192.0.2.2";

std::filesystem::path built(const std::string& relative) {
  return std::filesystem::path(VALTRIC_BINARY_DIR) / relative;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until `done` holds, asking every few milliseconds, at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 6s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The six-digit code on a line of its own in `text`.
std::optional<std::string> codeIn(const std::string& text) {
  std::smatch found;
  static const std::regex code("(^|\n)([0-9]{6})\n");
  if (!std::regex_search(text, found, code)) return std::nullopt;
  return found[2].str();
}

class PairingByHand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& ns = testing::AvahiNamespace::shared();
    if (!ns.available()) GTEST_SKIP() << ns.reason();
    helper = std::to_string(ns.helperPid());
    char pattern[] = "/tmp/valtric-pairing-road-XXXXXX";
    home = ::mkdtemp(pattern);
    for (const char* sub : {"runtime", "windows", "viewer", "phone"}) {
      std::filesystem::create_directories(home / sub);
      ::chmod((home / sub).c_str(), 0700);
    }
    // The phone's own address on the Mac's network (once for the namespace).
    inside("/usr/sbin/ip", {"addr", "replace", std::string(kPhoneAddress) + "/32", "dev", "d1"})->wait();
  }
  void TearDown() override {
    if (code >= 0) ::close(code);
    if (home.empty()) return;
    phone::service::PhoneIO::callAt(folder() / "control.sock", "stop");
    std::filesystem::remove_all(home);
  }

  std::filesystem::path folder() const { return home / ".local/share/Valtric Phone"; }

  // A program on the namespace's network, with the user's home of this test and no session bus,
  // Secret Service or Tailscale to find; `display` gives it Qt's offscreen platform.
  std::unique_ptr<ChildProcess> inside(const std::filesystem::path& program, std::vector<std::string> args,
                                       bool display = false) {
    std::vector<std::string> words{"--target", helper, "--net", "--mount", "--", program.string()};
    words.insert(words.end(), args.begin(), args.end());
    ChildProcess::Environment environment{
        {"HOME", home.string()},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", display ? std::optional<std::string>("offscreen") : std::nullopt},
        {"VALTRIC_TAILSCALE", "/bin/false"},
        {"VALTRIC_WINDOW_PROBE", (home / "windows").string()},
        {"VALTRIC_VIEWER_PROBE", (home / "viewer").string()}};
    return std::make_unique<ChildProcess>("/usr/bin/nsenter", words, environment);
  }

  // The simulated phone pairing with the one Mac it finds, its code read from a pipe the test
  // writes once the Mac shows the code.
  std::unique_ptr<ChildProcess> phonePairing(const std::string& port = "49152") {
    const auto pipe = home / "code";
    ::mkfifo(pipe.c_str(), 0600);
    // Opened for reading and writing, so that opening waits for no reader.
    code = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    return inside("/bin/sh", {"-c", "exec \"$0\" \"$@\" < '" + pipe.string() + "'",
                              built("tools/phone/valtric-phone").string(), "--folder", (home / "phone").string(),
                              "--name", "Road iPhone", "--listen", kPhoneAddress, "--port", port, "--pair"});
  }
  void type(const std::string& digits) {
    const std::string line = digits + "\n";
    ASSERT_EQ(::write(code, line.data(), line.size()), ssize_t(line.size()));
  }

  // What the modal window in front shows, through its hook: title first, then its labels.
  std::string windowText() { return readFile(home / "windows" / "window.txt"); }
  bool windowShows(const std::string& text, std::chrono::milliseconds limit = 6s) {
    return eventually([&] { return windowText().find(text) != std::string::npos; }, limit);
  }
  void press(const std::string& button) {
    std::ofstream(home / "windows" / "press.part") << button << "\n";
    std::filesystem::rename(home / "windows" / "press.part", home / "windows" / "press");
  }

  // A copy under build/screenshots/ for a person to look at.
  static void keep(const std::filesystem::path& file, const std::string& name) {
    const auto shots = std::filesystem::path(VALTRIC_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(shots);
    std::filesystem::copy_file(file, shots / (name + ".png"), std::filesystem::copy_options::overwrite_existing);
  }

  std::optional<nlohmann::json> status() {
    std::optional<nlohmann::json> reply;
    eventually([&] {
      return (reply = phone::service::PhoneIO::callAt(folder() / "control.sock", "status")) &&
             (*reply)["control"] == "connected";
    });
    return reply;
  }

  // Once the service has connected: "iphone stop", then the phone ends. Gives the stop's program
  // back, none when the service gave no status.
  std::unique_ptr<ChildProcess> endConnected(ChildProcess& phone) {
    const auto reply = status();
    if (!reply) {
      ADD_FAILURE() << "the service gave no status";
      return nullptr;
    }
    EXPECT_EQ((*reply)["control"], "connected");
    auto stop = inside(built("app/valtric-mac-cli"), {"iphone", "stop"});
    EXPECT_EQ(stop->wait(6s), std::optional<int>(0)) << stop->err();
    phone.signal(SIGTERM);
    EXPECT_EQ(phone.wait(6s), std::optional<int>(0)) << phone.err();
    return stop;
  }

  std::string helper;
  std::filesystem::path home;
  int code = -1;
};

// The companion app on its first start: the welcome window, Pair iPhone, the pairing window with
// the code the phone is given; then the paired phone in the viewer, and "iphone stop".
TEST_F(PairingByHand, ThroughTheCompanionsPairingWindow) {
  auto companion = inside(built("app/valtric-mac-cli"), {}, true);
  ASSERT_TRUE(windowShows("Meet Varora Orrin")) << companion->err() << windowText();
  keep(home / "windows" / "window.png", "pairing_road_welcome");
  press("Pair iPhone");
  ASSERT_TRUE(windowShows("Varora Orrin \u00b7 Pair iPhone\n")) << windowText();

  auto phone = phonePairing();
  std::optional<std::string> shown;
  ASSERT_TRUE(eventually([&] { return (shown = codeIn(windowText())).has_value(); })) << windowText() << phone->err();
  EXPECT_NE(windowText().find("Enter this code on your iPhone."), std::string::npos);
  keep(home / "windows" / "window.png", "pairing_road_window_code");
  type(*shown);
  ASSERT_TRUE(phone->waitForOut("RemotePairing port 49152\n", 8s)) << phone->out() << phone->err();
  EXPECT_NE(phone->out().find("Pairing with Varora Orrin at 192.0.2.1:"), std::string::npos) << phone->out();

  const auto reply = status();
  ASSERT_TRUE(reply) << readFile(folder() / "live.log");
  EXPECT_EQ((*reply)["control"], "connected");
  auto view = inside(built("app/valtric-mac-cli"), {"iphone", "view"});
  EXPECT_EQ(view->wait(6s), std::optional<int>(0)) << view->err();
  EXPECT_EQ(view->out(), "Opening iPhone\u2026\n");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home / "viewer" / "viewer.png"); }))
      << readFile(folder() / "live.log");
  EXPECT_FALSE(QImage(QString::fromStdString((home / "viewer" / "viewer.png").string())).isNull());
  keep(home / "viewer" / "viewer.png", "pairing_road_viewer");

  auto stop = inside(built("app/valtric-mac-cli"), {"iphone", "stop"});
  EXPECT_EQ(stop->wait(6s), std::optional<int>(0)) << stop->err();
  EXPECT_EQ(companion->wait(6s), std::optional<int>(0)) << companion->err();
  phone->signal(SIGTERM);
  EXPECT_EQ(phone->wait(6s), std::optional<int>(0)) << phone->err();
}

// "iphone setup" on a terminal without a display: the terminal panel shows the code, the phone is
// given it, and the set-up verifies, saves and starts the service; "iphone stop" ends it.
TEST_F(PairingByHand, ThroughIphoneSetupInATerminal) {
  auto setup = inside(built("app/valtric-mac-cli"), {"iphone", "setup"});
  ASSERT_TRUE(setup->waitForErr("Waiting for iPhone\u2026\n", 6s)) << setup->err();
  auto phone = phonePairing();
  std::optional<std::string> shown;
  ASSERT_TRUE(eventually([&] {
    setup->waitForErr("\x01", 20ms);  // reads what came meanwhile
    return (shown = codeIn(setup->err())).has_value();
  })) << setup->err();
  type(*shown);
  EXPECT_EQ(setup->wait(8s), std::optional<int>(0)) << setup->err();
  EXPECT_TRUE(setup->out().starts_with("Paired and verified over Wi-Fi.\nVarora Orrin \u00b7 ")) << setup->out();
  EXPECT_NE(setup->err().find("Verifying your iPhone\u2026"), std::string::npos) << setup->err();
  EXPECT_EQ(setup->err().find("[pelorus]"), std::string::npos) << "no library diagnostics: " << setup->err();

  const auto stop = endConnected(*phone);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->out(), "Valtric Remote is off.\n");
}

// "iphone setup" on a desktop: the set-up runs in the companion program and its window shows the
// code; the phone is given it, and the set-up verifies, saves and starts the service as in a
// terminal.
TEST_F(PairingByHand, ThroughIphoneSetupOnADesktop) {
  auto setup = inside(built("app/valtric-mac-cli"), {"iphone", "setup"}, true);
  ASSERT_TRUE(windowShows("Waiting for iPhone\u2026\n")) << setup->err() << windowText();
  auto phone = phonePairing();
  std::optional<std::string> shown;
  ASSERT_TRUE(eventually([&] { return (shown = codeIn(windowText())).has_value(); })) << windowText() << phone->err();
  type(*shown);
  EXPECT_EQ(setup->wait(8s), std::optional<int>(0)) << setup->err();
  EXPECT_TRUE(setup->out().starts_with("Paired and verified over Wi-Fi.\nVarora Orrin \u00b7 ")) << setup->out();
  EXPECT_EQ(setup->err().find(*shown), std::string::npos) << "the code is in the window only: " << setup->err();
  endConnected(*phone);
}

// Cancel in the set-up's window ends "iphone setup" as cancelled, with nothing saved.
TEST_F(PairingByHand, CancelInTheWindowEndsTheSetUp) {
  auto setup = inside(built("app/valtric-mac-cli"), {"iphone", "setup"}, true);
  ASSERT_TRUE(windowShows("Waiting for iPhone\u2026\n")) << setup->err() << windowText();
  press("Cancel");
  EXPECT_EQ(setup->wait(6s), std::optional<int>(130)) << setup->err();
  EXPECT_TRUE(setup->err().ends_with("valtric-mac-cli: Pairing cancelled.\n")) << setup->err();
  EXPECT_EQ(setup->out(), "");
  EXPECT_FALSE(std::filesystem::exists(folder() / "secrets.json")) << "nothing is saved";
}

// A code typed wrong on the phone ends the set-up with one line that says so, and no diagnostics
// of the device library.
TEST_F(PairingByHand, AWrongCodeIsOneLineThatSaysSo) {
  auto setup = inside(built("app/valtric-mac-cli"), {"iphone", "setup"});
  ASSERT_TRUE(setup->waitForErr("Waiting for iPhone\u2026\n", 6s)) << setup->err();
  auto phone = phonePairing();
  std::optional<std::string> shown;
  ASSERT_TRUE(eventually([&] {
    setup->waitForErr("\x01", 20ms);
    return (shown = codeIn(setup->err())).has_value();
  })) << setup->err();
  type(*shown == "000000" ? "000001" : "000000");
  EXPECT_EQ(setup->wait(8s), std::optional<int>(77)) << setup->err();
  EXPECT_TRUE(
      setup->err().ends_with("Enter this code on your iPhone.\n"
                             "valtric-mac-cli: The code entered on the iPhone wasn\u2019t the one shown. Try "
                             "pairing again.\n"))
      << setup->err();
  EXPECT_EQ(setup->err().find("PIN"), std::string::npos) << setup->err();
  EXPECT_FALSE(std::filesystem::exists(folder() / "secrets.json")) << "nothing is saved";
  EXPECT_EQ(phone->wait(6s), std::optional<int>(1)) << phone->err();
}

// A phone whose RemotePairing port is not the one the set-up looks at: the failure names the port.
TEST_F(PairingByHand, APortWhereNothingAnswersIsNamed) {
  auto setup = inside(built("app/valtric-mac-cli"), {"iphone", "setup"});
  ASSERT_TRUE(setup->waitForErr("Waiting for iPhone\u2026\n", 6s)) << setup->err();
  auto phone = phonePairing("49153");
  std::optional<std::string> shown;
  ASSERT_TRUE(eventually([&] {
    setup->waitForErr("\x01", 20ms);
    return (shown = codeIn(setup->err())).has_value();
  })) << setup->err();
  type(*shown);
  EXPECT_EQ(setup->wait(8s), std::optional<int>(69)) << setup->err();
  EXPECT_TRUE(
      setup->err().ends_with("valtric-mac-cli: Nothing answers on port 49152 of 192.0.2.2. Check the "
                             "iPhone\u2019s RemotePairing port and try again.\n"))
      << setup->err();
  phone->signal(SIGTERM);
  EXPECT_EQ(phone->wait(6s), std::optional<int>(0)) << phone->err();
}

}  // namespace
}  // namespace valtric
