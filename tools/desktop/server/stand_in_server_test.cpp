#include "desktop/server/stand_in_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/stand_in_client.hpp"
#include "platform/desktop_protocol.hpp"
#include "tests/support/cli/entry_harness.hpp"

namespace valtric::desktop {
namespace {

using nlohmann::json;
namespace protocol = platform::protocol;

TEST(DesktopProtocol, ParseBoundsDepthAndLength) {
  EXPECT_TRUE(protocol::parse(R"({"op":"hello"})"));
  EXPECT_FALSE(protocol::parse(R"(["op"])")) << "not an object";
  EXPECT_FALSE(protocol::parse(R"({"op":)")) << "not JSON";
  std::string deep(protocol::maxDepth, '[');
  std::string ok =
      "{\"a\":" + std::string(protocol::maxDepth - 1, '[') + std::string(protocol::maxDepth - 1, ']') + "}";
  EXPECT_TRUE(protocol::parse(ok));
  std::string tooDeep = "{\"a\":" + deep + std::string(protocol::maxDepth, ']') + "}";
  EXPECT_FALSE(protocol::parse(tooDeep));
  EXPECT_TRUE(protocol::parse(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"["})"))
      << "brackets in strings do not count";
  EXPECT_FALSE(protocol::parse("{\"a\":\"" + std::string(protocol::maxLine, 'x') + "\"}"));
}

TEST(DesktopProtocol, LineBuffer) {
  protocol::LineBuffer in;
  in.append("ab\ncd", 5);
  EXPECT_EQ(in.next(), "ab");
  EXPECT_FALSE(in.next());
  in.append("\n", 1);
  EXPECT_EQ(in.next(), "cd");
  std::string big(protocol::maxLine + 1, 'x');
  in.append(big.data(), big.size());
  EXPECT_FALSE(in.next());
  EXPECT_TRUE(in.overflowed());
}

TEST(DesktopProtocol, ValuesRoundTripAndMalformedOnesAreRefused) {
  auto none = [](protocol::ElementID) -> Element { return nullptr; };
  auto idOf = [](const Element&) -> protocol::ElementID { return 7; };
  for (const AXValue& v : {AXValue{1.0}, AXValue{std::string("x")}, AXValue{Point{1, 2}}, AXValue{Size{3, 4}},
                           AXValue{TextRange{5, 6}}, AXValue{Element{}}}) {
    auto back = protocol::decode(protocol::encode(v, idOf), none);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->index(), v.index());
  }
  for (const char* bad : {R"({"n":"1"})", R"({"s":1})", R"({"e":7})", R"({"l":[7]})", R"({"p":[1]})",
                          R"({"r":[1.5,2]})", R"({"n":1,"s":"x"})", R"({"q":1})", R"([])"}) {
    EXPECT_FALSE(protocol::decode(json::parse(bad), none)) << bad;
  }
}

class ServedDesktop : public ::testing::Test {
 protected:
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
  ~ServedDesktop() override {
    stop = true;
    thread.join();
  }

  int raw() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.string().copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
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

  valtric::testing::TemporaryFolder folder;
  std::filesystem::path root = std::filesystem::canonical(folder.path());
  std::filesystem::path path = root / "desktop.sock";
  std::unique_ptr<StandIn> standIn;
  std::unique_ptr<StandInServer> server;
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST_F(ServedDesktop, ClientDrivesTheModel) {
  auto client = platform::StandInClient::connect(path);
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
  EXPECT_TRUE(barElement->sameAs(*std::get<Element>(*root->attribute("AXMenuBar"))));
  EXPECT_FALSE(barElement->sameAs(*root));
  auto requirement = client->codeSigning().compile(requirementText(StandIn::agentID, StandIn::team));
  ASSERT_TRUE(requirement);
  EXPECT_TRUE(client->codeSigning().checkRunning(apps[0]->processIdentifier(), *requirement));
  EXPECT_FALSE(client->codeSigning().compile("identifier \"x\" or true"));

  auto window =
      client->open(WindowSpec{"Valtric Result", {408, 106}, {{"editor", "AXTextArea", "", "Result", "", {}}}});
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->setText("editor", "hi"));
  EXPECT_EQ(window->text("editor"), "hi");
  auto key = client->registerHotKey(38, 0x1900, 1, 1, true);
  EXPECT_TRUE(key);
  EXPECT_FALSE(client->registerHotKey(38, 0x1900, 1, 1, true)) << "held exclusively";
}

TEST_F(ServedDesktop, BrokenRequestsEndTheConnectionOnly) {
  int fd = raw();
  EXPECT_EQ(exchange(fd, "{\"op\":\"hello\"}\n"), "{\"ok\":1}\n");
  EXPECT_EQ(exchange(fd, "{\"op\":\"attribute\",\"e\":99,\"name\":\"AXRole\"}\n"), "{\"error\":\"unknown element\"}\n");
  EXPECT_EQ(exchange(fd, "{\"op\":\"nope\"}\n"), "{\"error\":\"unknown operation\"}\n");
  EXPECT_EQ(exchange(fd, "not json\n"), "") << "a malformed line ends the connection";
  close(fd);
  EXPECT_TRUE(platform::StandInClient::connect(path)) << "the server goes on";
}

TEST_F(ServedDesktop, ASecondServerIsRefused) { EXPECT_THROW(StandInServer(*standIn, path), std::system_error); }

TEST(StandInClient, AnswersNoOnceTheServerIsGone) {
  valtric::testing::TemporaryFolder folder;
  auto path = std::filesystem::canonical(folder.path()) / "desktop.sock";
  EXPECT_FALSE(platform::StandInClient::connect(path)) << "nobody listens";
  std::unique_ptr<platform::StandInClient> client;
  RunningApp agent;
  {
    AgentScript script;
    script.taskStore = false;
    StandIn standIn([] { return 0.0; }, {}, script);
    StandInServer server(standIn, path);
    std::atomic<bool> stop{false};
    std::thread thread([&] { server.serve(stop); });
    client = platform::StandInClient::connect(path);
    ASSERT_TRUE(client);
    auto apps = client->workspace().runningApplications(StandIn::agentID);
    ASSERT_EQ(apps.size(), 1u);
    agent = apps[0];
    stop = true;
    thread.join();
  }
  EXPECT_FALSE(client->session().currentSession());
  EXPECT_FALSE(client->session().accessibilityTrusted(false));
  EXPECT_TRUE(agent->isTerminated());
  EXPECT_TRUE(client->workspace().runningApplications(StandIn::agentID).empty());
  EXPECT_FALSE(client->codeSigning().compile(requirementText(StandIn::agentID, StandIn::team)));
}

}  // namespace
}  // namespace valtric::desktop

namespace valtric::desktop {
namespace {

TEST(StandInSelection, ClientOnlyWhenADesktopAnswers) {
  valtric::testing::TemporaryFolder folder;
  const auto runtime = std::filesystem::canonical(folder.path()) / "run";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  valtric::testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());

  EXPECT_FALSE(platform::useStandInDesktop());
  EXPECT_EQ(&platform::currentDesktop(), &platform::absentDesktop())
      << "no server: the machine without a desktop session";
  EXPECT_EQ(&platform::currentWindowHost(), &platform::absentWindowHost());

  AgentScript script;
  script.taskStore = false;
  StandIn standIn([] { return 0.0; }, {}, script);
  StandInServer server(standIn, protocol::socketPath());
  std::atomic<bool> stop{false};
  std::thread thread([&] { server.serve(stop); });
  EXPECT_TRUE(platform::useStandInDesktop());
  EXPECT_NE(&platform::currentDesktop(), &platform::absentDesktop());
  EXPECT_TRUE(platform::currentDesktop().session().currentSession());
  EXPECT_FALSE(platform::currentWindowHost().screens().empty());
  EXPECT_FALSE(platform::useStandInDesktop()) << "a desktop is installed already";
  platform::useDesktop(nullptr);
  platform::useWindowHost(nullptr);
  stop = true;
  thread.join();
}

}  // namespace
}  // namespace valtric::desktop
