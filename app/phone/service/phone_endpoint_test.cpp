
/*
 * Checks the endpoint's head rules, its reading from a socket, its reply bytes and the challenge
 * and signature rules of PhoneAuth. The head cases call parse() directly, while the receive tests
 * send real bytes through a socket pair and replace the clock with a function, so that no test
 * waits for seconds to pass. PhoneAuth takes its time as an argument and is tested with plain
 * numbers. Expected signatures mostly come from a Python process, so an error in the C++ digest
 * cannot confirm itself.
 */
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "phone/service/phone_auth.hpp"
#include "phone/service/phone_io.hpp"
#include "tests/support/phone/python_tool.hpp"

namespace valtric::phone::service {
namespace {

constexpr const char* mac = "100.64.0.1";

// Joins the lines without a final line end, because receive() cuts the head off before "\r\n\r\n"
// and parse() would refuse an empty last line for its missing colon.
std::string head(const std::string& requestLine, const std::vector<std::string>& headers) {
  std::string text = requestLine;
  for (const auto& h : headers) text += "\r\n" + h;
  return text;
}

// One head and its outcome; an empty `expected` means that parse() must refuse the head.
struct HeadCase {
  const char* name;
  std::string head;
  std::optional<PhoneIO::Head> expected;
};

class HeadRules : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadRules, AcceptOnlyTheTwoRequestsOfThePairedPhone) {
  EXPECT_EQ(PhoneIO::parse(GetParam().head, mac), GetParam().expected);
}

const std::string host = std::string("Host: ") + mac + ":8421";

// The lengths 114, 115, 4608 and 4609 stand on both sides of each limit. The "task" case also
// mixes letter case and puts blanks around the host, which parse() must ignore. Most refused heads
// differ from an accepted one in a single point, so a failure names the rule that broke. The last
// argument turns `name` into the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Endpoint, HeadRules,
    ::testing::Values(
        HeadCase{"challenge", head("GET /challenge HTTP/1.1", {host}), PhoneIO::Head{"challenge", 0}},
        HeadCase{"challenge_length_zero", head("GET /challenge HTTP/1.1", {host, "Content-Length: 0"}),
                 PhoneIO::Head{"challenge", 0}},
        HeadCase{"challenge_with_body", head("GET /challenge HTTP/1.1", {host, "Content-Length: 3"}), std::nullopt},
        HeadCase{"challenge_length_00", head("GET /challenge HTTP/1.1", {host, "Content-Length: 00"}), std::nullopt},
        HeadCase{"task", head("POST /task HTTP/1.1", {"HOST:  " + std::string(mac) + ":8421\t", "content-LENGTH: 200"}),
                 PhoneIO::Head{"task", 200}},
        HeadCase{"task_shortest", head("POST /task HTTP/1.1", {host, "Content-Length: 115"}),
                 PhoneIO::Head{"task", 115}},
        HeadCase{"task_longest", head("POST /task HTTP/1.1", {host, "Content-Length: 4608"}),
                 PhoneIO::Head{"task", 4608}},
        HeadCase{"task_too_short", head("POST /task HTTP/1.1", {host, "Content-Length: 114"}), std::nullopt},
        HeadCase{"task_too_long", head("POST /task HTTP/1.1", {host, "Content-Length: 4609"}), std::nullopt},
        HeadCase{"task_length_signed", head("POST /task HTTP/1.1", {host, "Content-Length: +200"}), std::nullopt},
        HeadCase{"task_without_length", head("POST /task HTTP/1.1", {host}), std::nullopt},
        HeadCase{"host_without_port", head("GET /challenge HTTP/1.1", {std::string("Host: ") + mac}), std::nullopt},
        HeadCase{"host_other_port", head("GET /challenge HTTP/1.1", {std::string("Host: ") + mac + ":80"}),
                 std::nullopt},
        HeadCase{"host_missing", head("GET /challenge HTTP/1.1", {}), std::nullopt},
        HeadCase{"origin", head("GET /challenge HTTP/1.1", {host, "Origin: http://evil"}), std::nullopt},
        HeadCase{"sec_fetch_site", head("GET /challenge HTTP/1.1", {host, "SEC-FETCH-SITE: none"}), std::nullopt},
        HeadCase{"transfer_encoding",
                 head("POST /task HTTP/1.1", {host, "Content-Length: 200", "Transfer-Encoding: x"}), std::nullopt},
        HeadCase{"duplicate_header", head("GET /challenge HTTP/1.1", {host, "X-A: 1", "x-a: 2"}), std::nullopt},
        HeadCase{"name_with_space", head("GET /challenge HTTP/1.1", {host, "X A: 1"}), std::nullopt},
        HeadCase{"line_without_colon", head("GET /challenge HTTP/1.1", {host, "nonsense"}), std::nullopt},
        HeadCase{"empty_name", head("GET /challenge HTTP/1.1", {host, ": 1"}), std::nullopt},
        HeadCase{"http_1_0", head("GET /challenge HTTP/1.0", {host}), std::nullopt},
        HeadCase{"double_space", head("GET  /challenge HTTP/1.1", {host}), std::nullopt},
        HeadCase{"other_path", head("GET /task HTTP/1.1", {host}), std::nullopt},
        HeadCase{"other_method", head("PUT /task HTTP/1.1", {host, "Content-Length: 200"}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One side of a socket pair, fed by a thread in pieces.
struct Pair {
  int fds[2];
  // A stream pair keeps no message borders, just like a TCP connection, so pieces written
  // separately may arrive joined.
  Pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
  ~Pair() {
    close(fds[0]);
    // end() has set this to -1 if it closed the descriptor already; closing the same number twice
    // could hit a descriptor opened since.
    if (fds[1] >= 0) close(fds[1]);
  }
  void send(const std::string& bytes) { PhoneIO::send(fds[1], bytes); }
  // Closing the writing side lets the reader take what is still buffered and then get 0 from recv,
  // which is how receive() sees a request that ended early.
  void end() {
    close(fds[1]);
    fds[1] = -1;
  }
};

// The default clock stands still, so the time limit cannot end a test that is not about it.
std::optional<PhoneIO::Request> receiveFrom(
    Pair& pair, const std::function<double()>& now = [] { return 0.0; }) {
  return PhoneIO::receive(pair.fds[0], mac, now);
}

TEST(EndpointReceive, ReadsABodyThatArrivesInPieces) {
  Pair pair;
  std::string body(120, 'b');
  // The body comes as 50 and then 70 bytes, so receive() has to go on reading after it has
  // accepted the head, unless the pieces happen to arrive together.
  std::thread feeder([&] {
    pair.send("POST /task HTTP/1.1\r\n" + host + "\r\nContent-Length: 120\r\n\r\n");
    pair.send(body.substr(0, 50));
    pair.send(body.substr(50));
  });
  auto request = receiveFrom(pair);
  feeder.join();
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, (PhoneIO::Request{"task", body}));
}

TEST(EndpointReceive, RefusesWhatBreaksItsLimits) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string task = "POST /task HTTP/1.1\r\n" + host + "\r\nContent-Length: 120\r\n\r\n";
  // With a promised length of 120, a body of 121 bytes is refused as surplus, and one of 100 bytes
  // is refused when recv returns 0. The 9000 bytes without an empty line pass `headLimit` before
  // any head can be parsed.
  for (const auto& c :
       {Case{"more_than_the_length", task + std::string(121, 'b')}, Case{"ended_early", task + std::string(100, 'b')},
        Case{"head_without_end", "GET /challenge HTTP/1.1\r\n" + host + "\r\nX: " + std::string(9000, 'a')},
        Case{"head_too_long", "GET /challenge HTTP/1.1\r\nX: " + std::string(8200, 'a') + "\r\n\r\n"},
        Case{"head_not_utf8", "GET /challenge HTTP/1.1\r\n" + host + "\r\nX: \xff\r\n\r\n"}}) {
    Pair pair;
    std::thread feeder([&] {
      pair.send(c.bytes);
      pair.end();
    });
    EXPECT_FALSE(receiveFrom(pair)) << c.name;
    // The thread uses `pair` and `c` by reference, so it must be joined before the round ends and
    // `pair` closes its descriptors.
    feeder.join();
  }
}

TEST(EndpointReceive, GivesUpOnceSevenSecondsHavePassedSinceTheStart) {
  // The rest of the request is there before the second read, which starts `late` seconds after
  // the first reading of the clock.
  for (double late : {6.9, 7.0}) {
    Pair pair;
    pair.send("GET /challenge HTTP/1.1\r\n");
    int readings = 0;
    // Reading 1 is the start, reading 2 comes before the first recv and reading 3 before the
    // second. The clock itself sends the rest at reading 3, so no thread is needed and the second
    // recv finds data waiting. 6.9 is still under the limit; 7.0 reaches it and receive() gives up
    // without reading.
    auto request = receiveFrom(pair, [&] {
      if (++readings == 3) pair.send(host + "\r\n\r\n");
      return readings == 3 ? late : 0.0;
    });
    EXPECT_EQ(request.has_value(), late < 7) << late;
  }
}

TEST(EndpointReply, IsTheFixedHeadAndTheBody) {
  // Content-Length counts bytes: 23 ASCII characters and 3 bytes for the ellipsis make 26.
  EXPECT_EQ(PhoneIO::reply(202, "Opening iPhone controls\u2026"),
            "HTTP/1.1 202 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 26\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\nOpening iPhone controls\u2026");
  EXPECT_TRUE(PhoneIO::reply(403, "x").starts_with("HTTP/1.1 403 Rejected\r\n"));
}

// Signatures worked out by Python's hashlib, not by our own digest code.
std::string pythonSignature(const std::string& challenge, const std::string& task, const std::string& key) {
  // The texts travel as hex because a program argument cannot hold a NUL, which one of the signed
  // tasks contains. Python decodes them as UTF-8, so they must be valid, and prints without a line
  // feed, so the output can be used as it is.
  auto run = testing::python(
      "import hashlib, sys\n"
      "c, t, k = (bytes.fromhex(a).decode() for a in sys.argv[1:4])\n"
      "print(hashlib.sha256((c + '\\n' + t + '\\n' + k).encode()).hexdigest(), end='')\n",
      {[&] {
         std::string hex;
         // The unsigned type keeps both indexes within 0 to 15 for bytes above 127; byte 10
         // becomes "0a".
         for (unsigned char b : challenge) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
         return hex;
       }(),
       [&] {
         std::string hex;
         for (unsigned char b : task) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
         return hex;
       }(),
       [&] {
         std::string hex;
         for (unsigned char b : key) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
         return hex;
       }()});
  EXPECT_EQ(run.status, 0) << run.out;
  return run.out;
}

const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(PhoneAuthChallenges, TwelveLiveAtMostAndEachExpiresAfterThirtyFiveSeconds) {
  PhoneAuth auth(key);
  // The twelve challenges are made at 100 to 111 and expire at 135 to 146, so all of them are
  // still live at 134.9.
  for (int i = 0; i < 12; ++i) {
    auto c = auth.challenge(100 + i);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->size(), 48u);
    EXPECT_EQ(c->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_FALSE(auth.challenge(120));
  EXPECT_FALSE(auth.challenge(134.9));
  EXPECT_TRUE(auth.challenge(135));  // the first one is 35 s old
  // The call before took the one place that was freed, and the next challenge expires only at 136.
  EXPECT_FALSE(auth.challenge(135));
}

TEST(PhoneAuthConsume, AcceptsAPythonSignedTaskOnceAndRefusesEveryFlaw) {
  PhoneAuth auth(key);
  auto challenge = *auth.challenge(0);
  const std::string task = "Open Maps\nand find coffee";
  const auto signature = pythonSignature(challenge, task, key);
  // The digest is the same, but sign() writes lower-case hex and the comparison goes byte by byte.
  std::string upper = signature;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string body;
    double at;
  };
  const std::string longTask(1001, 'x');
  // All cases share one challenge, which works only because a refused body does not use it up. The
  // tasks that break a rule of their own carry a correct signature, so it is the task check that
  // must refuse them. "expired" comes at exactly 35, the first moment at which a challenge made at
  // 0 no longer counts. The NUL task gives its length of 3, as the string would otherwise end at
  // "a".
  for (const auto& c :
       {Case{"upper_case_signature", challenge + "\n" + upper + "\n" + task, 1},
        Case{"wrong_key", challenge + "\n" + pythonSignature(challenge, task, key + "0") + "\n" + task, 1},
        Case{"expired", challenge + "\n" + signature + "\n" + task, 35},
        Case{"unknown_challenge", std::string(48, 'a') + "\n" + signature + "\n" + task, 1},
        Case{"two_parts", challenge + "\n" + signature, 1},
        Case{"too_long", challenge + "\n" + pythonSignature(challenge, longTask, key) + "\n" + longTask, 1},
        Case{"only_spaces", challenge + "\n" + pythonSignature(challenge, "  \n ", key) + "\n  \n ", 1},
        Case{"nul",
             challenge + "\n" + pythonSignature(challenge, std::string("a\0b", 3), key) + "\n" + std::string("a\0b", 3),
             1}}) {
    EXPECT_FALSE(auth.consume(c.body, c.at)) << c.name;
  }
  // Failed attempts used nothing up.
  EXPECT_EQ(auth.consume(challenge + "\n" + signature + "\n" + task, 1), task);
  // At 2 the challenge would still be live, so only its removal by the accepted call explains this
  // refusal.
  EXPECT_FALSE(auth.consume(challenge + "\n" + signature + "\n" + task, 2));
}

TEST(PhoneAuthConsume, CountsUserPerceivedCharacters) {
  PhoneAuth auth(key);
  auto challenge = *auth.challenge(0);
  std::string flags;
  // Each flag is two code points of 4 bytes each, so counting bytes or code points would exceed
  // the limit of 1000.
  for (int i = 0; i < 1000; ++i) flags += "\U0001F1E9\U0001F1EA";  // 1000 flags, 8000 bytes
  EXPECT_EQ(characterCount(flags), 1000u);
  // consume() has no byte limit of its own; parse() would refuse a body of this size before it got
  // here.
  EXPECT_EQ(auth.consume(challenge + "\n" + auth.sign(challenge, flags) + "\n" + flags, 1), flags);
}

}  // namespace
}  // namespace valtric::phone::service
