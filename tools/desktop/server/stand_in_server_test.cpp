/*
 * Runs a real server on its own thread and talks to it over its socket, both through the program's
 * client and with raw lines. The fixture gives each of its tests a fresh folder, model and server;
 * the tests outside it build their own, because they check what happens before a server starts or
 * after it ends. In both forms the stop flag is set and the thread joined before the server is
 * destroyed.
 */
#include "desktop/server/stand_in_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/stand_in_client.hpp"
#include "platform/desktop_protocol.hpp"
#include "tests/support/cli/run_environment.hpp"

namespace tools::desktop {
namespace {

using nlohmann::json;
namespace protocol = valtric::platform::protocol;

class ServedDesktop : public ::testing::Test {
 protected:
  // The model's clock is the real time since this point, in seconds from 0. The thread starts
  // last, because it uses the server at once.
  ServedDesktop() {
    AgentScript script;
    script.tasksFolder = root / "Tasks";
    const auto start = std::chrono::steady_clock::now();
    standIn = std::make_unique<StandIn>(
        [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); },
        std::function<void(double)>{}, script);
    server = std::make_unique<StandInServer>(*standIn, path);
    thread = std::thread([this] { server->serve(stop); });
  }
  // Joining comes first: the members are destroyed only after this body, when serve() no longer
  // touches them.
  ~ServedDesktop() override {
    stop = true;
    thread.join();
  }

  // Connects without the program's client, so that a test can send lines the client would not. The
  // socket blocks, and the caller closes it.
  int raw() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.string().copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  // Sends the data and reads up to the newline that ends a reply. The result is empty when the
  // server closes the connection without answering.
  std::string exchange(int fd, const std::string& data) {
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    std::string reply;
    char buffer[4096];
    while (reply.find('\n') == std::string::npos) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
  }

  // Members are destroyed in reverse order: the server goes before the model it refers to, and the
  // folder holding the socket goes last.
  valtric::testing::TemporaryFolder folder;
  std::filesystem::path root = std::filesystem::canonical(folder.path());
  std::filesystem::path path = root / "desktop.sock";
  std::unique_ptr<StandIn> standIn;
  std::unique_ptr<StandInServer> server;
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST_F(ServedDesktop, ClientDrivesTheModel) {
  auto client = valtric::platform::StandInClient::connect(path);
  ASSERT_TRUE(client);
  auto session = client->session().currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->screenIsLocked, false);
  auto apps = client->workspace().runningApplications(StandIn::agentID);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_FALSE(apps[0]->isTerminated());
  auto root = client->accessibility().application(apps[0]->processIdentifier());
  auto bar = root->attribute("AXMenuBar");
  ASSERT_TRUE(bar);
  auto barElement = std::get<Element>(*bar);
  // The menu bar is fetched a second time: two separate answers about one element must compare as
  // the same, while the bar and its application must not.
  EXPECT_TRUE(barElement->sameAs(*std::get<Element>(*root->attribute("AXMenuBar"))));
  EXPECT_FALSE(barElement->sameAs(*root));
  auto requirement = client->codeSigning().compile(requirementText(StandIn::agentID, StandIn::team));
  ASSERT_TRUE(requirement);
  EXPECT_TRUE(client->codeSigning().checkRunning(apps[0]->processIdentifier(), *requirement));
  // The added "or true" would make the requirement hold for any program, so it must not compile.
  EXPECT_FALSE(client->codeSigning().compile("identifier \"x\" or true"));

  auto window =
      client->open(WindowSpec{"Valtric Result", {408, 106}, {{"editor", "AXTextArea", "", "Result", "", {}}}});
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->setText("editor", "hi"));
  EXPECT_EQ(window->text("editor"), "hi");
  auto key = client->registerHotKey(38, 0x1900, 1, 1, true);
  EXPECT_TRUE(key);
  // Repeats the request above while the first key still exists.
  EXPECT_FALSE(client->registerHotKey(38, 0x1900, 1, 1, true)) << "held exclusively";
}

TEST_F(ServedDesktop, RefusedRequestsLeaveTheConnectionOpen) {
  // Each request is paired with its exact reply. This connection has been given no element 99 and
  // no window 5; the last case leaves out the window altogether, which counts as malformed and not
  // as unknown.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"op":"attribute","e":99,"name":"AXRole"})", R"({"error":"unknown element"})"},
      {R"({"op":"nope"})", R"({"error":"unknown operation"})"},
      {R"({"op":"frame","w":5})", R"({"error":"unknown window"})"},
      {R"({"op":"out","w":5})", R"({"error":"unknown window"})"},
      {R"({"op":"isKey","w":5})", R"({"error":"unknown window"})"},
      {R"({"op":"text","w":5,"item":"editor"})", R"({"error":"unknown window"})"},
      {R"({"op":"setText","w":5,"item":"editor","text":"x"})", R"({"error":"unknown window"})"},
      {R"({"op":"insert","w":5,"item":"editor","text":"x"})", R"({"error":"unknown window"})"},
      {R"({"op":"hideItem","w":5,"item":"editor","hidden":true})", R"({"error":"unknown window"})"},
      {R"({"op":"closeWindow","w":5})", R"({"error":"unknown window"})"},
      {R"({"op":"frame"})", R"({"error":"malformed request"})"},
  };
  int fd = raw();
  EXPECT_EQ(exchange(fd, "{\"op\":\"hello\"}\n"), "{\"ok\":1}\n");
  for (const auto& [request, reply] : cases) {
    // All cases share one connection, so if a refusal closed it, the next exchange would return an
    // empty string and fail.
    EXPECT_EQ(exchange(fd, std::string(request) + "\n"), std::string(reply) + "\n") << request;
  }
  EXPECT_EQ(exchange(fd, "{\"op\":\"hello\"}\n"), "{\"ok\":1}\n") << "the connection goes on";
  close(fd);
}

TEST_F(ServedDesktop, BrokenLinesEndTheConnectionOnly) {
  int fd = raw();
  EXPECT_EQ(exchange(fd, "not json\n"), "") << "a malformed line ends the connection";
  close(fd);
  EXPECT_TRUE(valtric::platform::StandInClient::connect(path)) << "the server goes on";
}

// The socket is bound under a second name and renamed once it listens: whoever sees it can connect.
TEST_F(ServedDesktop, TheSocketAppearsOnlyOnceItListens) {
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(path)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path.string() + ".new")));
  // The mask leaves just the permission bits, which must be 0600.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  close(raw());
}

// The constructor throws on finding that the path answers, before it removes anything. As the
// object was never completed, its destructor does not run either, and the first server keeps its
// socket.
TEST_F(ServedDesktop, ASecondServerIsRefused) { EXPECT_THROW(StandInServer(*standIn, path), std::system_error); }

// The client and the application it found are declared outside the block, so they outlive the
// server and can be asked again once it is gone.
TEST(StandInClient, AnswersNoOnceTheServerIsGone) {
  valtric::testing::TemporaryFolder folder;
  auto path = std::filesystem::canonical(folder.path()) / "desktop.sock";
  EXPECT_FALSE(valtric::platform::StandInClient::connect(path)) << "nobody listens";
  std::unique_ptr<valtric::platform::StandInClient> client;
  RunningApp agent;
  {
    AgentScript script;
    script.taskStore = false;
    // The clock stands still at 0, as nothing here depends on the passing of time.
    StandIn standIn([] { return 0.0; }, {}, script);
    StandInServer server(standIn, path);
    std::atomic<bool> stop{false};
    std::thread thread([&] { server.serve(stop); });
    client = valtric::platform::StandInClient::connect(path);
    ASSERT_TRUE(client);
    auto apps = client->workspace().runningApplications(StandIn::agentID);
    ASSERT_EQ(apps.size(), 1u);
    agent = apps[0];
    // The thread has to end inside the block, because the server and the model are destroyed at
    // its closing brace.
    stop = true;
    thread.join();
  }
  // With the connection dead, each question gets the answer "nothing" or "no" and does not throw;
  // the application counts as terminated.
  EXPECT_FALSE(client->session().currentSession());
  EXPECT_FALSE(client->session().accessibilityTrusted(false));
  EXPECT_TRUE(agent->isTerminated());
  EXPECT_TRUE(client->workspace().runningApplications(StandIn::agentID).empty());
  EXPECT_FALSE(client->codeSigning().compile(requirementText(StandIn::agentID, StandIn::team)));
}

}  // namespace
}  // namespace tools::desktop

namespace tools::desktop {
namespace {

TEST(StandInSelection, ClientOnlyWhenADesktopAnswers) {
  valtric::testing::TemporaryFolder folder;
  const auto runtime = std::filesystem::canonical(folder.path()) / "run";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // Set before the first lookup, so that a desktop already running for the user cannot affect the
  // result.
  valtric::testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());

  EXPECT_FALSE(valtric::platform::useStandInDesktop());
  // The addresses are compared, since the point is which object is in use and not how it behaves.
  EXPECT_EQ(&valtric::platform::currentDesktop(), &valtric::platform::absentDesktop())
      << "no server: the machine without a desktop session";
  EXPECT_EQ(&valtric::platform::currentWindowHost(), &valtric::platform::absentWindowHost());

  AgentScript script;
  script.taskStore = false;
  StandIn standIn([] { return 0.0; }, {}, script);
  StandInServer server(standIn, protocol::socketPath());
  std::atomic<bool> stop{false};
  std::thread thread([&] { server.serve(stop); });
  EXPECT_TRUE(valtric::platform::useStandInDesktop());
  EXPECT_NE(&valtric::platform::currentDesktop(), &valtric::platform::absentDesktop());
  EXPECT_TRUE(valtric::platform::currentDesktop().session().currentSession());
  EXPECT_FALSE(valtric::platform::currentWindowHost().screens().empty());
  // False also means that nothing was installed by this call, even though the server still
  // answers.
  EXPECT_FALSE(valtric::platform::useStandInDesktop()) << "a desktop is installed already";
  // What was installed is shared by the whole process, so it is reset before the server ends and
  // other tests run.
  valtric::platform::useDesktop(nullptr);
  valtric::platform::useWindowHost(nullptr);
  stop = true;
  thread.join();
}

}  // namespace
}  // namespace tools::desktop
