// The frame layer against nghttp2's server: settings, window updates, headers and
// data on the streams the RemoteXPC client opens.
#include <asio/ip/tcp.hpp>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "http2/client.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/http2/h2_wire.hpp"
#include "xpc/remote_xpc_client.hpp"

extern char** environ;

namespace pelorus::xpc {
namespace {

namespace fs = std::filesystem;

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

// One nghttpd on a loopback port, serving a folder, with its verbose log in a file.
class Nghttpd {
 public:
  Nghttpd(const fs::path& htdocs, const fs::path& log, std::vector<std::string> extra = {}) : log_(log) {
    {
      asio::io_context io;
      asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
      port_ = probe.local_endpoint().port();
    }
    std::vector<std::string> args = {"nghttpd", "--no-tls", "-v", "-d", htdocs.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(std::to_string(port_));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "nghttpd", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Nghttpd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // A connected stream once the server listens (it takes a moment to start).
  ReadWritePtr connect(asio::io_context& io) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      try {
        return pelorus::testing::run(io, connect_tcp(io.get_executor(), {asio::ip::address_v4::loopback(), port_}));
      } catch (const PelorusError&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    throw std::runtime_error("nghttpd did not start");
  }

  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The log once it mentions every line (the server may still be reading what we sent), or after 3 s.
  std::string log_with(const std::vector<std::string>& lines) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      std::string text = log();
      bool all = true;
      for (const auto& line : lines) all = all && text.find(line) != std::string::npos;
      if (all || std::chrono::steady_clock::now() > deadline) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

class NghttpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("nghttpd")) GTEST_SKIP() << "nghttpd not installed";
    dir = fs::temp_directory_path() / ("xpc-nghttpd-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "htdocs");
    blob.resize(3 * 1024 * 1024 + 123);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = std::uint8_t(i * 31 + (i >> 12));
    std::ofstream(dir / "htdocs" / "blob", std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  asio::io_context io;
  fs::path dir;
  Bytes blob;
};

// Our opening sequence is well-formed HTTP/2 to nghttp2: it parses every frame,
// answers our SETTINGS and refuses only the empty request on stream 1 (a stream
// error, not a connection error).
TEST_F(NghttpdTest, AcceptsTheOpeningSequence) {
  Nghttpd server(dir / "htdocs", dir / "log");
  ReadWritePtr stream = server.connect(io);
  auto outcome = pelorus::testing::run(io, [](ReadWritePtr s) -> asio::awaitable<std::string> {
    auto client = co_await RemoteXpcClient::create(std::move(s));
    co_await client.do_handshake();
    try {
      for (int i = 0; i < 20; ++i) co_await client.http2().pump();
    } catch (const PelorusError& e) {
      co_return e.display();
    }
    co_return std::string("no failure");
  }(std::move(stream)));
  EXPECT_EQ(outcome, "stream reset");
  const std::vector<std::string> lines = {
      "recv SETTINGS frame <length=12, flags=0x00, stream_id=0>",
      "[SETTINGS_MAX_CONCURRENT_STREAMS(0x03):100]",
      "[SETTINGS_INITIAL_WINDOW_SIZE(0x04):1048576]",
      "recv WINDOW_UPDATE frame <length=4, flags=0x00, stream_id=0>",
      "(window_size_increment=983041)",
      "recv HEADERS frame <length=0, flags=0x04, stream_id=1>",
      "recv SETTINGS frame <length=0, flags=0x01, stream_id=0>",  // our acknowledgement
      "send RST_STREAM frame <length=4, flags=0x00, stream_id=1>",
  };
  const std::string log = server.log_with(lines);
  for (const auto& expected : lines) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  }
  EXPECT_EQ(log.find("send GOAWAY"), std::string::npos) << log;
}

// DATA both ways under flow control: a 150 kB request body against nghttp2's
// 32 KiB windows, and a 3 MiB answer that only flows on our window updates.
TEST_F(NghttpdTest, DataFlowsBothWaysUnderFlowControl) {
  Nghttpd server(dir / "htdocs", dir / "log", {"--window-bits=15", "--connection-window-bits=15"});
  ReadWritePtr stream = server.connect(io);
  Bytes body(150000, 0x5A);
  // A real request on stream 1: POST /blob (HPACK static-table names, no indexing).
  const Bytes headers = tools::phone::http2::h2_bytes(tools::phone::http2::H2Frame{
      tools::phone::http2::kHeaders, 0x4, 1, {0x83, 0x86, 0x04, 5,   '/', 'b', 'l', 'o', 'b', 0x01,
                                              9,    'l',  'o',  'c', 'a', 'l', 'h', 'o', 's', 't'}});
  auto received = pelorus::testing::run(
      io,
      [](ReadWritePtr s, const Bytes& headers, const Bytes& body) -> asio::awaitable<Bytes> {
        const ByteView preface = as_bytes(kConnectionPreface);
        co_await write_all_flush(*s, preface);
        http2::Http2Client client(std::move(s));
        std::vector<http2::Setting> settings{http2::Setting::max_concurrent_streams(100),
                                             http2::Setting::initial_window_size(1048576)};
        co_await client.set_settings(settings, 0);
        co_await client.window_update(983041, 0);
        co_await write_all_flush(client.socket(), headers);
        co_await client.send(1, body);
        const Bytes end_stream =
            tools::phone::http2::h2_bytes(tools::phone::http2::H2Frame{tools::phone::http2::kData, 0x1, 1, {}});
        co_await write_all_flush(client.socket(), end_stream);
        Bytes answer;
        while (answer.size() < 3 * 1024 * 1024 + 123) {
          co_await client.pump();
          while (auto payload = client.take_payload(1)) append(answer, *payload);
        }
        co_return answer;
      }(std::move(stream), headers, body),
      std::chrono::seconds(8));
  EXPECT_TRUE(received == blob);
  const std::string log = server.log_with({"recv WINDOW_UPDATE frame <length=4, flags=0x00, stream_id=1>"});
  EXPECT_NE(log.find("recv WINDOW_UPDATE frame <length=4, flags=0x00, stream_id=1>"), std::string::npos);
  EXPECT_NE(log.find("recv DATA frame <length=16384, flags=0x00, stream_id=1>"), std::string::npos);
  EXPECT_EQ(log.find("send GOAWAY"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(log.find("send RST_STREAM"), std::string::npos) << log.substr(0, 4000);
}

}  // namespace
}  // namespace pelorus::xpc
