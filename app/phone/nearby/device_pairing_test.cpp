/*
 * Tests DevicePairing against a scripted device library and a fake DNS-SD, so that no phone or
 * daemon is needed. PairingLibrary answers from its public fields, logs the calls as text and
 * counts the strings it hands out; the fixture joins it with the fake announcer. A test sets those
 * fields first, then constructs a pairing or accepts on it, and compares the thrown text, the call
 * log and the number of strings still unfreed. The cases run from reply mapping and TXT encoding
 * through opening and announcing to accepting and cancelling.
 */
#include "phone/nearby/device_pairing.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <variant>

#include "base/utf8.hpp"
#include "phone/device/device_session.hpp"
#include "tests/support/dnssd/fake_dnssd.hpp"

namespace valtric::phone::nearby {
namespace {

using Registration = DevicePairing::Registration;
namespace dnssd = platform::dnssd;

// A well-formed advert. Its txt object holds seven string entries, the count the announcing test
// expects, and the top-level identifier is what the announcement is named after.
constexpr const char* kAdvert =
    R"({"port":49152,"identifier":"0a1b2c3d-4e5f-3a7b-8c9d-0e1f2a3b4c5d","txt":{"name":"Studio","identifier":)"
    R"("0a1b2c3d-4e5f-3a7b-8c9d-0e1f2a3b4c5d","authTag":"AAAAAAAA","model":"Mac17,7","flags":"1","ver":"26",)"
    R"("minVer":"17"}})";

// The pairing family of the device library, scripted: what listening and accepting answer, every
// call recorded, every text handed out counted until freed.
class PairingLibrary {
 public:
  // Null leaves the caller's info pointer untouched while a listener is still returned.
  std::optional<std::string> advert = kAdvert;
  // Independent of `listens`, so a listen can fail with a text or without one.
  std::optional<std::string> listenError;
  bool listens = true;
  // Null makes accept return a null pointer, which DevicePairing is expected to report as "no
  // answer".
  std::optional<std::string> reply;
  // What the accept tells through the callbacks before it answers (a null text is a null pointer).
  std::vector<std::pair<bool, std::optional<std::string>>> told;  // true: the code callback
  // Runs inside pairingFree before the call is logged, so a test can look at other objects at the
  // moment the listener goes.
  std::function<void()> onFree;

  // The lambdas hold a bare `this`, so the PairingLibrary has to outlive each DevicePairing built
  // on the returned table.
  std::shared_ptr<device::BrApi> api() {
    auto api = std::make_shared<device::BrApi>();
    api->pairingListen = [this](const char* name, const char* model, const char* host, char** info, char** err) {
      record(std::string("listen ") + name + " " + model + " " + host);
      return listen(info, err);
    };
    // The model goes unlogged here, so the expected line is name, host, socket and the one
    // permitted address.
    api->pairingListenOn = [this](const char* name, const char*, const char* host, int socket, const char* only,
                                  char** info, char** err) {
      record(std::string("listen_on ") + name + " " + host + " " + std::to_string(socket) + " " + only);
      return listen(info, err);
    };
    api->pairingAccept = [this](BRPairing* pairing, device::BrApi::CodeShown code, device::BrApi::Note note,
                                void* ctx) -> char* {
      record(pairing == handle() ? "accept" : "accept on another listener");
      // The scripted callbacks run in order on the calling thread and are done before the reply is
      // handed out, so a test can read what they collected as soon as accept returns.
      for (const auto& [isCode, text] : told) (isCode ? code : note)(text ? text->c_str() : nullptr, ctx);
      return reply ? handOut(*reply) : nullptr;
    };
    api->pairingCancel = [this](BRPairing* pairing) { record(pairing == handle() ? "cancel" : "cancel another"); };
    api->pairingFree = [this](BRPairing* pairing) {
      if (onFree) onFree();
      record(pairing == handle() ? "free" : "free another");
    };
    api->stringFree = [this](char* text) {
      // The count drops for a null pointer too, so freeing a text that was never handed out shows
      // as a number below zero instead of passing unnoticed.
      std::lock_guard lock(mutex_);
      --outstanding_;
      std::free(text);
    };
    return api;
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int outstanding() {
    std::lock_guard lock(mutex_);
    return outstanding_;
  }

 private:
  // The address of token_ serves as an opaque listener. It is compared and never dereferenced, so
  // a call with a different pointer is logged as being for another listener.
  BRPairing* handle() { return reinterpret_cast<BRPairing*>(&token_); }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  char* handOut(const std::string& text) {
    std::lock_guard lock(mutex_);
    ++outstanding_;
    return strdup(text.c_str());
  }
  // Error and advert are written independently of each other, and both go through handOut, so each
  // one has to come back through stringFree for the count to return to zero.
  BRPairing* listen(char** info, char** err) {
    if (listenError && err) *err = handOut(*listenError);
    if (!listens) return nullptr;
    if (advert && info) *info = handOut(*advert);
    return handle();
  }

  int token_ = 0;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  int outstanding_ = 0;
};

// Turns the outcome into one comparable string. The prefix keeps NotCompleted apart from a
// LibraryFailure with the same text, NoDnsSd is caught as its base LibraryFailure, and other
// exceptions pass through and fail the test.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const device::DeviceSession::LibraryFailure& failure) {
    return failure.text();
  } catch (const DevicePairing::NotCompleted& notCompleted) {
    return "not completed: " + notCompleted.description;
  }
  return "no failure";
}

TEST(DevicePairingRegistration, RepliesBecomeStates) {
  struct Case {
    std::int32_t error;
    std::uint32_t flags;
    Registration state;
  };
  // The error is weighed before the flags: -65555 is denied even with the add flag set. Without an
  // error the add bit decides, and 0x3 shows that it is tested as a bit, not compared with the
  // whole value.
  const Case cases[] = {{-65570, 0, Registration::denied},
                        {-65555, dnssd::kFlagsAdd, Registration::denied},
                        {0, dnssd::kFlagsAdd, Registration::advertised},
                        {0, 0x3, Registration::advertised},
                        {0, 0, Registration::unavailable},
                        {-65548, dnssd::kFlagsAdd, Registration::unavailable},
                        {-65563, 0, Registration::unavailable}};
  for (const auto& c : cases) EXPECT_EQ(DevicePairing::result(c.error, c.flags), c.state) << c.error << " " << c.flags;
}

TEST(DevicePairingTxt, SortedEntriesEachCutBelow256Bytes) {
  // The length byte counts key, equals sign and value, so "a=1" is preceded by 3.
  EXPECT_EQ(DevicePairing::txtRecord({{"b", "2"}, {"a", "1"}}),
            (std::vector<std::uint8_t>{3, 'a', '=', '1', 3, 'b', '=', '2'}));
  EXPECT_TRUE(DevicePairing::txtRecord({}).empty());
  // The value grows to 298 bytes, which makes the entry 300 with "k=". A limit of 255 leaves 253
  // bytes for the value, an odd number that would split a character, so 252 fit and the entry is
  // 254 bytes long.
  std::string value;
  while (value.size() < 298) value += "é";  // two bytes each
  const auto record = DevicePairing::txtRecord({{"k", value}});
  ASSERT_FALSE(record.empty());
  // The first byte has to cover all the bytes after it, which also shows that the record holds a
  // single entry.
  EXPECT_EQ(record[0], record.size() - 1);
  const std::string entry(record.begin() + 1, record.end());
  EXPECT_LE(entry.size(), 255u);
  EXPECT_GE(entry.size(), 254u);
  EXPECT_TRUE(base::isValidUTF8(entry)) << "cut inside a character";
  // A search with rfind from position 0 can match only at the start, so this demands that the
  // entry be an unaltered prefix of the full text.
  EXPECT_EQ(("k=" + value).rfind(entry, 0), 0u);
}

class DevicePairingOpen : public ::testing::Test {
 protected:
  // Opens a pairing and destroys it at once; gives "no failure" when the constructor succeeds.
  std::string failure() {
    return failureOf([&] { DevicePairing pairing("Studio", "studio.example", library.api(), dnssd); });
  }

  PairingLibrary library;
  testing::FakeDnsSd dnssd;
};

TEST_F(DevicePairingOpen, ListenFailuresGiveTheLibrarysText) {
  library.listens = false;
  library.listenError = "can't listen: Address already in use";
  EXPECT_EQ(failure(), "can't listen: Address already in use");
  // With neither a listener nor a text from the library, the constructor's own wording is
  // expected.
  library.listenError.reset();
  EXPECT_EQ(failure(), "can't listen");
  EXPECT_EQ(library.outstanding(), 0);
  for (const auto& call : library.calls()) EXPECT_NE(call, "free") << "nothing to free without a listener";
}

TEST_F(DevicePairingOpen, AnUnreadableAdvertFreesTheListener) {
  // Each advert has one defect: no text, no JSON, no object, a port above 65535, below zero or
  // given as a string, an identifier missing or not a string, and txt missing or holding a number.
  const std::optional<std::string> adverts[] = {
      std::nullopt,
      "not json",
      "[]",
      R"({"port":70000,"identifier":"x","txt":{}})",
      R"({"port":-1,"identifier":"x","txt":{}})",
      R"({"port":"1","identifier":"x","txt":{}})",
      R"({"port":1,"txt":{}})",
      R"({"port":1,"identifier":2,"txt":{}})",
      R"({"port":1,"identifier":"x"})",
      R"({"port":1,"identifier":"x","txt":{"ver":26}})",
  };
  for (const auto& advert : adverts) {
    // A library per round keeps log and count separate. No destructor runs for an object whose
    // constructor throws, so the final "free" has to come from the constructor's own clean-up.
    PairingLibrary own;
    own.advert = advert;
    EXPECT_EQ(failureOf([&] { DevicePairing p("Studio", "studio.example", own.api(), dnssd); }), "unreadable advert")
        << advert.value_or("null");
    EXPECT_EQ(own.calls().back(), "free");
    EXPECT_EQ(own.outstanding(), 0);
  }
  EXPECT_TRUE(dnssd.announcements.empty());
}

TEST_F(DevicePairingOpen, RegistrationFailuresAreWorded) {
  // Both permission errors share one text that tells the user what to allow; the others carry
  // their number.
  const std::pair<std::int32_t, const char*> cases[] = {
      {dnssd::kNoAuth, "Allow Varora Orrin in Privacy & Security → Local Network, then try again."},
      {dnssd::kPolicyDenied, "Allow Varora Orrin in Privacy & Security → Local Network, then try again."},
      {dnssd::kUnknown, "Can’t announce on the local network (-65537)."},
      {dnssd::kServiceNotRunning, "Can’t announce on the local network (-65563)."},
  };
  for (const auto& [error, text] : cases) {
    dnssd.registerError = error;
    EXPECT_EQ(failure(), text);
    EXPECT_EQ(library.calls().back(), "free");
  }
  // Only a missing daemon is told apart, so that the set-up can say what to start.
  for (std::int32_t error : {dnssd::kServiceNotRunning, dnssd::kUnknown}) {
    dnssd.registerError = error;
    bool noDaemon = false;
    // NoDnsSd derives from LibraryFailure, so its handler has to stand first; after the base
    // handler it would never be reached.
    try {
      DevicePairing p("Studio", "studio.example", library.api(), dnssd);
    } catch (const DevicePairing::NoDnsSd&) {
      noDaemon = true;
    } catch (const device::DeviceSession::LibraryFailure&) {
    }
    EXPECT_EQ(noDaemon, error == dnssd::kServiceNotRunning) << error;
  }
  // Registering now succeeds and only monitoring fails, so the constructor has an announcement to
  // withdraw as well as a listener to free.
  dnssd.registerError = dnssd::kNoError;
  dnssd.monitorError = dnssd::kUnknown;
  EXPECT_EQ(failure(), "Couldn’t monitor the pairing announcement.");
  EXPECT_TRUE(dnssd.announcements.back()->withdrawn);
  EXPECT_EQ(library.calls().back(), "free");
  EXPECT_EQ(library.outstanding(), 0);
}

TEST_F(DevicePairingOpen, AnnouncesTheListenerAndFollowsTheReplies) {
  // The optional lets the test destroy the pairing at a chosen point and examine the library and
  // the fake afterwards.
  std::optional<DevicePairing> pairing(std::in_place, "Studio", "studio.example", library.api(), dnssd);
  EXPECT_EQ(library.calls().at(0), "listen Studio " + DevicePairing::model() + " studio.example");
  EXPECT_EQ(pairing->name(), "Studio");
  EXPECT_EQ(pairing->port(), 49152);
  EXPECT_EQ(pairing->txt().at("authTag"), "AAAAAAAA");
  EXPECT_EQ(pairing->txt().size(), 7u);
  ASSERT_EQ(dnssd.announcements.size(), 1u);
  const auto& announced = dnssd.announcements[0];
  EXPECT_EQ(announced->announcement.name, "0a1b2c3d-4e5f-3a7b-8c9d-0e1f2a3b4c5d");
  EXPECT_EQ(announced->announcement.type, "_remotepairing-pairable-host._tcp");
  EXPECT_EQ(announced->announcement.domain, "local.");
  EXPECT_EQ(announced->announcement.port, 49152);
  EXPECT_EQ(announced->announcement.txt, DevicePairing::txtRecord(pairing->txt()));
  EXPECT_EQ(library.outstanding(), 0);

  EXPECT_EQ(pairing->registration(), Registration::pending);
  // Each reply is flags first, then error, the reverse of the order result() takes. The state
  // follows the latest reply, so it can leave advertised and come back to it.
  const std::pair<std::pair<std::uint32_t, std::int32_t>, Registration> replies[] = {
      {{dnssd::kFlagsAdd, 0}, Registration::advertised},
      {{0, dnssd::kPolicyDenied}, Registration::denied},
      {{0, 0}, Registration::unavailable},
      {{dnssd::kFlagsAdd, 0}, Registration::advertised},
  };
  for (const auto& [reply, state] : replies) {
    announced->answer(reply.first, reply.second);
    EXPECT_EQ(pairing->registration(), state);  // the hop onto the queue runs after the reply
  }

  // The announcement is withdrawn before the listener goes.
  library.onFree = [&] { EXPECT_TRUE(announced->withdrawn); };
  pairing.reset();
  EXPECT_EQ(library.calls().back(), "free");
}

TEST_F(DevicePairingOpen, OnACallersSocketNothingIsAnnounced) {
  // This advert has no identifier, which the announcing constructor rejects; here there is no
  // announcement to name.
  library.advert = R"({"port":50000,"txt":{"name":"Studio"}})";
  DevicePairing pairing("Studio", "studio.example", 7, "192.0.2.4", library.api());
  EXPECT_EQ(library.calls().at(0), "listen_on Studio studio.example 7 192.0.2.4");
  EXPECT_EQ(pairing.port(), 50000);
  EXPECT_EQ(pairing.registration(), Registration::unavailable);
  EXPECT_TRUE(dnssd.announcements.empty());
}

TEST_F(DevicePairingOpen, AcceptReadsTheLibrarysReply) {
  using Paired = DevicePairing::Paired;
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  struct Case {
    std::optional<std::string> reply;
    std::variant<Paired, std::string> expected;
  };
  // Success needs a boolean true `ok` and string `udid` and `pairing`. Name, model and address are
  // optional, and a wrong type reads as empty, as with the name 7. Only a boolean true
  // `incomplete` selects NotCompleted; "yes" leaves an ordinary failure.
  const Case cases[] = {
      {R"({"ok":true,"udid":"U","pairing":"<plist/>"})", Paired{"U", "", "", "", bytes("<plist/>")}},
      {R"({"ok":true,"udid":"U","name":"Ann","model":"iPhone17,2","address":"fe80::1%4","pairing":"P"})",
       Paired{"U", "Ann", "iPhone17,2", "fe80::1%4", bytes("P")}},
      {R"({"ok":true,"udid":"U","name":7,"pairing":"P"})", Paired{"U", "", "", "", bytes("P")}},
      {R"({"ok":false})", "failed"},
      {R"({"ok":false,"error":"cancelled"})", "cancelled"},
      {R"({"ok":false,"incomplete":true,"error":"the code wasn't entered in time"})",
       "not completed: the code wasn't entered in time"},
      {R"({"ok":false,"incomplete":true})", "not completed: failed"},
      {R"({"ok":false,"incomplete":"yes","error":"e"})", "e"},
      {R"({"ok":"true","udid":"U","pairing":"P"})", "failed"},
      {R"({"ok":true,"udid":3,"pairing":"P"})", "failed"},
      {R"({"ok":true,"udid":"U"})", "failed"},
      {std::nullopt, "no answer"},
      {"not json", "unreadable answer"},
      {"[1]", "unreadable answer"},
  };
  DevicePairing pairing("Studio", "studio.example", library.api(), dnssd);
  for (const auto& c : cases) {
    library.reply = c.reply;
    // Stays empty when accept throws, so an unexpected failure also breaks the comparison with an
    // expected Paired.
    std::optional<Paired> paired;
    const std::string failure = failureOf([&] { paired = pairing.accept([](auto&) {}, [](auto&) {}); });
    if (const auto* expected = std::get_if<Paired>(&c.expected)) {
      EXPECT_EQ(paired, *expected) << *c.reply;
    } else {
      EXPECT_EQ(failure, std::get<std::string>(c.expected)) << c.reply.value_or("null");
    }
    EXPECT_EQ(library.outstanding(), 0);
  }
}

TEST_F(DevicePairingOpen, CallbacksGetRepairedTextsAndNullsAreIgnored) {
  library.told = {{true, "123456"},
                  {false, "a connection from 192.0.2.9:5000"},
                  {false, std::nullopt},
                  {true, std::nullopt},
                  {false, std::string("bad \xff byte")}};
  // The accept has to end somehow; failureOf absorbs this failure, and the test looks only at what
  // the callbacks received.
  library.reply = R"({"ok":false,"error":"cancelled"})";
  DevicePairing pairing("Studio", "studio.example", library.api(), dnssd);
  std::vector<std::string> codes, notes;
  failureOf([&] {
    pairing.accept([&](const std::string& n) { notes.push_back(n); },
                   [&](const std::string& c) { codes.push_back(c); });
  });
  EXPECT_EQ(codes, std::vector<std::string>{"123456"});
  // The byte 0xff can't occur in UTF-8 and arrives as the three bytes of U+FFFD. The null note
  // leaves no entry, not an empty one.
  EXPECT_EQ(notes, (std::vector<std::string>{"a connection from 192.0.2.9:5000", "bad \xEF\xBF\xBD byte"}));
  // No accept is waiting at this point, yet the cancel is still passed on to the library.
  pairing.cancel();
  EXPECT_EQ(library.calls().back(), "cancel");
}

}  // namespace
}  // namespace valtric::phone::nearby
