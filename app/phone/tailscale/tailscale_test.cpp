/*
 * Checks two things: how selectHosts picks a phone from a Tailscale status, and how tailscale gets
 * that status by running a program. The choice tests build the status as JSON in memory and run no
 * process. The program tests write small shell scripts into a temporary folder and run them in
 * place of the real command. Both compare failures as one string of kind and code, such as
 * "phone_missing 69".
 */
#include "phone/tailscale/tailscale.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "base/failure.hpp"

namespace valtric::phone::tailscale {
namespace {

// The defaults describe a phone that qualifies, so a test spells out just what differs. Without a
// name the HostName key is absent, which is not the same as an empty name.
nlohmann::json node(const std::string& id, std::vector<std::string> ips, const std::string& os = "iOS",
                    std::uint64_t user = 7, std::optional<std::string> name = std::nullopt) {
  nlohmann::json n = {{"ID", id}, {"TailscaleIPs", ips}, {"OS", os}, {"UserID", user}};
  if (name) n["HostName"] = *name;
  return n;
}

nlohmann::json status(std::vector<nlohmann::json> peers) {
  // Self takes node's default user 7, so a peer belongs to the same user unless the test gives
  // another number.
  nlohmann::json s = {
      {"BackendState", "Running"}, {"Self", node("MAC", {"100.64.0.1"}, "linux")}, {"Peer", nlohmann::json::object()}};
  for (std::size_t i = 0; i < peers.size(); ++i) s["Peer"]["key" + std::to_string(i)] = peers[i];
  return s;
}

// Catches base::Failure alone; another exception leaves this function and fails the test. "none"
// means that nothing was thrown.
std::string kindOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const base::Failure& failure) {
    return failure.kind() + " " + std::to_string(failure.code());
  }
  return "none";
}

TEST(TailscaleChoice, TakesTheOneQualifyingIphone) {
  auto s = status({node("P1", {"fd7a::1", "100.100.1.2"}, "iOS", 7, "Ana's iPhone"), node("P2", {"100.128.0.1"}),
                   node("P3", {"100.064.0.3"}), node("P4", {"100.64.0.4"}, "android"),
                   node("P5", {"100.64.0.5"}, "iOS", 8), node("MAC", {"100.64.0.6"}), node("P7", {"100.64.0.1"})});
  EXPECT_EQ(selectHosts(s, std::nullopt, std::nullopt, {}), (TailHosts{"100.64.0.1", "MAC", "100.100.1.2", "P1"}));
  // A wanted ID that matches nobody does not stop the single candidate from being taken.
  EXPECT_EQ(selectHosts(s, std::nullopt, std::string("nobody"), {}).peerID, "P1");
}

TEST(TailscaleChoice, SortsByNameThenAddressAndAsksTheChooser) {
  // Expected order: "Zed" before "iPhone", because capitals sort first, then the 70 letters cut to
  // 56. The empty name becomes "iPhone", so A and B tie and the address decides.
  auto s = status({node("B", {"100.64.0.9"}, "iOS", 7, "iPhone"), node("A", {"100.64.0.3"}, "iOS", 7, ""),
                   node("C", {"100.64.0.2"}, "iOS", 7, "\x01 Zed\t"),
                   node("D", {"100.64.0.4"}, "iOS", 7, std::string(70, 'n'))});
  std::vector<TailPhone> seen;
  auto chosen = selectHosts(s, std::nullopt, std::nullopt, [&](const std::vector<TailPhone>& list) {
    seen = list;
    return list[1];
  });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (TailPhone{"C", "100.64.0.2", "Zed"}));
  EXPECT_EQ(seen[1], (TailPhone{"A", "100.64.0.3", "iPhone"}));
  EXPECT_EQ(seen[2], (TailPhone{"B", "100.64.0.9", "iPhone"}));
  EXPECT_EQ(seen[3].name, std::string(56, 'n'));
  EXPECT_EQ(chosen.peerID, "A");
  // An address or an ID settles the choice among four candidates without a chooser.
  EXPECT_EQ(selectHosts(s, std::string("100.64.0.2"), std::nullopt, {}).peerID, "C");
  EXPECT_EQ(selectHosts(s, std::nullopt, std::string("D"), {}).peerID, "D");
  EXPECT_EQ(kindOf([&] { selectHosts(s, std::nullopt, std::nullopt, {}); }), "select_peer 64");
  // The chooser's answer must be one of the phones it was offered; X is not.
  EXPECT_EQ(kindOf([&] {
              selectHosts(s, std::nullopt, std::nullopt, [](const auto&) { return TailPhone{"X", "1", "x"}; });
            }),
            "select_peer 64");
}

// Names are compared as they read: a decomposed "é" sorts with the composed one, after "f", and
// the two alike names are then ordered by address.
TEST(TailscaleChoice, SortsNamesInCanonicalComposition) {
  // Compared as raw bytes, the decomposed name would come first, since its "e" is 0x65 and "f" is
  // 0x66.
  auto s = status({node("DECOMPOSED", {"100.64.0.3"}, "iOS", 7, "e\u0301"), node("F", {"100.64.0.4"}, "iOS", 7, "f"),
                   node("COMPOSED", {"100.64.0.2"}, "iOS", 7, "\u00e9")});
  std::vector<std::string> order;
  selectHosts(s, std::nullopt, std::nullopt, [&](const std::vector<TailPhone>& list) {
    for (const auto& phone : list) order.push_back(phone.id);
    return list[0];
  });
  EXPECT_EQ(order, (std::vector<std::string>{"F", "COMPOSED", "DECOMPOSED"}));
}

TEST(TailscaleChoice, RefusesAnIncompleteMacOrNoPhone) {
  auto noSelf = status({});
  noSelf.erase("Self");
  auto noUser = status({});
  noUser["Self"]["UserID"] = 0;
  // One malformed peer spoils the whole status; it is not skipped.
  auto badPeer = status({});
  badPeer["Peer"]["x"] = 3;
  for (const auto& s : {noSelf, noUser, badPeer}) {
    EXPECT_EQ(kindOf([&] { selectHosts(s, std::nullopt, std::nullopt, {}); }), "tailscale_offline 69");
  }
  EXPECT_EQ(kindOf([&] { selectHosts(status({}), std::nullopt, std::nullopt, {}); }), "phone_missing 69");
}

// Fake Tailscale command lines, each a shell script.
class TailscaleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/valtric-tailscale-XXXXXX";
    folder = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path script(const std::string& body) {
    // The number keeps scripts apart when one test writes several.
    auto path = folder / ("tailscale" + std::to_string(++count));
    // The temporary stream closes at the end of this statement. Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::filesystem::path folder;
  int count = 0;
};

TEST_F(TailscaleProgram, GivesTheStatusOfARunningBackend) {
  // The script exits with 9 on other arguments, so the command line is checked too.
  auto program = script("[ \"$1 $2\" = 'status --json' ] || exit 9\necho '{\"BackendState\":\"Running\",\"Self\":{}}'");
  EXPECT_EQ(tailscale(program)["Self"], nlohmann::json::object());
}

TEST_F(TailscaleProgram, EveryOtherOutcomeIsOfflineOrMissing) {
  struct Case {
    const char* name;
    std::string body;
  };
  // The first case prints a good status but exits with 1, so the exit code counts as well. The
  // last never stops printing, so the call has to cut it short.
  for (const auto& c : {Case{"failed", "echo '{\"BackendState\":\"Running\"}'; exit 1"},
                        Case{"stopped", "echo '{\"BackendState\":\"Stopped\"}'"}, Case{"not_json", "echo hello"},
                        Case{"array", "echo '[1]'"}, Case{"endless_output", "yes '{}'"}}) {
    EXPECT_EQ(kindOf([&] { tailscale(script(c.body), 2); }), "tailscale_offline 69") << c.name;
  }
  EXPECT_EQ(kindOf([&] { tailscale(folder / "absent"); }), "tailscale_missing 69");
}

TEST_F(TailscaleProgram, AHangingProgramAndItsChildrenAreEndedAtTheLimit) {
  auto marker = folder / "grandchild";
  // The background sleep would outlive a shell that was killed alone; its process ID goes to the
  // marker file.
  auto program = script("sleep 30 & echo $! > '" + marker.string() + "'; sleep 30");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(kindOf([&] { tailscale(program, 0.5); }), "tailscale_offline 69");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  std::string pid;
  std::ifstream(marker) >> pid;
  // With an empty ID the path below would name the system-wide /proc/stat.
  ASSERT_FALSE(pid.empty());
  // Gone, or a zombie waiting for its new parent: not running on.
  std::string state;
  // Ending may take a moment, so this looks up to 100 times, 10 ms apart.
  for (int i = 0; i < 100 && state != "Z"; ++i) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string ignored;
    // The state is the third word of the file. A file that cannot be read means the process is
    // gone, which counts as ended.
    if (!(stat >> ignored >> ignored >> state)) state = "Z";
    if (state != "Z") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state, "Z");
}

}  // namespace
}  // namespace valtric::phone::tailscale
