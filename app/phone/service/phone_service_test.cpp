/*
 * Runs the phone service against a virtual clock and a scripted phone library, with a real control
 * socket and shell scripts in place of the agent. Since the service answers on the test's own
 * loop, a client that blocks runs in std::async while turnUntil() keeps the loop going; runFor()
 * moves virtual time past ticks, cool-downs and grace periods. The first tests cover routes, the
 * socket's limits and the shut-down, the middle ones the hand-off from "run" to the agent and
 * back. The last group calls remote() directly, over a socket pair.
 */
#include "phone/service/phone_service.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/failure.hpp"
#include "base/virtual_run_loop.hpp"
#include "phone/service/phone_io.hpp"
#include "tests/support/phone/python_tool.hpp"
#include "tests/support/phone/service_fixture.hpp"

namespace valtric::phone::service {
namespace {

using namespace std::chrono_literals;
using testing::ServiceFixture;
using testing::travelRecord;

// With no companion attached the report has just the service's own 14 keys; a new key in report()
// changes this count and the one the Python client prints.
TEST_F(ServiceFixture, AdoptsTheVerifiedTailscaleRouteAndReportsIt) {
  make();
  connect();
  EXPECT_TRUE(service->travelReady());
  EXPECT_NE(log().find("2025-01-31T09:15:02Z  iPhone control via Tailscale\n"), std::string::npos);
  auto report = call("status");
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["control"], "connected");
  EXPECT_EQ((*report)["transport"], "tailscale");
  EXPECT_EQ((*report)["travel_ready"], true);
  EXPECT_EQ((*report)["ready"], true);
  EXPECT_EQ((*report)["connections"], 1);
  EXPECT_EQ((*report)["pid"], static_cast<int>(::getpid()));
  EXPECT_EQ(report->size(), 14u);
}

TEST_F(ServiceFixture, WaitsForWifiWithoutTailscaleOrANearbyPhone) {
  tailscaleUp = false;
  make();
  service->begin();
  // The first probe has to finish before the control state says what it found.
  ASSERT_TRUE(turnUntil([&] { return !service->monitoring(); }));
  auto report = call("status");
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["transport"], "none");
  EXPECT_EQ((*report)["control"], "waiting_for_tailscale");
  EXPECT_EQ((*report)["listening"], false);
}

TEST_F(ServiceFixture, ASecondServiceIsRefusedAndLeavesTheFirstSocketAlone) {
  make();
  service->begin();
  // The same environment gives the second service the same socket path, which is what makes its
  // begin() fail. The last check shows that the failed start neither removed nor took over the
  // first one's socket.
  auto second = PhoneService::make(travelRecord(), environment());
  try {
    second->begin();
    FAIL() << "a second service began";
  } catch (const base::Failure& failure) {
    EXPECT_EQ(failure.message(), "Already running.");
    EXPECT_EQ(failure.code(), 75);
  }
  EXPECT_TRUE(call("status"));
}

TEST_F(ServiceFixture, PythonIsAnsweredAsAnIndependentClient) {
  make();
  connect();
  // The script blocks on its socket until the service answers, and the service answers only while
  // this thread turns the loop, so the script needs a thread of its own. It reads up to the
  // newline that ends a reply.
  auto answer = std::async(std::launch::async, [&] {
    return testing::python(
        "import json, socket, sys\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.connect(sys.argv[1])\n"
        "s.sendall(b'{\"command\": \"status\"}\\n')\n"
        "data = b''\n"
        "while not data.endswith(b'\\n'):\n"
        "    chunk = s.recv(4096)\n"
        "    if not chunk: break\n"
        "    data += chunk\n"
        "reply = json.loads(data)\n"
        "print(reply['control'], reply['transport'], reply['ok'], len(reply))\n",
        {socketPath().string()});
  });
  turnUntil([&] { return answer.wait_for(0s) == std::future_status::ready; });
  auto run = answer.get();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "connected tailscale True 14\n");
}

TEST_F(ServiceFixture, RefusesMalformedAndInvalidRequests) {
  tailscaleUp = false;
  make();
  service->begin();
  struct Case {
    std::string command, task;
    std::string kind;
  };
  // These are refused for their form before admission is asked, which is why
  // "waiting_for_tailscale" doesn't appear although nothing is connected. The 1001 characters are
  // one case of a task over the longest length.
  for (const auto& c : {Case{"", "", "usage"}, Case{"dance", "", "usage"}, Case{"run", "", "invalid_request"},
                        Case{"run", std::string(1001, 'x'), "invalid_request"}}) {
    auto reply = call(c.command, c.task);
    ASSERT_TRUE(reply) << c.command;
    EXPECT_EQ(*reply, (nlohmann::json{{"ok", false}, {"kind", c.kind}})) << c.command;
  }
  // Not yet connected: the control state is the refusal.
  auto reply = call("view");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (nlohmann::json{{"ok", false}, {"kind", "waiting_for_tailscale"}}));
}

// Connects without sending anything, so a test can hold a connection open or write to it piece by
// piece. The caller closes the descriptor; -1 means no connection.
int connectRaw(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!PhoneIO::local(fd, false, path)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed `fd` without a reply, within a short real time.
bool closedAtOnce(int fd) {
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  auto n = ::recv(fd, &byte, 1, 0);
  // A close with bytes still unread can show as a reset and not as an end of stream, so both
  // count. A reply byte gives n == 1 and the 2 s limit gives another errno; both are false.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST_F(ServiceFixture, EightSilentClientsHoldTheSlotsAndTheNinthIsClosed) {
  make();
  service->begin();
  std::vector<int> silent;
  // Waiting for each client to be counted before the next connects makes sure that the first eight
  // hold the slots and that the one turned away is the ninth.
  for (int i = 0; i < 8; ++i) {
    silent.push_back(connectRaw(socketPath()));
    ASSERT_TRUE(turnUntil([&] { return service->listener().reading() == i + 1; }));
  }
  int ninth = connectRaw(socketPath());
  ASSERT_TRUE(turnUntil([&] { return service->listener().reading() == 8; }));
  auto closed = std::async(std::launch::async, [&] { return closedAtOnce(ninth); });
  turnUntil([&] { return closed.wait_for(0s) == std::future_status::ready; });
  EXPECT_TRUE(closed.get());
  // One silent client speaks: its slot frees and a new client is answered again.
  PhoneIO::send(silent[0], "{\"command\":\"status\"}\n");
  // The request completes silent[0]'s line, so the count falls from 8 to 7 and the status call
  // that follows finds a free slot.
  ASSERT_TRUE(turnUntil([&] { return service->listener().reading() == 7; }));
  auto reply = call("status");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["running"], true);
  for (int fd : silent) ::close(fd);
  ::close(ninth);
}

TEST_F(ServiceFixture, AClientThatNeverEndsItsLineIsClosedAtTheReadLimit) {
  make();
  service->begin();
  int fd = connectRaw(socketPath());
  ASSERT_TRUE(turnUntil([&] { return service->listener().reading() == 1; }));
  auto trickle = std::async(std::launch::async, [&] {
    // Sixteen pieces of 512 spaces make 8192 bytes without a newline. The service must close the
    // connection without an answer and give the slot back.
    for (int i = 0; i < 8192; i += 512) PhoneIO::send(fd, std::string(512, ' '));
    return closedAtOnce(fd);
  });
  turnUntil([&] { return trickle.wait_for(0s) == std::future_status::ready; });
  EXPECT_TRUE(trickle.get());
  EXPECT_EQ(service->listener().reading(), 0);
  ::close(fd);
}

TEST_F(ServiceFixture, AClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // The folder and the socket are opened up to other users, so that the file permissions don't
  // stop the connection first and the refusal comes from the service itself.
  make();
  ::chmod(folder.c_str(), 0755);
  service->begin();
  ::chmod(socketPath().c_str(), 0777);
  // The child's exit status tells where it stopped: 3 if it couldn't change user, 4 if it couldn't
  // connect, 5 if it wasn't closed without a reply, 0 if refused as expected. It leaves by _exit
  // so that it runs none of the parent's test clean-up.
  pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to do
    // it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = connectRaw(socketPath());
    if (fd < 0) ::_exit(4);
    PhoneIO::send(fd, "{\"command\":\"status\"}\n");
    ::_exit(closedAtOnce(fd) ? 0 : 5);
  }
  int raw = 0;
  // WNOHANG keeps this thread turning the loop; a blocking wait would stop the service from
  // handling the very connection the child is waiting on.
  ASSERT_TRUE(turnUntil([&] { return ::waitpid(child, &raw, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}

TEST_F(ServiceFixture, StopRepliesThenEndsTheProcessFromTheWorker) {
  make();
  connect();
  auto reply = call("stop");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (nlohmann::json{{"ok", true}, {"running", false}}));
  EXPECT_TRUE(service->stopping());
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  // Exits are recorded under exitLock because they can come from another thread. The recorded pair
  // is the exit code and the time on the virtual clock.
  ASSERT_TRUE(turnUntil([&] {
    std::lock_guard lock(exitLock);
    return !exits.empty();
  }));
  EXPECT_EQ(exits.front().first, 0);
}

TEST_F(ServiceFixture, ShutdownEndsTheProcessFiveSecondsLaterWhileTheWorkerHangs) {
  make();
  connect();
  std::promise<void> release;
  auto released = release.get_future().share();
  // The job holds the worker until the promise is set, so the exit seen below can't have waited
  // for the worker to become free. The future is shared because the job must be copyable.
  service->worker().async([released] { released.wait(); });
  const double asked = loop.clock().now();
  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(turnUntil([&] { return service->stopping(); }));
  loop.runFor(5.5);
  {
    std::lock_guard lock(exitLock);
    ASSERT_FALSE(exits.empty());
    EXPECT_EQ(exits.front().first, 0);
    // Measured from the signal, on the virtual clock; the small margin only absorbs floating-point
    // rounding.
    EXPECT_LE(exits.front().second - asked, 5.0 + 1e-6);
  }
  release.set_value();
}

TEST_F(ServiceFixture, ProbesAreSpacedOnTheVirtualClock) {
  make();
  connect();
  const int afterFirst = tailscaleAsked;
  // Ready on Travel: unforced ticks every 3 s probe again only 15 s after the last probe.
  loop.runFor(14);
  // At 14 s no new probe is due. The further 1.5 s pass the 15 s mark, and exactly one more is
  // expected.
  turnUntil([&] { return !service->monitoring(); });
  EXPECT_EQ(tailscaleAsked, afterFirst);
  loop.runFor(1.5);
  ASSERT_TRUE(turnUntil([&] { return tailscaleAsked == afterFirst + 1 && !service->monitoring(); }));
  // The link drops: the probe that sees it keeps the session, the next one (5 s on) reconnects.
  library.script("alive", {std::nullopt, std::nullopt, std::nullopt});
  loop.runFor(15.5);
  ASSERT_TRUE(
      turnUntil([&] { return log().find("Control link interrupted. Retaining the session.") != std::string::npos; }));
}

// The agent child is a shell script standing for the program's task mode.
TEST_F(ServiceFixture, RunHandsTheChildsResultUnchangedToTheWaitingClient) {
  service = PhoneService::make(travelRecord(), [&] {
    auto e = environment();
    // The script first reads the whole prompt from its input, then prints one JSON object. The
    // nested array is there to show that the reply is passed on whole and not rebuilt from known
    // keys.
    e.agentArguments = {"-c", "cat > /dev/null; printf '{\"ok\":true,\"answer\":\"Coffee at 9\",\"n\":[1,2]}'"};
    return e;
  }());
  connect();
  auto reply = std::async(std::launch::async, [&] { return PhoneIO::callAt(socketPath(), "run", "find coffee"); });
  ASSERT_TRUE(turnUntil([&] { return service->canvas() != nullptr; }));
  // The first picture makes the viewer ready, and only then is the task submitted. It is also the
  // single frame counted in the "Screen closed" line below.
  service->canvas()->display(testing::uprightPicture(390, 844));
  loop.runFor(0.5);
  ASSERT_TRUE(turnUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }));
  auto result = reply.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, nlohmann::json::parse(R"({"ok":true,"answer":"Coffee at 9","n":[1,2]})"));
  EXPECT_EQ(service->canvas(), nullptr);
  EXPECT_NE(log().find("Live screen ready"), std::string::npos);
  EXPECT_NE(log().find("Valtric answered after "), std::string::npos);
  EXPECT_NE(log().find("Screen closed: complete \u00b7 0 inputs \u00b7 1 frames"), std::string::npos);
  auto refused = call("view");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["kind"], "busy");  // the 1.6 s cool-down
  // Just past the 1.6 s cool-down, so the only thing that made the service busy is over.
  loop.runFor(1.7);
  EXPECT_EQ(service->admit(), std::nullopt);
}

TEST_F(ServiceFixture, AChildThatIgnoresSigintIsKilledAfterTheGracePeriod) {
  service = PhoneService::make(travelRecord(), [&] {
    auto e = environment();
    // An ignored signal stays ignored across exec, so the sleep ignores SIGINT as the shell did,
    // and only SIGKILL can end it before its 30 s.
    e.agentArguments = {"-c", "trap '' INT; cat > /dev/null; exec sleep 30"};
    return e;
  }());
  connect();
  auto reply = std::async(std::launch::async, [&] { return PhoneIO::callAt(socketPath(), "run", "wait forever"); });
  ASSERT_TRUE(turnUntil([&] { return service->canvas() != nullptr; }));
  service->canvas()->display(testing::uprightPicture(390, 844));
  loop.runFor(0.5);
  // The cancel must come after the agent has started; before that the reply would say "submitted":
  // false.
  ASSERT_TRUE(turnUntil([&] { return service->hasChild(); }));
  ASSERT_TRUE(call("cancel"));
  ASSERT_TRUE(turnUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(*reply.get(), (nlohmann::json{{"ok", false}, {"kind", "cancelled"}, {"submitted", true}}));
  EXPECT_EQ(service->admit(), "busy");  // the child is still there
  loop.runFor(5.1);                     // the grace period
  // child_ is cleared by the result posted from the collecting thread, so the loop has to turn in
  // real time after the kill.
  ASSERT_TRUE(turnUntil([&] { return !service->hasChild(); }));
  loop.runFor(2);
  EXPECT_EQ(service->admit(), std::nullopt);
}

TEST_F(ServiceFixture, LockingTheMacEndsTheViewerAtTheNextTick) {
  make();
  connect();
  auto reply = call("view");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (nlohmann::json{{"ok", true}, {"opening", true}}));
  ASSERT_TRUE(service->canvas());
  locked = true;
  // Ticks come every 3 s, so 3.1 s holds at least one that sees the lock.
  loop.runFor(3.1);
  EXPECT_EQ(service->canvas(), nullptr);
  EXPECT_NE(log().find("Screen closed: Mac locked"), std::string::npos);
  // The Mac is still locked, but the cool-down is checked first. After 2 s more it is over, and
  // the lock becomes the reason.
  EXPECT_EQ(service->admit(), "busy");
  loop.runFor(2);
  EXPECT_EQ(service->admit(), "unlock_mac");
}

// The hand-off's ends short of an answer, each as the waiting "run" client and the log see it.
TEST_F(ServiceFixture, AHandOffThatCannotReachTheAgentSaysWhyToTheWaitingClient) {
  struct Case {
    const char* name;
    std::function<void(PhoneService::Environment&)> change;
    nlohmann::json reply;
    std::vector<std::string> logged;
  };
  // Each row changes one thing in an environment that otherwise works. "submitted" follows whether
  // the agent was started: false for the first two rows, true for the third, where empty output is
  // no JSON object and becomes "unconfirmed".
  for (const auto& c : std::vector<Case>{
           {"the viewer is not in front",
            [](auto& e) { e.inFront = [](viewer::PhoneCanvas&) { return false; }; },
            {{"ok", false}, {"kind", "focus lost"}, {"submitted", false}},
            {"Screen closed: focus lost"}},
           {"the agent cannot be started",
            [](auto& e) { e.agentProgram = "/nonexistent/valtric-mac-cli"; },
            {{"ok", false}, {"kind", "launch failed"}, {"submitted", false}},
            {"Screen closed: launch failed"}},
           {"the agent prints nothing",
            [](auto& e) {
              e.agentArguments = {"-c", "cat > /dev/null"};
            },
            {{"ok", false}, {"kind", "unconfirmed"}, {"submitted", true}},
            {"Valtric stopped after ", "Screen closed: complete"}},
       }) {
    auto env = environment();
    c.change(env);
    service = PhoneService::make(travelRecord(), std::move(env));
    connect();
    auto reply = std::async(std::launch::async, [&] { return PhoneIO::callAt(socketPath(), "run", "find coffee"); });
    ASSERT_TRUE(turnUntil([&] { return service->canvas() != nullptr; })) << c.name;
    service->canvas()->display(testing::uprightPicture(390, 844));
    loop.runFor(0.5);
    ASSERT_TRUE(turnUntil([&] { return reply.wait_for(0s) == std::future_status::ready; })) << c.name;
    EXPECT_EQ(reply.get(), std::optional<nlohmann::json>(c.reply)) << c.name;
    EXPECT_EQ(service->canvas(), nullptr) << c.name;
    for (const auto& line : c.logged) EXPECT_NE(log().find(line), std::string::npos) << c.name << ": " << line;
    // The service is dropped only after its child is gone, and the log is cleared, so no row can
    // pass on lines left by the one before.
    ASSERT_TRUE(turnUntil([&] { return !service->hasChild(); })) << c.name;
    service.reset();
    std::lock_guard lock(logLock);
    logged.clear();
  }
}

// Without a display no viewer can be shown: "view", "run" and the Tailscale task are refused
// before anything is answered as opened, and nothing is left open or busy.
TEST_F(ServiceFixture, WithoutADisplayViewAndTasksAreRefusedBeforeAnythingOpens) {
  service = PhoneService::make(travelRecord(), [&] {
    auto e = environment();
    e.makeWindow = nullptr;
    return e;
  }());
  connect();
  for (const auto* command : {"view", "run"}) {
    auto reply = call(command, "find coffee");
    ASSERT_TRUE(reply) << command;
    EXPECT_EQ(*reply, (nlohmann::json{{"ok", false}, {"kind", "no_display"}})) << command;
  }
  EXPECT_EQ(service->canvas(), nullptr);
  // The refusal comes before start(), so no viewer closes and no cool-down begins: the service is
  // free at once, and a second try gets "no_display" again and not "busy".
  EXPECT_EQ((*call("status"))["busy"], false);
  EXPECT_EQ(service->admit(), "no_display");
}

// "busy" in the status report is the same truth as the refusal of a new session: through the
// cool-down after a viewer, and no longer.
TEST_F(ServiceFixture, StatusSaysBusyExactlyWhileANewSessionIsRefusedAsBusy) {
  make();
  connect();
  EXPECT_EQ((*call("status"))["busy"], false);
  ASSERT_TRUE(call("view"));
  EXPECT_EQ((*call("status"))["busy"], true);
  ASSERT_TRUE(call("cancel"));
  // The steps add up: 0 s and then 1.5 s after the close are both inside the 1.6 s cool-down, and
  // the 0.2 s below bring it to 1.7 s, just outside.
  for (double after : {0.0, 1.5}) {
    loop.runFor(after);
    EXPECT_EQ((*call("status"))["busy"], true) << after;
    EXPECT_EQ((*call("view"))["kind"], "busy") << after;
  }
  loop.runFor(0.2);
  EXPECT_EQ((*call("status"))["busy"], false);
  EXPECT_EQ(service->admit(), std::nullopt);
}

TEST(PhoneServicePrompt, NamesTheViewerAndEndsWithTheTask) {
  auto prompt = PhoneService::prompt("Open Maps");
  // Only the two ends are compared, so the rules between them can be reworded without touching
  // this test, while the window title and the task's place can't change unnoticed.
  EXPECT_TRUE(prompt.starts_with("Control ONLY the live iPhone in the frontmost Varora Orrin \u00b7 iPhone window."));
  EXPECT_TRUE(prompt.ends_with("Return the result or a short reason if blocked.\nUser's iPhone task: Open Maps"));
}

}  // namespace
}  // namespace valtric::phone::service

namespace valtric::phone::service {
namespace {

// What `remote` writes for a request, read from the other end of a socket pair.
std::string remoteReply(PhoneService& service, const std::string& route, const std::string& body) {
  int fds[2];
  // A reply this short fits the socket's buffer, so remote() can write it before anyone reads. The
  // loop below ends when the other side is closed, which is left to the service, as the test
  // closes only its own end.
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  service.remote(fds[0], route, body);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[1]);
  auto body_ = reply.find("\r\n\r\n");
  // In "HTTP/1.1 429 ..." the status starts at the tenth character, and the body follows the blank
  // line, which gives strings such as "429 Busy".
  return reply.substr(9, 3) + " " + (body_ == std::string::npos ? "" : reply.substr(body_ + 4));
}

// Plays the phone's part with the service's own key: it asks for a challenge, signs it with the
// task, and joins challenge, signature and task by newlines into the body that a "task" request
// carries.
class EndpointAnswers : public testing::ServiceFixture {
 protected:
  std::string signedTask(const std::string& task) {
    // Drops the "200 " that remoteReply() puts before the body, leaving the bare challenge.
    auto challenge = remoteReply(*service, "challenge", "").substr(4);
    return challenge + "\n" + service->auth().sign(challenge, task) + "\n" + task;
  }
};

TEST_F(EndpointAnswers, AValidTaskIsRefusedWithTheTextOfTheReason) {
  tailscaleUp = false;
  make();
  service->begin();
  ASSERT_TRUE(turnUntil([&] { return !service->monitoring(); }));
  // Each signedTask() fetches a new challenge, so the different answers below come from the state
  // of the service and not from a challenge used twice.
  EXPECT_EQ(remoteReply(*service, "task", signedTask("look")),
            "200 No phone session. Join Wi-Fi, check Tailscale and try again.");
  ASSERT_TRUE(turnUntil([&] { return !service->monitoring(); }));  // the probe the refusal forced
  tailscaleUp = true;
  service->tick(true);
  ASSERT_TRUE(turnUntil([&] { return service->ready(); }));
  locked = true;
  EXPECT_EQ(remoteReply(*service, "task", signedTask("look")), "200 Unlock your Mac.");
  locked = false;
  // This one is admitted and leaves a viewer open, and that is why the next valid task is told
  // that the service is busy.
  EXPECT_EQ(remoteReply(*service, "task", signedTask("look")), "202 Opening iPhone controls\u2026");
  EXPECT_EQ(remoteReply(*service, "task", signedTask("again")), "200 Valtric is busy.");
  EXPECT_EQ(remoteReply(*service, "task", "nonsense"), "403 Expired or invalid request");
  for (const auto* line : {"Authenticated Action Button request", "Not submitted: unlock_mac", "Not submitted: busy",
                           "Rejected expired or invalid request"}) {
    EXPECT_NE(log().find(line), std::string::npos) << line;
  }
}

TEST_F(EndpointAnswers, WithoutADisplayAValidTaskIsRefusedBeforeAnythingOpens) {
  service = PhoneService::make(travelRecord(), [&] {
    auto e = environment();
    e.makeWindow = nullptr;
    return e;
  }());
  connect();
  // The signature is valid, so the answer is a 200 with the reason as text, and the log keeps the
  // short name "no_display".
  EXPECT_EQ(remoteReply(*service, "task", signedTask("look")),
            "200 No display for the iPhone viewer. Start the phone service in the Mac\u2019s desktop session.");
  EXPECT_EQ(service->canvas(), nullptr);
  EXPECT_NE(log().find("Not submitted: no_display"), std::string::npos);
}

TEST_F(EndpointAnswers, TheThirteenthLiveChallengeIsBusy) {
  make();
  // Four characters for the status and a space, then a challenge of 48. None of the twelve is
  // used, so all of them are still live when the thirteenth is asked for.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(remoteReply(*service, "challenge", "").size(), 4u + 48);
  EXPECT_EQ(remoteReply(*service, "challenge", ""), "429 Busy");
  // After 35 s enough of the unused challenges have expired for a new one to be given, without any
  // having been consumed.
  loop.runFor(35);
  EXPECT_EQ(remoteReply(*service, "challenge", "").size(), 4u + 48);
}

TEST_F(EndpointAnswers, APhoneThatRefusesThePairingIsTheControlState) {
  make();
  // Only one refusal is scripted. The first probe meets it, and the probe that admit() forces
  // while returning "pairing_refused" connects.
  library.failOpens({std::string(device::DeviceSession::refusal)});
  service->begin();
  ASSERT_TRUE(turnUntil([&] { return !service->monitoring(); }));
  EXPECT_EQ(service->status(), "pairing_refused");
  EXPECT_EQ(service->admit(), "pairing_refused");
  ASSERT_TRUE(turnUntil([&] { return service->ready(); }));  // the forced tick's probe is let in
  EXPECT_EQ(service->status(), "connected");
}

}  // namespace
}  // namespace valtric::phone::service
