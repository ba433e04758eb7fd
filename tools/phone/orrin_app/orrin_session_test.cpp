/*
 * Exercises the phone side of the live link from parsing up to whole sessions: pairing text,
 * command-line refusals, frame rules, voice samples, the Bonjour lookup and a session over
 * loopback. The session tests share a fixture whose harness plays the Mac. A test lets the harness
 * listen, builds options from the port it then has, and runs the session on a second thread where
 * it must send frames meanwhile. What the session says is gathered under a lock and read once the
 * run has returned. The Bonjour tests use an Avahi namespace, skipped where there is none, or a
 * fake that answers from a list.
 */
#include "tools/phone/orrin_app/orrin_session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "live/live_answer.hpp"
#include "live/live_config.hpp"
#include "live/live_pairing.hpp"
#include "phone/video/live_decoder.hpp"
#include "tests/support/cli/run_environment.hpp"
#include "tests/support/dnssd/avahi_namespace.hpp"
#include "tests/support/dnssd/fake_dnssd.hpp"
#include "tests/support/live/link_harness.hpp"
#include "tools/phone/orrin_app/live_run.hpp"
#include "tools/phone/orrin_app/mac_frames.hpp"
#include "tools/phone/orrin_app/voice_source.hpp"

namespace tools::phone::orrin_app {
namespace {

using valtric::live::LiveKind;
using valtric::live::testing::bytesOf;
using valtric::live::testing::LinkHarness;

// The pairing the Mac hands over, read back as the app reads it: the QR code's link and the JSON.
TEST(OrrinPairing, ReadsTheMacsLinkAndJsonAndFindsTheMacsBonjourName) {
  // The name holds a typographic apostrophe, three bytes in UTF-8, so both forms of the pairing
  // have to carry text beyond ASCII unchanged.
  const valtric::live::LiveConfig config{"100.64.0.1", "100.100.2.3", "Ana’s Mac", valtric::live::testing::testSecret};
  const std::string json = R"({"host":"100.64.0.1","phone":"100.100.2.3","name":"Ana’s Mac","secret":")" +
                           std::string(valtric::live::testing::testSecret) + "\"}";
  // Both forms pass through the same expectations, so a field that one reader fills and the other
  // drops fails here, with the text handed over in the message.
  for (const std::string& handed : {valtric::live::LivePairing::link(config), json}) {
    const auto pairing = readPairing(handed);
    ASSERT_TRUE(pairing) << handed;
    EXPECT_EQ(pairing->host, "100.64.0.1");
    EXPECT_EQ(pairing->phone, "100.100.2.3");
    EXPECT_EQ(pairing->name, "Ana’s Mac");
    EXPECT_EQ(pairing->key, valtric::live::testing::testKey());
    EXPECT_TRUE(pairing->tailscale());
    // The phone derives the service name from the key and the Mac from its config. If the two
    // derivations drift apart, browsing finds nothing although the pairing itself reads well.
    EXPECT_EQ(serviceNameFor(pairing->key), config.serviceName()) << "the name the Mac announces";
  }
  // Four Base64 characters carry 4 x 6 = 24 bits, so this secret is well formed and refused for
  // its length. The next two lines cover a secret that is absent and a link whose fragment cannot
  // be decoded.
  EXPECT_FALSE(readPairing(R"({"host":"nearby","phone":"nearby","name":"Mac","secret":"AAAA"})")) << "3 bytes";
  EXPECT_FALSE(readPairing(R"({"host":"nearby","phone":"nearby","name":"Mac"})"));
  EXPECT_FALSE(readPairing("valtric-live://pair?v=1#%%%"));
  const auto nearby = readPairing(valtric::live::LivePairing::link({"nearby", "nearby", "Mac", config.secret}));
  ASSERT_TRUE(nearby);
  EXPECT_FALSE(nearby->tailscale());
}

// Command lines "--live" refuses before it reaches for the network.
TEST(LiveRun, RefusesMalformedCommandLinesWithTheUsageCode) {
  // A valid pairing, so that in the rows that hold it the refusal has to come from the other
  // arguments.
  const std::string link =
      valtric::live::LivePairing::link({"nearby", "nearby", "Mac", valtric::live::testing::testSecret});
  // The values lie just outside what can work: 24000 Hz is half of the 48000 Hz sample rate, where
  // a tone can no longer be sampled, 70000 is above the highest port, 65535, and the last address
  // lacks its closing bracket. Other rows leave out a value, repeat a flag, or ask for a file and
  // a tone together.
  const std::vector<std::vector<std::string>> refused{
      {"--live"},
      {"--live", link, "--mac"},
      {"--live", link, "--live", link},
      {"--live", link, "--color", "red"},
      {"--mac", "192.0.2.1"},
      {"--live", "not a pairing"},
      {"--live", link, "--voice", "a.wav", "--tone", "440"},
      {"--live", link, "--tone", "24000"},
      {"--live", link, "--tone", "loud"},
      {"--live", link, "--seconds", "0"},
      {"--live", link, "--voice", "/nonexistent/voice.wav"},
      {"--live", link, "--mac", "mac.local"},
      {"--live", link, "--mac", "192.0.2.1:70000"},
      {"--live", link, "--mac", "[fd7a:115c:a1e0::1"},
  };
  for (const auto& args : refused) {
    std::string line;
    for (const auto& a : args) line += " " + a;
    // 64 is EX_USAGE of sysexits.h. The joined arguments tell which row failed.
    EXPECT_EQ(runLive(args), 64) << line;
  }
}

// The frames the Mac may send, by pipe, and the answers the phone takes.
TEST(MacFrames, FollowTheWireRules) {
  // Ping and pong are accepted with exactly eight bytes of payload; seven and nine are tried below
  // as near misses.
  const PhoneBytes eight(8, 1), none;
  // An answer's payload opens with these 36 characters, in upper case, and its text follows at
  // once without a separator.
  const std::string id = "5B3C8F0E-1D2A-4B6C-9E7F-0123456789AB";
  auto bytes = [](const std::string& s) { return PhoneBytes(s.begin(), s.end()); };
  // The pipe belongs to the row because the same kind can be right on one pipe and refused on the
  // other: 3 and 4 pass on control and fail on pictures.
  struct Row {
    PhonePipe pipe;
    std::uint8_t kind;
    PhoneBytes payload;
    bool ok;
  };
  // Limits are tried at their edge: a status of 8192 bytes passes and one of 8193 fails. C3 opens
  // a two-byte UTF-8 sequence that 28 cannot continue. An answer needs more than white space; tab
  // and newline may stand in it, while a carriage return or the joiner U+200D may not.
  const Row rows[] = {
      {PhonePipe::control, 3, bytes("Listening"), true},
      {PhonePipe::control, 3, PhoneBytes(8192, 'a'), true},
      {PhonePipe::control, 3, PhoneBytes(8193, 'a'), false},
      {PhonePipe::control, 3, PhoneBytes{0xC3, 0x28}, false},
      {PhonePipe::control, 3, none, true},
      {PhonePipe::control, 4, none, true},
      {PhonePipe::control, 4, PhoneBytes{1}, false},
      {PhonePipe::control, 5, none, true},
      {PhonePipe::control, 5, PhoneBytes{1}, false},
      {PhonePipe::control, 6, bytes(id + "It is 4."), true},
      {PhonePipe::control, 6, bytes(id + "a\tb\nc"), true},
      {PhonePipe::control, 6, bytes(id + " \n "), false},
      {PhonePipe::control, 6, bytes(id + "a\rb"), false},
      {PhonePipe::control, 6, bytes(id + "a\u200db"), false},
      {PhonePipe::control, 6, bytes("5b3c8f0e-1d2a-4b6c-9e7f-0123456789ab" + std::string("x")), false},
      {PhonePipe::control, 6, bytes(id + std::string(4097, 'x')), false},
      {PhonePipe::control, 2, PhoneBytes(960, 0), false},
      {PhonePipe::control, 0, PhoneBytes(10, 1), false},
      {PhonePipe::control, 7, none, false},
      {PhonePipe::control, pingKind, eight, true},
      {PhonePipe::control, pingKind, PhoneBytes(7, 0), false},
      {PhonePipe::pictures, pongKind, eight, true},
      {PhonePipe::pictures, pongKind, PhoneBytes(9, 0), false},
      {PhonePipe::pictures, 3, bytes("Listening"), false},
      {PhonePipe::pictures, 4, none, false},
  };
  for (const auto& row : rows) {
    // macFrameFault yields something only for a frame it refuses, hence the negation.
    EXPECT_EQ(!macFrameFault(row.pipe, row.kind, row.payload), row.ok)
        << int(row.kind) << " of " << row.payload.size() << " bytes on "
        << (row.pipe == PhonePipe::control ? "control" : "pictures");
  }
  EXPECT_EQ(answerIdentifier(bytes(id + "  It is 4.  ")), id);
  EXPECT_EQ(answerText(bytes(id + "  It is 4.  ")), "It is 4.");
  // Trimming goes beyond ASCII: the line and paragraph separators, the next-line control and the
  // no-break space fall away at the ends too.
  EXPECT_EQ(answerText(bytes(id + "\u2028\u0085It is 4.\u00a0\u2029")), "It is 4.");
}

TEST(VoiceSource, ReadsOnlyTheVoicesFormatAndMakesTones) {
  valtric::testing::TemporaryFolder folder;
  // The file name is made of channels and rate alone, so a second file with the same two values
  // overwrites the first. Each file is therefore read before the next is written.
  auto wav = [&](std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const std::vector<std::int16_t>& s) {
    std::string b = "RIFF0000WAVEfmt ";
    // Appends the number's bytes as they lie in memory, which gives WAV's little-endian order on a
    // little-endian host.
    auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    // The comma operator runs these from left to right, so the fields land in file order. For one
    // channel, 48000 Hz and 16 bits they include 96000 bytes a second and 2 bytes a frame.
    u32(16), u16(1), u16(channels), u32(rate), u32(rate * channels * bits / 8), u16(channels * bits / 8), u16(bits);
    b += "data";
    u32(static_cast<std::uint32_t>(s.size() * 2));
    b.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
    const auto file = folder.path() / ("v" + std::to_string(channels) + "-" + std::to_string(rate) + ".wav");
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(file, std::ios::binary) << b;
    return file;
  };
  EXPECT_EQ(wavSamples(wav(1, 48000, 16, {1, -2, 3})), (std::vector<std::int16_t>{1, -2, 3}));
  EXPECT_THROW(wavSamples(wav(2, 48000, 16, {1, 2})), std::runtime_error);
  EXPECT_THROW(wavSamples(wav(1, 44100, 16, {1, 2})), std::runtime_error);
  // A try block instead of EXPECT_THROW, because the message counts: the header is right here and
  // only the empty data chunk may be the reason.
  try {
    wavSamples(wav(1, 48000, 16, {}));
    ADD_FAILURE() << "a WAV file without samples gives a voice of no length";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with(" holds no samples")) << e.what();
  }
  // Half a second at 48000 Hz makes 24000 samples. One period of 1 kHz takes 48 of them, so sample
  // 12 sits on the peak, 8192, a quarter of 32768.
  const auto sine = tone(1000, 0.5);
  ASSERT_EQ(sine.size(), 24000u);
  EXPECT_EQ(sine[0], 0);
  EXPECT_EQ(sine[12], 8192) << "a quarter period of 1 kHz at 48 kHz";
}

// The Mac found as the app finds it on Wi-Fi: by Bonjour, under the name the pairing gives.
TEST(OrrinBonjour, FindsTheMacsLiveLinkUnderThePairingsName) {
  auto& ns = valtric::testing::AvahiNamespace::shared();
  if (!ns.available()) GTEST_SKIP() << ns.reason();
  LinkHarness h;
  // These are declared before the link and so outlive it, since its callback refers to them.
  std::mutex lock;
  std::condition_variable changed;
  bool advertised = false;
  valtric::live::LiveLink::Callbacks callbacks;
  callbacks.onRoutes = [&](bool local, bool) {
    std::lock_guard guard(lock);
    advertised = local;
    changed.notify_all();
  };
  auto link = std::make_unique<valtric::live::LiveLink>(h.config, callbacks, h.time, h.listening);
  link->start();
  {
    // The inner scope gives the lock back before browsing starts, so a later route change does not
    // wait for the browse to finish.
    std::unique_lock guard(lock);
    // The predicate covers an announcement that came before the wait began, as well as spurious
    // wake-ups.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(8), [&] { return advertised; }));
  }
  const auto found = browseForMac(serviceNameFor(valtric::live::testing::testKey()), 8);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->port, link->nearbyPort());
  // Another key gives another service name, so the running link must not be found under it. One
  // second is enough to wait, since the expected result is that nothing turns up.
  PhoneKey other{};
  other.fill(7);
  EXPECT_FALSE(browseForMac(serviceNameFor(other), 1)) << "another pairing's Mac";
}

// A DNS-SD that answers every search at once with the services it lists.
class ListedDnsSd final : public valtric::platform::dnssd::DnsSd {
 public:
  // Service names with their addresses, answered in this order.
  std::vector<std::pair<std::string, std::vector<valtric::platform::dnssd::Bytes>>> listed;
  // The type last searched for, noted by the browser so that the test can compare it.
  std::string type;

  // The browser keeps a reference to this object, which must therefore outlive it.
  std::unique_ptr<valtric::platform::dnssd::Browser> browser(valtric::platform::dnssd::Dispatch dispatch) override {
    return std::make_unique<Browser>(*this, std::move(dispatch));
  }
  valtric::platform::dnssd::RegisterResult registerService(const valtric::platform::dnssd::Announcement&,
                                                           valtric::platform::dnssd::RegisterReply) override {
    return {valtric::platform::dnssd::kUnknown, nullptr};
  }

 private:
  class Browser final : public valtric::platform::dnssd::Browser {
   public:
    Browser(ListedDnsSd& owner, valtric::platform::dnssd::Dispatch dispatch)
        : owner_(owner), dispatch_(std::move(dispatch)) {}
    // Reports the listed services whatever type is asked for; the type is merely recorded.
    // Filtering by name is left to the code under test.
    void search(const std::string& type, const std::string&, Delegate* delegate) override {
      owner_.type = type;
      for (const auto& [name, addresses] : owner_.listed) {
        auto service = std::make_shared<valtric::testing::FakeService>(name);
        // The answer is set before the service is announced, because the delegate may want it
        // resolved as soon as it hears of it.
        service->answer(dispatch_, nearbyPort, addresses, std::nullopt);
        // Capturing the shared pointer by value keeps the service alive until the dispatched call
        // has run, even after this pass of the loop is over.
        dispatch_([delegate, service] { delegate->found(service); });
      }
    }
    // There is no search to halt, as search hands every service to dispatch_ before it returns.
    void stop() override {}

   private:
    ListedDnsSd& owner_;
    valtric::platform::dnssd::Dispatch dispatch_;
  };
};

// The wanted Mac lists a link-local address first, then a global IPv6 address, then IPv4.
// Expecting the second shows that fe80 addresses are passed over and that the listed order decides
// among the rest.
TEST(OrrinBonjour, TakesThePairingsMacAtItsFirstAddressThatIsNotLinkLocal) {
  using valtric::testing::socketAddress;
  ListedDnsSd dnssd;
  dnssd.listed = {
      {"another Mac", {socketAddress("192.0.2.9", nearbyPort)}},
      {"the Mac",
       {socketAddress("fe80::1", nearbyPort, 3), socketAddress("2001:db8::5", nearbyPort, 3),
        socketAddress("192.0.2.1", nearbyPort)}},
      {"a Mac on its link alone", {socketAddress("fe80::2", nearbyPort, 3)}},
  };
  const auto found = browseForMac("the Mac", 2, dnssd);
  EXPECT_EQ(dnssd.type, liveServiceType);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->host, "2001:db8::5");
  EXPECT_EQ(found->port, nearbyPort);
  // A Mac with nothing but a link-local address counts as not found, just like an unknown name.
  EXPECT_FALSE(browseForMac("a Mac on its link alone", 0.3, dnssd));
  EXPECT_FALSE(browseForMac("no such Mac", 0.3, dnssd));
}

// The app's session against the Mac's live link on loopback.
class OrrinSessionTest : public ::testing::Test {
 protected:
  // Needs a listening harness, since the port is read from its link. The voice lasts as long as
  // the session.
  OrrinOptions options(double seconds) {
    OrrinOptions o;
    o.host = "127.0.0.1";
    o.port = harness.link->nearbyPort();
    o.key = valtric::live::testing::testKey();
    o.voice = tone(440, seconds);
    o.seconds = seconds;
    return o;
  }
  // The session is captured by reference and must outlive the future. Tests declare the future
  // after the session, so when an ASSERT returns early the future goes first, and its destructor
  // waits for run to end.
  std::future<OrrinSession::Outcome> start(OrrinSession& session) {
    return std::async(std::launch::async, [&session] { return session.run(); });
  }
  std::vector<std::string> said;
  // Building the lambda stores just `this`, so it may name sayLock although that member is
  // declared further down.
  OrrinSession::Say record = [this](const std::string& line) {
    std::lock_guard held(sayLock);
    said.push_back(line);
  };
  std::mutex sayLock;
  LinkHarness harness;
};

TEST_F(OrrinSessionTest, ProbesThenSendsVoiceAndPicturesAndReceiptsTheMacsAnswers) {
  harness.listen();
  OrrinSession session(options(1.5), record);
  auto outcome = start(session);
  // Frames are sent once the phone has connected; before that the link has no session to send them
  // into.
  ASSERT_TRUE(harness.waitFor([](const auto& e) { return e.connected == 1; }));
  EXPECT_EQ(harness.events().probes.size(), 1u);
  const auto id = *valtric::live::parseAnswerId("5B3C8F0E-1D2A-4B6C-9E7F-0123456789AB");
  harness.link->send(LiveKind::status, bytesOf("Listening"));
  harness.link->send(LiveKind::answer, valtric::live::LiveAnswer::pack("It is 4.", id));
  // Blocks until run has returned, so the session's records can be read below without a lock.
  ASSERT_EQ(outcome.get(), OrrinSession::ended);
  EXPECT_EQ(session.readiness(), 1);
  EXPECT_EQ(session.statuses(), std::vector<std::string>{"Listening"});
  EXPECT_EQ(session.answers(), std::vector<std::string>{"It is 4."});
  EXPECT_EQ(harness.endReason(), "Session ended.");

  const auto events = harness.events();
  std::vector<std::string> statuses;
  int audio = 0;
  std::vector<valtric::live::Bytes> pictures;
  for (const auto& [kind, payload] : events.messages) {
    if (kind == LiveKind::status) statuses.emplace_back(payload.begin(), payload.end());
    if (kind == LiveKind::audio) ++audio;
    if (kind == LiveKind::keyframe || kind == LiveKind::video) pictures.push_back(payload);
    if (kind == LiveKind::audio) {
      // Room for 960 samples of 16 bits, or 20 ms at voiceRate.
      EXPECT_EQ(payload.size(), 1920u);
    }
  }
  // The phone first announces its answer format, then returns the identifier of the answer it
  // received. Exactly these two, in this order.
  EXPECT_EQ(statuses, (std::vector<std::string>{"answers-v2", "received:5B3C8F0E-1D2A-4B6C-9E7F-0123456789AB"}));
  // The voice shares the control pipe with the end, so every block sent arrives before it; the
  // pictures' pipe may lose the last ones in flight when the end closes it.
  EXPECT_EQ(audio, session.audioSent());
  ASSERT_GE(pictures.size(), 1u);
  EXPECT_LE(pictures.size(), std::size_t(session.picturesSent()));
  EXPECT_TRUE(
      std::any_of(events.messages.begin(), events.messages.end(), [](auto& m) { return m.first == LiveKind::video; }));
  // The phone's screen decodes as the Mac decodes it, upright.
  valtric::phone::video::LiveDecoder decoder;
  // A fresh decoder gets the first picture with nothing before it, so that picture must stand on
  // its own.
  const auto picture = decoder.decode(pictures.front());
  EXPECT_LT(picture.width, picture.height);
}

TEST_F(OrrinSessionTest, AMacThatIsNotReadyGetsNoSession) {
  // Set before listening, so that the first probe already meets a busy Mac.
  harness.readiness = valtric::live::VoiceReadiness::busy;
  harness.listen();
  OrrinSession session(options(1), record);
  // Runs on the test's own thread, as the harness has nothing to send: the session ends after the
  // probe and never connects.
  EXPECT_EQ(session.run(), OrrinSession::noSession);
  EXPECT_EQ(session.readiness(), 4);
  EXPECT_EQ(said.back(), "Mac readiness 4 (busy)");
  EXPECT_EQ(harness.events().connected, 0);
}

struct Breach {
  const char* name;
  LiveKind kind;
  valtric::live::Bytes payload;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Breach& b, std::ostream* os) { *os << b.name; }

class OrrinSessionBreach : public OrrinSessionTest, public ::testing::WithParamInterface<Breach> {};

TEST_P(OrrinSessionBreach, EndsTheSessionAndSaysWhy) {
  harness.listen();
  // Five seconds leave room for the breach to end the session well before its time is up.
  OrrinSession session(options(5), record);
  auto outcome = start(session);
  ASSERT_TRUE(harness.waitFor([](const auto& e) { return e.connected == 1; }));
  harness.link->send(GetParam().kind, GetParam().payload);
  ASSERT_EQ(outcome.get(), OrrinSession::ruleBroken);
  EXPECT_TRUE(said.back().starts_with("the Mac broke the live link's rules: ")) << said.back();
}

// One breach for each kind of rule: a kind the Mac may not send, bytes that never occur in UTF-8,
// and an identifier in the wrong case. The names become test names, so they hold letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Frames, OrrinSessionBreach,
                         ::testing::Values(Breach{"AudioFromTheMac", LiveKind::audio, valtric::live::Bytes(960, 0)},
                                           Breach{"StatusNotUtf8", LiveKind::status, valtric::live::Bytes{0xff, 0xfe}},
                                           Breach{"AnswerWithALowerCaseIdentifier", LiveKind::answer,
                                                  bytesOf("5b3c8f0e-1d2a-4b6c-9e7f-0123456789abIt is 4.")}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tools::phone::orrin_app
