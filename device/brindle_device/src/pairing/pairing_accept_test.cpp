// The pairing listener's accept loop through the C interface, with phones of the test's own:
// the pair-setup phone of the RemotePairing tests, and raw sockets for the ones that misbehave.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "brindle_device.h"
#include "core/streams.hpp"
#include "pairing/pairing_exchange.hpp"
#include "pairing/pairing_host_identity.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "core/base64.hpp"
#include "tests/support/brindle/library_text.hpp"
#include "tests/support/brindle/listening_mac.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/remote_pairing/frames.hpp"
#include "tools/phone/remote_pairing/phone_pairing.hpp"

namespace brindle_device::pairing {

using namespace frame;

namespace {

using namespace std::chrono_literals;
using tools::phone::remote_pairing::PhoneIdentity;
using tools::phone::remote_pairing::PhonePairing;
using tools::phone::remote_pairing::SetupMisbehaviour;
using tools::phone::remote_pairing::SetupOutcome;

using brindle_device::testing::take;

// What the library told through the callbacks.
struct Told {
  // br_pairing_accept runs on a thread of its own and the phones on others, so both lists are read
  // and written under this lock while an accept is running.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> notes;
  std::vector<std::string> codes;

  // `self` is the context pointer given to br_pairing_accept, here the fixture's `told`; a static
  // member function fits the plain C callback type and passes the text on to add().
  static void note(const char* text, void* self) { static_cast<Told*>(self)->add(&Told::notes, text); }
  static void code(const char* text, void* self) { static_cast<Told*>(self)->add(&Told::codes, text); }

  // A pointer to member picks the list, so both callbacks share one locked path. The text is
  // copied into a string, so `text` need only live as long as the call.
  void add(std::vector<std::string> Told::*list, const char* text) {
    std::lock_guard lock(mutex);
    (this->*list).push_back(text);
    changed.notify_all();
  }
  // Waits until `count` notes hold `part`.
  bool wait_notes(const std::string& part, std::size_t count = 1) {
    std::unique_lock lock(mutex);
    // The predicate runs with the lock held, so it calls holding() and not count(), which would
    // lock the same non-recursive mutex again. After five seconds without enough notes the result
    // is false.
    return changed.wait_for(lock, 5s, [&] { return holding(part) >= count; });
  }
  // Takes no lock itself: the caller must hold `mutex`.
  std::size_t holding(const std::string& part) {
    return std::count_if(notes.begin(), notes.end(), [&](const auto& n) { return n.find(part) != std::string::npos; });
  }
  std::size_t count(const std::string& part) {
    std::lock_guard lock(mutex);
    return holding(part);
  }
  // Blocks until the first code arrives and returns the newest one. After five seconds it gives
  // "no code", so a phone that waits for the code goes on with a wrong entry instead of hanging.
  std::string code_shown() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return !codes.empty(); });
    return codes.empty() ? "no code" : codes.back();
  }
};

// A socket connected to the listener from `from` (an IPv4 loopback address).
int connect_from(const char* from, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  // The kernel completes the handshake into the listener's backlog, so this succeeds even while no
  // accept is running; several tests fill the backlog this way before they start one.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
  return fd;
}

// MSG_NOSIGNAL makes a write to a closed connection an ordinary error, where SIGPIPE would end the
// whole test process. The messages are small enough to expect a single send to take them whole.
void send_all(int fd, const pelorus::Bytes& bytes) {
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Holds one listener and at most one accept thread at a time. A test calls listen(), then
// start_accept(), lets phones or raw sockets act, and collects the JSON reply with finish(); the
// two can be repeated on the same listener.
class PairingAccept : public ::testing::Test {
 protected:
  void SetUp() override {
    // The limits are shared by the whole process, so they are kept here and put back in TearDown,
    // or the short ones would leak into other tests.
    saved_ = pairing_limits();
    pairing_limits() = {20ms, 600ms, 800ms};
  }

  void TearDown() override {
    // Still joinable only when a test left before finish(), as after a failed ASSERT. Destroying a
    // joinable std::thread ends the process, and joining without the cancel could wait for a phone
    // that isn't coming.
    if (accepting_.joinable()) {
      br_pairing_cancel(pairing);
      accepting_.join();
      br_string_free(reply_);
    }
    // Freed only after the join above, because the accept thread uses the pairing until it
    // returns.
    br_pairing_free(pairing);
    pairing_limits() = saved_;
  }

  // With the default descriptor the library opens the listener itself; otherwise it is given a
  // socket that already listens, which the tests don't close themselves. `only` is the one address
  // to be answered, null for no restriction.
  void listen(int descriptor = -1, const char* only = nullptr) {
    char* info = nullptr;
    char* err = nullptr;
    pairing = br_pairing_listen_on("Studio", "Mac17,7", "studio.example", descriptor, only, &info, &err);
    // The streamed part is evaluated only on failure, so the error text is taken only then. ASSERT
    // needs a function returning void, which is why the results come back through members.
    ASSERT_NE(pairing, nullptr) << take(err);
    advert = nlohmann::json::parse(take(info));
    port = advert["port"].get<std::uint16_t>();
  }

  void start_accept(bool notes = true) {
    // The thread writes `reply_` and the test reads it only after joining, so the join orders the
    // two and no lock is needed.
    accepting_ = std::thread(
        [this, notes] { reply_ = br_pairing_accept(pairing, &Told::code, notes ? &Told::note : nullptr, &told); });
  }

  // The accept's reply, once it ended.
  std::string finish() {
    // After the join the thread is no longer joinable, so TearDown skips its branch and doesn't
    // free the reply a second time. It also allows another start_accept() on the fixture.
    accepting_.join();
    std::string text = reply_ ? reply_ : "null";
    br_string_free(reply_);
    reply_ = nullptr;
    return text;
  }

  // Pair-setup by a phone of the test's own, from 127.0.0.1; the code is the one the library showed.
  std::future<SetupOutcome> phone(SetupMisbehaviour bad = {}, std::function<std::string()> code = {}) {
    // The default waits for the code on the phone's own thread, so neither the accept nor the
    // test's thread is held up by it.
    if (!code) code = [this] { return told.code_shown(); };
    // The phone needs its own thread and io_context because the test goes on to block in finish().
    // `bad` and `code` are captured by copy, as phone() returns before the work is done.
    return std::async(std::launch::async, [this, bad, code] {
      asio::io_context io;
      // run() blocks until the coroutine has its result, and the lambda passed to it is a
      // temporary living to the end of this statement, so what the coroutine reaches by reference
      // stays valid.
      return pelorus::testing::run(
          io,
          [&]() -> asio::awaitable<SetupOutcome> {
            auto stream = co_await pelorus::connect_tcp(io.get_executor(), {asio::ip::make_address("127.0.0.1"), port});
            PhonePairing peer(*stream, identity);
            co_return co_await peer.pair_setup(code, testing::announced_mac(advert), bad);
          }(),
          8s);
    });
  }

  // A phone that sees the code but enters it only once `late` is ready.
  std::future<SetupOutcome> phone_entering_after(std::shared_future<void> late) {
    // A shared_future is used because std::function needs a copyable callable and a plain future
    // can only be moved. The code is fetched before the wait, so the phone is held back at the
    // point of entering it.
    return phone({}, [this, late] {
      const std::string code = told.code_shown();
      late.wait();
      return code;
    });
  }

  // A raw handle: a test that frees it midway must set it to null or replace it through listen(),
  // since TearDown frees whatever is here.
  BRPairing* pairing = nullptr;
  nlohmann::json advert;
  std::uint16_t port = 0;
  Told told;
  PhoneIdentity identity;

 private:
  PairingLimits saved_;
  std::thread accepting_;
  char* reply_ = nullptr;
};

TEST_F(PairingAccept, PairsAPhoneArrivingAsIPv4OnTheDualStackListener) {
  listen();
  start_accept();
  auto outcome = phone();
  const std::string reply = finish();
  const SetupOutcome setup = outcome.get();

  // ordered_json keeps the keys as the reply wrote them, while plain json would sort them and hide
  // a change of order.
  const auto parsed = nlohmann::ordered_json::parse(reply);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "udid", "name", "model", "address", "pairing"})) << reply;
  EXPECT_EQ(parsed["ok"], true);
  EXPECT_EQ(parsed["udid"], identity.udid);
  EXPECT_EQ(parsed["name"], identity.name);
  EXPECT_EQ(parsed["model"], identity.model);
  EXPECT_EQ(parsed["address"], "127.0.0.1");
  const std::string text = parsed["pairing"];
  const auto record = pelorus::remote_pairing::RpPairingFile::from_bytes(pelorus::as_bytes(text));
  EXPECT_EQ(record.identifier(), advert["identifier"]);
  ASSERT_TRUE(record.peer_public_key());
  EXPECT_EQ(*record.peer_public_key(), identity.keys.public_key);
  EXPECT_EQ(record.peer_identifier(), identity.identifier);
  EXPECT_EQ(record.alt_irk(), identity.alt_irk);

  // The phone saw the Mac this listener describes.
  EXPECT_TRUE(setup.mac_signature_ok);
  EXPECT_EQ(setup.mac_identifier, advert["identifier"]);
  // The key in the saved record must be the one the phone received, or the two sides would hold
  // different ideas of the same Mac.
  EXPECT_EQ(pelorus::Bytes(record.e_public_key().begin(), record.e_public_key().end()), setup.mac_public_key);
  // Computed again from the identifier alone, so this also checks that the same identifier gives
  // the same serial number and MAC address each time.
  const HostIdentity host = host_identity(advert["identifier"].get<std::string>());
  EXPECT_EQ(*setup.mac_info.get("remotepairing_serial_number")->as_string(), host.serial_number);
  EXPECT_EQ(*setup.mac_info.get("mac")->as_data(), pelorus::Bytes(host.mac.begin(), host.mac.end()));
  // The altIRK handed to the phone must match the authTag in the advert, which is how the advert
  // can be recognised later.
  const pelorus::Bytes alt_irk = *setup.mac_info.get("altIRK")->as_data();
  const std::string tag = advert["txt"]["authTag"];
  const std::string identifier = advert["identifier"];
  EXPECT_TRUE(br_pairing_recognizes(alt_irk.data(), alt_irk.size(), identifier.c_str(), tag.c_str()));

  // Read without the lock: finish() has joined the accept thread.
  ASSERT_EQ(told.codes.size(), 1u);
  EXPECT_EQ(told.codes[0].size(), 6u);
  EXPECT_EQ(told.codes[0].find_first_not_of("0123456789"), std::string::npos);
  ASSERT_GE(told.notes.size(), 3u);
  EXPECT_EQ(told.notes[0], "listening on port " + std::to_string(port) + " (IPv4 and IPv6)");
  // The phone's port is chosen by the kernel, so only the start is compared. What follows the
  // prefix, the address with its port, is cut out below to check that the next note names the same
  // peer.
  EXPECT_EQ(told.notes[1].rfind("a connection from 127.0.0.1:", 0), 0u) << told.notes[1];
  const std::string name = told.notes[1].substr(std::string("a connection from ").size());
  EXPECT_EQ(told.notes[2], name + " asked for a code");
}

// A null note callback must be accepted, and pairing must not depend on it.
TEST_F(PairingAccept, PairsWithoutANoteCallback) {
  listen();
  start_accept(false);
  auto outcome = phone();
  EXPECT_EQ(nlohmann::json::parse(finish())["ok"], true);
  outcome.get();
  EXPECT_TRUE(told.notes.empty());
}

// Each phone that goes wrong before a code is shown gets its note, and the accept waits on.
TEST_F(PairingAccept, BadArrivalsAreNotedAndTheAcceptGoesOn) {
  listen();
  start_accept();
  ASSERT_TRUE(told.wait_notes("listening"));
  struct Arrival {
    std::function<void(int fd)> behave;
    const char* note;
    // Set when `behave` closed the descriptor itself; closing it again at the end could hit a
    // number that has since been reused.
    bool closes = false;
  };
  const nlohmann::json verify_handshake = {
      {"request", {{"_0", {{"handshake", {{"_0", {{"hostOptions", {{"attemptPairVerify", true}}}}}}}}}}}};
  // One connection per way to fail before a code. The 26 bytes of the second are the 15 of its
  // text and 11 of framing. The last one sends nothing and stays open, so it runs into the limit
  // for silent arrivals.
  const Arrival arrivals[] = {
      {[](int fd) { ::close(fd); }, "(0 bytes read, 0 written): it closed the connection", true},
      {[](int fd) { send_all(fd, tools::phone::remote_pairing::frame_bytes("not JSON at all")); },
       "(26 bytes read, 0 written): what it sent isn't JSON ("},
      {[&](int fd) {
         send_all(fd, tools::phone::remote_pairing::frame_bytes(
                          tools::phone::remote_pairing::plain_message(verify_handshake, "device", 0).dump()));
       },
       "it asked to verify an earlier pairing, not to make one"},
      {[](int) {}, "it asked for no code in time"},
  };
  // These stay open until the accept has ended, so that the library is the one to end them;
  // closing early could turn the expected reason into a closed connection.
  std::vector<int> open;
  for (const auto& arrival : arrivals) {
    const int fd = connect_from("127.0.0.1", port);
    arrival.behave(fd);
    if (!arrival.closes) open.push_back(fd);
    // Waiting for each note before the next arrival keeps the failures apart, one connection at a
    // time.
    ASSERT_TRUE(told.wait_notes(arrival.note)) << arrival.note;
  }
  auto outcome = phone();
  EXPECT_EQ(nlohmann::json::parse(finish())["ok"], true);
  outcome.get();
  for (int fd : open) ::close(fd);
  // One such note for each of the four, and none for the phone that paired.
  EXPECT_EQ(told.count("ended before a code was shown"), std::size(arrivals));
}

// Once a code has been shown the accept no longer waits for another phone: a failure ends it, and
// the reply tells why.
TEST_F(PairingAccept, FailuresAfterTheCodeEndTheAccept) {
  struct Case {
    const char* what;
    SetupMisbehaviour bad;
    const char* reply;
  };
  SetupMisbehaviour wrong_code;
  wrong_code.wrong_code = true;
  SetupMisbehaviour broken_m5;
  broken_m5.corrupt_m5 = true;
  // The first reply is compared as a whole, the second only by its fixed beginning, as find()
  // accepts text around it.
  const Case cases[] = {
      {"a wrong code", wrong_code,
       R"({"ok":false,"incomplete":true,"error":"the code entered on the device wasn't the one shown"})"},
      {"an M5 that does not open", broken_m5, "the pairing didn't complete: the connection ended after the code"},
  };
  for (const auto& c : cases) {
    listen();
    start_accept();
    auto outcome = phone(c.bad);
    const std::string reply = finish();
    EXPECT_NE(reply.find(c.reply), std::string::npos) << c.what << ": " << reply;
    // get() also waits for the phone's thread, which reads `port` and `advert`, before the next
    // round's listen() replaces them.
    try {
      outcome.get();
    } catch (const std::exception&) {
      // the phone may find the connection gone
    }
    br_pairing_free(pairing);
    // Keeps TearDown from freeing the same handle again after the last round.
    pairing = nullptr;
  }
}

// A phone that answers the code with an error of its own has refused the pairing.
TEST_F(PairingAccept, APhoneThatRefusesEndsItIncomplete) {
  listen();
  start_accept();
  using namespace tools::phone::remote_pairing;
  // Speaks the messages by hand, since the phone must stop after the code and send an error where
  // its proof would go.
  auto refusing = std::async(std::launch::async, [this] {
    asio::io_context io;
    pelorus::testing::run(
        io,
        [&]() -> asio::awaitable<void> {
          auto stream = co_await pelorus::connect_tcp(io.get_executor(), {asio::ip::make_address("127.0.0.1"), port});
          auto pairing_data = [](PhoneTlv tlv, bool start) {
            return nlohmann::json{{"event",
                                   {{"_0",
                                     {{"pairingData",
                                       {{"_0",
                                         {{"data", pelorus::base64_encode(tlv.encode())},
                                          {"kind", "setupManualPairing"},
                                          {"startNewSession", start}}}}}}}}}};
          };
          // attemptPairVerify is false here, so a new pairing is asked for; with true the listener
          // turns the phone down before any code, as the test of bad arrivals shows.
          const nlohmann::json handshake = {
              {"request", {{"_0", {{"handshake", {{"_0", {{"hostOptions", {{"attemptPairVerify", false}}}}}}}}}}}};
          co_await write_frame(*stream, plain_message(handshake, "device", 0));
          // Each reply is read before the next message goes out, which keeps the exchange in step;
          // the last argument of plain_message counts this phone's messages from 0.
          co_await read_frame(*stream);
          PhoneTlv m1;
          m1.add(tlv_type::Method, pelorus::Bytes{0});
          m1.add(tlv_type::State, pelorus::Bytes{1});
          co_await write_frame(*stream, plain_message(pairing_data(m1, true), "device", 1));
          co_await read_frame(*stream);
          // State 3 is the phone's answer to the code step, and the Error item in it makes it a
          // refusal.
          PhoneTlv refusal;
          refusal.add(tlv_type::State, pelorus::Bytes{3});
          refusal.add(tlv_type::Error, pelorus::Bytes{5});
          co_await write_frame(*stream, plain_message(pairing_data(refusal, false), "device", 2));
        }(),
        8s);
  });
  EXPECT_EQ(finish(), R"({"ok":false,"incomplete":true,"error":"the pairing was refused on the device"})");
  // Rethrows here whatever went wrong on the phone's thread, which would otherwise go unnoticed.
  refusing.get();
}

TEST_F(PairingAccept, ACodeNotEnteredInTimeEndsItIncomplete) {
  listen();
  start_accept();
  // Holds the phone back until the accept has given up, so the time limit alone decides the
  // outcome.
  std::promise<void> ended;
  auto outcome = phone_entering_after(ended.get_future().share());
  EXPECT_EQ(finish(), R"({"ok":false,"incomplete":true,"error":"the code wasn't entered in time"})");
  // Must come before get(): the phone waits on this without a limit. Its entry then meets an ended
  // connection, hence the exception.
  ended.set_value();
  EXPECT_THROW(outcome.get(), std::exception);
}

TEST_F(PairingAccept, CancelEndsItWithThePlainFailureBeforeAndAfterTheCode) {
  listen();
  start_accept();
  ASSERT_TRUE(told.wait_notes("listening"));
  br_pairing_cancel(pairing);
  // Comparing the whole parsed object also proves that "incomplete" is absent, which sets a cancel
  // apart from a failed pairing.
  EXPECT_EQ(nlohmann::json::parse(finish()), nlohmann::json::parse(R"({"ok":false,"error":"cancelled"})"));

  // A cancelled listener stays cancelled: the next accept ends at once.
  start_accept();
  EXPECT_EQ(nlohmann::json::parse(finish())["error"], "cancelled");
  br_pairing_free(pairing);

  listen();
  start_accept();
  std::promise<void> ended;
  auto outcome = phone_entering_after(ended.get_future().share());
  // Called only to wait: the cancel below must come after the code was shown.
  told.code_shown();
  br_pairing_cancel(pairing);
  EXPECT_EQ(nlohmann::json::parse(finish()), nlohmann::json::parse(R"({"ok":false,"error":"cancelled"})"));
  ended.set_value();
  EXPECT_THROW(outcome.get(), std::exception);
}

// IPV6_V6ONLY is left at the system's default, which on Linux lets the socket take IPv4 too. Port
// 0 lets the kernel choose, and listen() learns the port from the advert.
int dual_stack_listener() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  return fd;
}

TEST_F(PairingAccept, OnlyTheOnlyAddressIsAnsweredAndIPv4MappedPeersCountAsIPv4) {
  listen(dual_stack_listener(), "127.0.0.1");
  start_accept();
  const int stranger = connect_from("127.0.0.2", port);
  // The kernel chose the stranger's port, so it is read back here to match the whole note.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(stranger, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string turned_away = "a connection from 127.0.0.2:" + std::to_string(ntohs(local.sin_port)) +
                                  ", turned away: only 127.0.0.1 is answered";
  ASSERT_TRUE(told.wait_notes(turned_away));
  char byte;
  // Blocks until the listener closes its end; 0 is an orderly end of the stream.
  EXPECT_EQ(::recv(stranger, &byte, 1, 0), 0) << "the stranger's connection is closed";
  ::close(stranger);
  auto outcome = phone();
  EXPECT_EQ(nlohmann::json::parse(finish())["ok"], true);
  outcome.get();
  EXPECT_EQ(told.count("turned away"), 1u);
}

TEST_F(PairingAccept, NotesOfAFloodAreBounded) {
  listen();
  // These are closed before the accept starts, so it finds all 45 in the backlog, already ended.
  for (int i = 0; i < 45; ++i) ::close(connect_from("127.0.0.1", port));
  start_accept();
  ASSERT_TRUE(told.wait_notes("ended before a code was shown", 40));
  ASSERT_TRUE(told.wait_notes("more connections came: they aren't logged"));
  // The five past the fortieth are served without a note; a phone after them still pairs.
  auto outcome = phone();
  EXPECT_EQ(nlohmann::json::parse(finish())["ok"], true);
  outcome.get();
  // The phone is the 46th connection, so its own arrival goes without a note too and the count
  // stays at 40.
  EXPECT_EQ(told.count("a connection from"), 40u);
  EXPECT_EQ(told.count("more connections came"), 1u);
  EXPECT_EQ(told.count("ended before a code was shown"), 40u);
}

// Bytes the peer of `fd` would still get before the end: 0 when the listener closed it.
bool closed_by_listener(int fd) {
  char byte;
  // With MSG_DONTWAIT a connection still open gives -1 at once instead of blocking. These peers
  // sent nothing, so a close by the listener shows as 0 and not as a reset.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(PairingAccept, AtMostSixteenWaitAndSilentOnesMakeRoomForTheNext) {
  // Raised so that the silent connections are let go to make room, and not for having been silent
  // too long.
  pairing_limits().no_code = 4s;
  listen();
  std::vector<int> silent;
  for (int i = 0; i < 30; ++i) silent.push_back(connect_from("127.0.0.1", port));
  start_accept();
  // Sixteen wait; each that has waited a slice without a word makes room for one from the backlog.
  ASSERT_TRUE(told.wait_notes("a connection from", 30));
  // 30 connections less the 16 that fit in the queue leave 14 that had to make room.
  ASSERT_TRUE(told.wait_notes("(0 bytes read, 0 written): it sent nothing while others waited", 14));
  br_pairing_cancel(pairing);
  EXPECT_EQ(nlohmann::json::parse(finish())["error"], "cancelled");
  // The 16 still queued at the cancel get the other note, so 14 and 16 account for all 30.
  EXPECT_EQ(told.count("was never heard: the wait ended first"), 16u);
  EXPECT_EQ(told.count("ended before a code was shown"), 14u);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(closed_by_listener(silent[i])) << i;
  for (int fd : silent) ::close(fd);
}

TEST_F(PairingAccept, APhonePairsWhileFiveHundredIdleConnectionsAreHeld) {
  listen();
  std::vector<int> idle;
  // All 500 are ahead of the phone in the backlog. With 16 places in the queue, at least 485 must
  // be let go before the phone, the 501st, can be taken in.
  for (int i = 0; i < 500; ++i) idle.push_back(connect_from("127.0.0.1", port));
  start_accept();
  auto outcome = phone();
  EXPECT_EQ(nlohmann::json::parse(finish())["ok"], true);
  outcome.get();
  std::size_t closed = 0;
  for (int fd : idle) {
    closed += closed_by_listener(fd);
    ::close(fd);
  }
  EXPECT_EQ(closed, idle.size()) << "none left open: each made room, or waited when the accept ended";
  // The oldest go first, so the first forty are all let go with a note; later ones have an ordinal
  // above the limit and go quietly.
  EXPECT_EQ(told.count("it sent nothing while others waited"), 40u) << "notes for the first forty";
  EXPECT_EQ(told.count("asked for a code"), 1u);
}

// Accepts that keep failing (here for want of descriptors) give up after twenty in a row.
TEST_F(PairingAccept, TwentyFailedAcceptsInARowGiveUp) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // The sanitizer's runtime opens a pipe to check memory; with no descriptor left it reports falsely.
  GTEST_SKIP() << "needs every descriptor, which a sanitizer's runtime needs too";
#endif
#endif
  listen();
  // Keeps the listener readable, so that every accept is really tried and fails for want of a
  // descriptor.
  const int waiting = connect_from("127.0.0.1", port);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit few = saved;
  // dup() gives the lowest free number and the limit is one above the highest allowed: if it
  // returns 9, the limit is 10 and descriptors 0 to 9 remain usable.
  few.rlim_cur = static_cast<rlim_t>(::dup(0)) + 1;  // this descriptor is the last one allowed
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  std::vector<int> held{static_cast<int>(few.rlim_cur - 1)};
  // Takes any number still free below the limit until dup() fails, leaving none for the accept.
  for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
  start_accept();
  const std::string reply = finish();
  // Descriptors and limit are given back before anything is checked, so a failed check can't leave
  // the later tests without them.
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ::close(waiting);
  const auto parsed = nlohmann::json::parse(reply);
  EXPECT_EQ(parsed["ok"], false);
  EXPECT_EQ(parsed["error"].get<std::string>().rfind("can't accept: Too many open files", 0), 0u) << reply;
  // Twenty failures, but one note: only the first is told.
  EXPECT_EQ(told.count("a connection couldn't be taken (Too many open files); more that can't aren't logged"), 1u);
}

}  // namespace
}  // namespace brindle_device::pairing
