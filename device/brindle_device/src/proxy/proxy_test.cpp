// The proxy: what names one, the CONNECT exchange against scripted proxies on loopback, and a
// whole dial through Debian's tinyproxy to an echo service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/read_write.hpp"
#include "frame/operation_failure.hpp"
#include "proxy/dial.hpp"
#include "proxy/proxy.hpp"
#include "frame/time_limit.hpp"

namespace brindle_device::proxy {

using namespace frame;

namespace {

using namespace std::chrono_literals;

// Only named in the CONNECT requests: the scripted proxies answer by themselves, so nothing in
// these tests connects to this address.
const std::string kPhone = "10.0.0.5";
constexpr std::uint16_t kPhonePort = 49152;

TEST(ProxyParse, TakesOnlyPlainHttpWithAHostAndAPort) {
  struct Case {
    std::string text;
    // Empty when parse has to refuse the text.
    std::optional<Proxy> proxy;
  };
  const std::vector<Case> cases = {
      {"http://192.168.1.20:3128/", Proxy{"192.168.1.20", 3128}},
      {"http://proxy.example.net:8080", Proxy{"proxy.example.net", 8080}},
      {"http://p:+65535", Proxy{"p", 65535}},
      {"192.168.1.20:3128", std::nullopt},
      {"https://proxy:3128", std::nullopt},
      {"http://proxy", std::nullopt},
      {"http://:3128", std::nullopt},
      {"http://proxy:0", std::nullopt},
      {"http://proxy:65536", std::nullopt},
      {"http://proxy:+", std::nullopt},
      {"http://proxy:-", std::nullopt},
      {"http://proxy:-1", std::nullopt},
      {"http://[::1]:3128", std::nullopt},
      {"http://user@proxy:3128", std::nullopt},
      {"http://proxy:3128//", std::nullopt},
      {"http://pro xy:3128", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.text);
    if (c.proxy) {
      ASSERT_TRUE(std::holds_alternative<Proxy>(parsed)) << c.text;
      EXPECT_EQ(std::get<Proxy>(parsed), *c.proxy) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
      EXPECT_EQ(std::get<std::string>(parsed),
                "\u201C" + c.text + "\u201D isn't a proxy this takes: http://<host>:<port>");
    }
  }
}

TEST(ProxyParse, TheFirstNamedProxyStays) {
  // An instance of its own, so the process-wide proxy stays unnamed; the ProxyReach test depends
  // on that.
  ProxyName proxy;
  EXPECT_FALSE(proxy.named());
  EXPECT_EQ(proxy.name("proxy:1"), "\u201Cproxy:1\u201D isn't a proxy this takes: http://<host>:<port>");
  EXPECT_FALSE(proxy.named());
  // The refused text before this left nothing named, so this naming still counts as the first.
  EXPECT_EQ(proxy.name("http://first:1"), std::nullopt);
  EXPECT_EQ(proxy.name("http://second:2"), "a proxy is named already");
  EXPECT_EQ(proxy.named(), (Proxy{"first", 1}));
}

// A listening socket on 127.0.0.1 and a thread that answers one connection with `answer`.
class ScriptedProxy {
 public:
  using Answer = std::function<void(int fd, const std::string& request)>;
  // `reads_request`: reads up to the request's blank line before answering (a proxy does; the
  // phone behind it does not).
  explicit ScriptedProxy(Answer answer, bool reads_request = true) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back. The socket
    // already listens before the thread starts, so a client may connect before accept is reached.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    socklen_t size = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    // The script is moved into the thread because the constructor's parameter is gone once the
    // constructor returns.
    thread_ = std::thread([this, answer = std::move(answer), reads_request] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      // Shutting the listener down makes a waiting accept fail, so the thread also ends in tests
      // where nobody connects, and accepted_ stays false.
      if (fd < 0) return;
      accepted_ = true;
      // Read byte by byte up to the blank line, so that whatever follows it, such as the "ping"
      // that echo waits for, is still in the socket when the script runs.
      std::string request;
      char c;
      while (reads_request && !request.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) request.push_back(c);
      // Stored without a lock: request() reads it only after joining this thread.
      request_ = request;
      answer(fd, request);
      ::close(fd);
    });
  }
  // The shutdown wakes a thread still waiting in accept, and the descriptor is closed only after
  // the join, when the thread can't use it any more. The join also waits for the script, so a
  // script that waits for a flag needs the flag set before this runs.
  ~ScriptedProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  Proxy proxy() const { return {"127.0.0.1", port_}; }
  std::string display() const { return "the proxy 127.0.0.1:" + std::to_string(port_); }
  // Only once the answer has been given (the proxy's thread has ended).
  std::string request() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    // An empty thread takes the joined one's place, so the destructor or a second request() has
    // something to join; joining a thread twice would throw.
    thread_ = std::thread([] {});
    return request_;
  }
  bool accepted() const { return accepted_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
  // Atomic because a test may read it while the proxy's thread is still running.
  std::atomic<bool> accepted_{false};
};

// MSG_NOSIGNAL makes sending to a closed peer an error result; without it SIGPIPE could end the
// whole test process.
void say(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// The socket's peer answers "ping" with what the proxy's script echoes.
std::string exchange(int fd) {
  say(fd, "ping");
  char buffer[4] = {};
  // Waits for all four bytes or the end of the stream. On a descriptor left non-blocking this
  // could fail before the echo arrives and give an empty string, so the callers also check that
  // through hands out a blocking one.
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_WAITALL);
  ::close(fd);
  return std::string(buffer, n > 0 ? std::size_t(n) : 0);
}

// Returns after four bytes, or with nothing sent when the peer closes without writing.
void echo(int fd) {
  char buffer[4];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_WAITALL);
  if (n > 0) ::send(fd, buffer, std::size_t(n), MSG_NOSIGNAL);
}

TEST(ProxyThrough, AnAgreeingProxyBecomesAPipeToThePhone) {
  // Agreement comes as 200 or 204, from HTTP/1.1 or 1.0, with or without a header line, and once
  // with bare line feeds as line ends.
  for (const std::string agreed :
       {"HTTP/1.1 200 Connection established\r\n\r\n", "HTTP/1.0 200 OK\r\nVia: x\r\n\r\n", "HTTP/1.1 204 Fine\n\n"}) {
    ScriptedProxy scripted([&](int fd, const std::string&) {
      say(fd, agreed);
      echo(fd);
    });
    const Connected connected = through(scripted.proxy(), kPhone, kPhonePort, 5s);
    // The message is evaluated only when the assertion fails, so std::get doesn't throw for a
    // result that holds a descriptor.
    ASSERT_TRUE(std::holds_alternative<int>(connected)) << std::get<std::string>(connected);
    // Has to come before request(), which joins the proxy's thread: that thread sits in echo until
    // the ping arrives or the connection closes.
    EXPECT_EQ(exchange(std::get<int>(connected)), "ping") << agreed;
    EXPECT_EQ(scripted.request(), "CONNECT 10.0.0.5:49152 HTTP/1.1\r\nHost: 10.0.0.5:49152\r\n\r\n");
  }
}

TEST(ProxyThrough, EveryOtherAnswerIsItsFailure) {
  struct Case {
    std::function<void(int)> answer;
    // An empty text marks the case in which the tunnel has to be made.
    std::string failure;  // after the proxy's display name
  };
  // "2000" must not pass as 200 with a digit to spare, and HTTP/2 isn't taken even with status
  // 200. A blank first line reads as "no status", 4096 bytes without a line end are too many, and
  // a status line without the blank line after it is an answer cut short.
  const std::vector<Case> cases = {
      {[](int fd) { say(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"); },
       " didn't connect to 10.0.0.5:49152 (HTTP/1.1 407 Proxy Authentication Required)"},
      {[](int fd) { say(fd, "HTTP/1.1 2000 Odd\r\n\r\n"); }, " didn't connect to 10.0.0.5:49152 (HTTP/1.1 2000 Odd)"},
      {[](int fd) { say(fd, "HTTP/2 200\r\n\r\n"); }, " didn't connect to 10.0.0.5:49152 (HTTP/2 200)"},
      {[](int fd) { say(fd, "\r\n\r\n"); }, " didn't connect to 10.0.0.5:49152 (no status)"},
      {[](int fd) { say(fd, "HTTP/1.1 200 \xFF\r\n\r\n"); }, ""},
      {[](int fd) { say(fd, std::string(4096, 'a')); }, " answered with more than a proxy does"},
      {[](int fd) { say(fd, "HTTP/1.1 200 OK\r\n"); }, " closed before it answered"},
  };
  for (const Case& c : cases) {
    ScriptedProxy scripted([&](int fd, const std::string&) { c.answer(fd); });
    const Connected connected = through(scripted.proxy(), kPhone, kPhonePort, 5s);
    if (c.failure.empty()) {
      // A reason that isn't UTF-8 is no reason to refuse the tunnel.
      ASSERT_TRUE(std::holds_alternative<int>(connected));
      ::close(std::get<int>(connected));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(connected)) << c.failure;
    EXPECT_EQ(std::get<std::string>(connected), scripted.display() + c.failure);
  }
}

TEST(ProxyThrough, ASilentProxyRunsOutOfTimeAndNamesTheWholeLimit) {
  // Declared before the proxy, so it outlives the thread that polls it.
  std::atomic<bool> done{false};
  ScriptedProxy scripted([&](int, const std::string&) {
    while (!done) std::this_thread::sleep_for(5ms);
  });
  const Connected connected = through(scripted.proxy(), kPhone, kPhonePort, Seconds(0.25));
  // Set before the assertions, because a failing ASSERT returns at once and the proxy's destructor
  // would then wait for a script that never ends.
  done = true;
  ASSERT_TRUE(std::holds_alternative<std::string>(connected));
  EXPECT_EQ(std::get<std::string>(connected), scripted.display() + ": no answer within 0.25 s");
}

TEST(ProxyThrough, APhoneHostThatWouldChangeTheRequestIsRefusedBeforeAnyConnection) {
  // Sent as given, the first host would add a header line of its own to the CONNECT request. The
  // empty host is refused with the same text.
  for (const std::string host : {"10.0.0.5\r\nX-Injected: 1", "10.0.0.5 HTTP/1.0\n", "a b", "tab\there", ""}) {
    ScriptedProxy scripted([](int, const std::string&) {});
    const Connected connected = through(scripted.proxy(), host, kPhonePort, 5s);
    ASSERT_TRUE(std::holds_alternative<std::string>(connected));
    EXPECT_EQ(std::get<std::string>(connected),
              scripted.display() + ": the phone's host holds a space or a control character");
    // Shows that the host is checked before the proxy is dialled, not after.
    EXPECT_FALSE(scripted.accepted());
  }
}

TEST(ProxyThrough, AProxyWithNoListenerIsItsSystemError) {
  ScriptedProxy closed([](int, const std::string&) {});
  // The address is taken while the listener is up; once request() has shut it down, the system
  // refuses connections to that port.
  const Proxy gone = closed.proxy();
  closed.request();  // ends the listener
  const Connected connected = through(gone, kPhone, kPhonePort, 5s);
  ASSERT_TRUE(std::holds_alternative<std::string>(connected));
  EXPECT_EQ(std::get<std::string>(connected), gone.display() + ": Connection refused");
}

TEST(ProxyThrough, ADialItsCallerGaveUpOnLeavesNoConnectionBehind) {
  // The silent proxy keeps the connection until the dial's side closes it (or 5 s pass).
  std::atomic<bool> closed{false};
  ScriptedProxy scripted([&](int fd, const std::string&) {
    pollfd p{fd, POLLIN, 0};
    char c;
    // poll reports data as well as the end of the stream; only a recv of 0 bytes means that the
    // dial's side closed. When poll times out, closed stays false.
    closed = ::poll(&p, 1, 5000) == 1 && ::recv(fd, &c, 1, 0) == 0;
  });
  // The outer optional is filled when the coroutine gets past its wait, the inner one only when
  // the dial finished in time. A dial given up on therefore leaves an outer value holding an empty
  // inner one.
  std::optional<std::optional<std::unique_ptr<pelorus::TcpStream>>> dialled;
  {
    // In a block of its own, so the context and whatever it still owns are destroyed before the
    // checks.
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // The 100 ms outside are far shorter than the dial's own 20 s, so it is the caller's
          // limit that ends the exchange.
          auto within_limit = co_await within(100ms, dial_through(scripted.proxy(), kPhone, kPhonePort, 20s));
          dialled = std::move(within_limit);
        },
        asio::detached);
    // Returns when no work is left. A dial that went on in the background would hold this past the
    // proxy's 5 s and leave closed false.
    io.run();
  }
  ASSERT_TRUE(dialled.has_value());
  EXPECT_FALSE(dialled->has_value());
  // request() joins the proxy's thread, so closed has its final value when the next line reads it.
  EXPECT_EQ(scripted.request(), "CONNECT 10.0.0.5:49152 HTTP/1.1\r\nHost: 10.0.0.5:49152\r\n\r\n");
  EXPECT_TRUE(closed);
}

TEST(ProxyThrough, ADialGivesTheExchangesFailureText) {
  ScriptedProxy scripted(
      [](int fd, const std::string&) { say(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"); });
  asio::io_context io;
  // use_future stores the coroutine's exception for get() to throw again. Nothing runs until
  // io.run(), which has to come before get() on this one thread or get() would wait for ever.
  auto dialled = asio::co_spawn(io, dial_through(scripted.proxy(), kPhone, kPhonePort, 5s), asio::use_future);
  io.run();
  try {
    dialled.get();
    ADD_FAILURE() << "the dial went through";
  } catch (const OperationFailure& failure) {
    EXPECT_EQ(failure.text(),
              scripted.display() + " didn't connect to 10.0.0.5:49152 (HTTP/1.1 407 Proxy Authentication Required)");
  }
}

TEST(ProxyReach, WithoutAProxyOnlyAnAddressIsReached) {
  // reach looks up no names, and it takes an IPv6 address only in brackets, so a bare "::1" is
  // refused as well.
  EXPECT_EQ(std::get<std::string>(reach("phone.local", 62078, 1s)), "phone.local:62078 isn't an address");
  EXPECT_EQ(std::get<std::string>(reach("::1", 62078, 1s)), "::1:62078 isn't an address");
  // Connected to directly, it gets no CONNECT request, so it goes straight to its script. The test
  // closes the connection without writing, which ends echo.
  ScriptedProxy listener([](int fd, const std::string&) { echo(fd); }, false);
  const Connected connected = reach("127.0.0.1", listener.proxy().port, 2s);
  ASSERT_TRUE(std::holds_alternative<int>(connected));
  ::close(std::get<int>(connected));
}

// Debian's tinyproxy on a loopback port of its own, started for the test and ended with it.
class Tinyproxy {
 public:
  // The port is free when chosen but another test may take it before tinyproxy binds it, and
  // tinyproxy then exits: it starts again on another port, up to a few times.
  Tinyproxy() {
    // The process id keeps test processes that run at the same time out of each other's
    // configuration.
    folder_ = std::filesystem::temp_directory_path() / ("tinyproxy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    for (int attempt = 0; attempt < 4 && !ready_; ++attempt) {
      // Ends and reaps the child of a failed attempt before pid_ is overwritten; on the first
      // round there is none.
      stop();
      start();
      ready_ = awaitListening();
    }
  }
  ~Tinyproxy() {
    stop();
    std::filesystem::remove_all(folder_);
  }
  // Whether it takes connections.
  bool ready() const { return ready_; }
  Proxy proxy() const { return {"127.0.0.1", port_}; }

 private:
  void start() {
    // Bound to port 0 only to learn a free port, then closed so that tinyproxy can bind it.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    ::close(probe);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the fork lets tinyproxy read it.
    std::ofstream(folder_ / "tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 10\n"
                                              << "Allow 127.0.0.1\nMaxClients 4\nLogLevel Critical\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      // With "-d" tinyproxy stays in the foreground, so pid_ remains the id of the proxy itself.
      // If execl fails, _exit ends the child without running the exit handlers it copied from the
      // test process, and alive() sees it gone.
      const std::string conf = (folder_ / "tinyproxy.conf").string();
      ::execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), nullptr);
      ::_exit(127);
    }
  }
  bool alive() {
    if (pid_ <= 0) return false;
    // 0 means that the child is still running. Otherwise it has been reaped here, and pid_ is
    // cleared so that stop() can't signal an id the system may have given to another process.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  // Within 5 s: tinyproxy answers on its port and is still running a moment later (a tinyproxy
  // that lost its port to another listener has exited by then).
  bool awaitListening() {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until && alive()) {
      // Goes straight to the port, since no process-wide proxy is named in these tests.
      const Connected reached = reach("127.0.0.1", port_, 200ms);
      if (const int* fd = std::get_if<int>(&reached)) {
        ::close(*fd);
        std::this_thread::sleep_for(50ms);
        return alive();
      }
      // A refused connection returns at once, so without this pause the loop would spin until
      // tinyproxy listens.
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void stop() {
    // Also keeps -1 away from kill and waitpid, where it stands for many processes instead of one.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  std::uint16_t port_ = 0;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(ProxyThrough, DebiansTinyproxyCarriesADialToAnEchoService) {
  if (!std::filesystem::exists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed (tools/install-deps)";
  Tinyproxy tinyproxy;
  ASSERT_TRUE(tinyproxy.ready());
  // Plays the phone: what arrives through the tunnel is the bare ping with no request before it,
  // so it must not wait for a blank line.
  ScriptedProxy phone([](int fd, const std::string&) { echo(fd); }, false);
  asio::io_context io;
  auto dialled = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::string> {
        auto stream = co_await dial_through(tinyproxy.proxy(), "127.0.0.1", phone.proxy().port, 5s);
        // The length 4 leaves out the literal's terminating null, matching the four bytes that
        // echo reads.
        co_await stream->write_all(pelorus::ByteView(reinterpret_cast<const std::uint8_t*>("ping"), 4));
        pelorus::Bytes back = co_await pelorus::read_exact(*stream, 4);
        co_return std::string(back.begin(), back.end());
      },
      asio::use_future);
  io.run();
  EXPECT_EQ(dialled.get(), "ping");
}

TEST(ProxyThrough, TinyproxysRefusalReachesTheDialAsItsStatusLine) {
  if (!std::filesystem::exists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed (tools/install-deps)";
  Tinyproxy tinyproxy;
  ASSERT_TRUE(tinyproxy.ready());
  ScriptedProxy closed([](int, const std::string&) {});
  // A port whose listener is shut down on the next line but one, so tinyproxy's own connection to
  // it fails and it has to answer with an error status.
  const std::uint16_t nobody = closed.proxy().port;
  closed.request();
  const Connected connected = through(tinyproxy.proxy(), "127.0.0.1", nobody, 5s);
  ASSERT_TRUE(std::holds_alternative<std::string>(connected));
  // Stops inside the HTTP version, because the rest of the status line is tinyproxy's own wording.
  const std::string prefix = "the proxy 127.0.0.1:" + std::to_string(tinyproxy.proxy().port) +
                             " didn't connect to 127.0.0.1:" + std::to_string(nobody) + " (HTTP/1.";
  EXPECT_TRUE(std::get<std::string>(connected).starts_with(prefix)) << std::get<std::string>(connected);
}

}  // namespace
}  // namespace brindle_device::proxy
