/*
 * Drives a real LiveLink over loopback with a simulated phone and a clock that the tests move by
 * hand. The harness starts the link, opens phone connections, joins two of them into a session and
 * records what the callbacks report. Ticks and timeouts come from advancing the clock, while
 * socket traffic takes real time, so tests wait for an event or read a reply before they check
 * counts or move the clock again. A link that has ended is spent, so tests that end several links
 * build a new harness for each.
 */
#include "live/live_link.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/live/link_harness.hpp"
#include "tests/support/pelorus/command_output.hpp"

namespace valtric::live {
namespace {

using testing::bytesOf;
using testing::LinkHarness;
using testing::sessionId;
using tools::phone::orrin_app::LivePhone;
using tools::phone::orrin_app::PhoneBytes;

constexpr std::string_view invalidSession = "Invalid Live session.";

// Gives each test its own harness. Options such as readiness, allowLoopback or the pairing secret
// are changed before the link is started, not after.
class LiveLinkTest : public ::testing::Test {
 protected:
  LinkHarness h;
};

TEST_F(LiveLinkTest, SessionCarriesFramesBothWaysOnTheirPipes) {
  h.listen();
  auto s = h.join();
  // On the wire, kind 2 is audio and 3 is status, both on the control pipe; kind 0 is a key frame
  // on the picture pipe.
  s.control->sendFrame(2, PhoneBytes(640, 7));
  s.pictures->sendFrame(0, PhoneBytes(3000, 9));
  s.control->sendText(3, "answers-v2");
  ASSERT_TRUE(h.waitFor([](auto& e) { return e.messages.size() == 3; }));
  auto events = h.events();
  // Sizes are compared by kind because the pipes are separate connections, so the order of arrival
  // between them isn't fixed.
  std::map<LiveKind, std::size_t> sizes;
  for (auto& [kind, payload] : events.messages) sizes[kind] = payload.size();
  EXPECT_EQ(sizes, (std::map<LiveKind, std::size_t>{
                       {LiveKind::keyframe, 3000}, {LiveKind::audio, 640}, {LiveKind::status, 10}}));

  // The link chooses the pipe by kind: the status and the key frame request come out on the
  // control pipe in sending order, the key frame on the picture pipe.
  h.link->send(LiveKind::status, bytesOf("Listening"));
  h.link->send(LiveKind::requestKeyframe, {});
  h.link->send(LiveKind::keyframe, Bytes(5000, 1));
  auto status = s.control->readMessage();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, 3);
  EXPECT_EQ(status->text(), "Listening");
  auto request = s.control->readMessage();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, 4);
  EXPECT_TRUE(request->payload.empty());
  auto picture = s.pictures->readMessage();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->kind, 0);
  EXPECT_EQ(picture->payload.size(), 5000u);
}

TEST_F(LiveLinkTest, PingsMeasureRoundTripAndTicksReportMetrics) {
  h.listen();
  auto s = h.join();
  s.control->sendFrame(2, PhoneBytes(100, 1));
  // The frame must have arrived before the clock moves, or its 100 bytes could be counted in the
  // second tick instead of the first.
  ASSERT_TRUE(h.waitFor([](auto& e) { return e.messages.size() == 1; }));
  h.time.advance(1.0);  // tick: pings on both pipes, metrics
  auto ping = s.control->readFrame();
  ASSERT_TRUE(ping);
  ASSERT_EQ(ping->kind, 254);
  ASSERT_EQ(ping->payload.size(), 8u);
  auto picturePing = s.pictures->readFrame();
  ASSERT_TRUE(picturePing);
  EXPECT_EQ(picturePing->kind, 254);
  EXPECT_NE(picturePing->payload, ping->payload);
  // The phone echoes the ping's payload 0.042 s after it was sent, which gives the rttMs of 42 in
  // the second report.
  h.time.advance(0.042);
  s.control->sendFrame(255, ping->payload);
  s.control->sendFrame(254, PhoneBytes(8, 0x5a));  // the phone's own ping
  // Both frames went down one pipe in order, so this pong also shows that the link has already
  // handled the echo before the clock moves on.
  auto pong = s.control->readFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->kind, 255);
  EXPECT_EQ(pong->payload, PhoneBytes(8, 0x5a));
  // 0.042 + 0.958 completes the second one-second tick.
  h.time.advance(0.958);
  ASSERT_TRUE(h.waitFor([](auto& e) { return e.metrics.size() == 2; }));
  auto metrics = h.events().metrics;
  // Only the payload counts, not the four header bytes. The second report shows 0 although a ping
  // and a pong came in, so those are not counted either.
  EXPECT_EQ(metrics[0].rxBytes, 100u);
  EXPECT_EQ(metrics[1].rxBytes, 0u) << "counters restart at each tick";
  EXPECT_EQ(metrics[1].rttMs, 42u);
  EXPECT_TRUE(h.events().ends.empty());
}

TEST_F(LiveLinkTest, ProbeIsAnsweredAndClosedWithoutEndingTheLink) {
  h.readiness = VoiceReadiness::closeViewer;
  h.listen();
  auto phone = h.phone();
  ASSERT_TRUE(phone->ready()) << phone->failure();
  EXPECT_EQ(phone->cipher(), "PSK-AES128-GCM-SHA256");
  phone->hello(HelloMode::probe, sessionId(0));
  auto answer = phone->read(2);
  ASSERT_TRUE(answer);
  // A probe's answer is the byte 2 followed by the readiness code: 3 for closeViewer here, 5 for
  // microphone and 0 for unknown in the tests below.
  EXPECT_EQ(*answer, (PhoneBytes{2, 3}));
  EXPECT_TRUE(phone->endedByMac());
  EXPECT_EQ(phone->lastEnd(), SSL_ERROR_ZERO_RETURN) << "closed with close_notify";
  EXPECT_EQ(h.events().probes, (std::vector<std::optional<std::string>>{"127.0.0.1"}));
  auto s = h.join();  // the link still forms a session
  EXPECT_EQ(h.events().ends, std::vector<std::string>{});
}

// What `openssl s_client` prints when it sends a probe hello with `key`.
std::string opensslProbe(std::uint16_t port, const std::string& keyHex) {
  // The hello is 17 bytes: the probe mode, 2, and a session id of 16 zero bytes. They are written
  // as octal escapes for the shell's printf, since a command string can't carry zero bytes itself.
  std::string command = "printf '\\002";
  for (int i = 0; i < 16; ++i) command += "\\000";
  // With -quiet, s_client keeps reading after its input ends, so it prints the answer and leaves
  // when the link closes; timeout bounds a connection that is never closed.
  command += "' | timeout 10 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(port) +
             " -tls1_2 -cipher PSK-AES128-GCM-SHA256 -psk_identity pxwbfts-uvzh-z7 -psk " + keyHex + " 2>/dev/null";
  return pelorus::testing::command_output(command);
}

TEST_F(LiveLinkTest, OpensslClientProbesWithTheKeyAndIsRefusedWithoutIt) {
  h.readiness = VoiceReadiness::microphone;
  h.listen();
  std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";  // the harness's key
  EXPECT_EQ(opensslProbe(h.link->nearbyPort(), key), std::string("\x02\x05", 2));
  EXPECT_EQ(h.events().probes.size(), 1u);
  std::string wrong = key;
  // The key's last digit goes from f to e, a single bit. The handshake then fails, nothing is
  // printed and the probe count stays at 1.
  wrong.back() = 'e';
  EXPECT_EQ(opensslProbe(h.link->nearbyPort(), wrong), "");
  EXPECT_EQ(h.events().probes.size(), 1u);
  EXPECT_TRUE(h.events().ends.empty());
}

TEST_F(LiveLinkTest, ProbeWithoutAssessorAnswersUnknown) {
  h.readiness.reset();
  h.listen();
  auto phone = h.phone();
  phone->hello(HelloMode::probe, sessionId(0));
  EXPECT_EQ(phone->read(2), (PhoneBytes{2, 0}));
}

TEST_F(LiveLinkTest, WrongKeyOrIdentityFailsTheHandshakeWithNoSession) {
  h.listen();
  LivePhone::Options wrongKey;
  wrongKey.key = testing::testKey();
  // One flipped bit in the last byte is enough to fail the handshake.
  wrongKey.key[31] ^= 1;
  LivePhone::Options wrongIdentity;
  wrongIdentity.identity = "pxwbfts-uvzh-z8";
  LivePhone::Options otherSuite;
  otherSuite.cipher = "PSK-AES256-GCM-SHA384";
  for (auto& options : {wrongKey, wrongIdentity, otherSuite}) {
    auto phone = h.phone(options);
    EXPECT_FALSE(phone->ready()) << options.identity;
    // The hello is sent even though the handshake failed, to show that it reaches no assessor and
    // gets no answer.
    phone->hello(HelloMode::probe, sessionId(0));
    EXPECT_FALSE(phone->read(2));
  }
  EXPECT_TRUE(h.events().probes.empty());
  EXPECT_EQ(h.events().connected, 0);
  EXPECT_TRUE(h.events().ends.empty()) << "a refused handshake does not end the link";
  auto s = h.join();
}

// The phone's end offers TLS 1.3 too and takes the link only on 1.2; a phone that offers 1.3 alone
// is refused in the handshake, not dropped after it.
TEST_F(LiveLinkTest, TheLinkSettlesOnTls12AndRefusesTls13InTheHandshake) {
  h.listen();
  auto both = h.phone();
  ASSERT_TRUE(both->ready()) << both->failure();
  both->hello(HelloMode::probe, sessionId(0));
  const auto answer = both->read(2);
  ASSERT_TRUE(answer) << "the probe is answered on TLS 1.2";
  EXPECT_EQ((*answer)[0], 2);
  LivePhone::Options newer;
  // Raising the lowest version to 1.3 leaves the phone no version in common with the link.
  newer.minVersion = TLS1_3_VERSION;
  auto only13 = h.phone(newer);
  EXPECT_FALSE(only13->handshook()) << only13->failure();
  EXPECT_FALSE(only13->ready());
  EXPECT_EQ(h.events().connected, 0);
  auto s = h.join();
  EXPECT_TRUE(h.events().ends.empty());
}

TEST_F(LiveLinkTest, MalformedFramesEndTheLinkWithItsReason) {
  struct Case {
    bool picturePipe;
    PhoneBytes bytes;
    bool thenClose;
    std::string_view reason;
    const char* what;
  };
  // Builds a frame: one kind byte, a 24-bit length with the high byte first, then `sent` filler
  // bytes, which may differ from the declared length. Kind 3 with length 8193 (0x2001) starts 03
  // 00 20 01.
  auto frame = [](std::uint8_t kind, std::size_t length, std::size_t sent) {
    PhoneBytes bytes{kind, static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                     static_cast<std::uint8_t>(length)};
    bytes.resize(4 + sent, 0x41);
    return bytes;
  };
  // The over-limit cases send a header and no payload, so the link has to end on the declared
  // length alone and not wait for the bytes. The last case declares 100 bytes, sends 10 and
  // closes, which is reported as a closed connection and not as an invalid session.
  const Case cases[] = {
      {false, frame(3, 8193, 0), false, invalidSession, "status over its limit"},
      {false, frame(7, 0, 0), false, invalidSession, "unknown kind"},
      {true, frame(2, 10, 10), false, invalidSession, "audio on the picture pipe"},
      {false, frame(0, 10, 10), false, invalidSession, "key frame on the control pipe"},
      {true, frame(1, 0, 0), false, invalidSession, "empty video"},
      {false, frame(254, 7, 7), false, invalidSession, "short ping"},
      {false, frame(6, 4133, 0), false, invalidSession, "answer over its limit"},
      {true, frame(0, 0xFFFFFF, 0), false, invalidSession, "header at the format's largest length"},
      {false, frame(3, 100, 10), true, "Live connection closed.", "truncated frame"},
  };
  for (const auto& c : cases) {
    LinkHarness each;
    each.listen();
    auto s = each.join();
    auto& pipe = c.picturePipe ? s.pictures : s.control;
    pipe->sendRaw(c.bytes);
    if (c.thenClose) pipe->close();
    EXPECT_EQ(each.endReason(), c.reason) << c.what;
    // The control pipe is closed even when the bad frame came on the picture pipe: one bad frame
    // ends the whole session.
    EXPECT_TRUE(s.control->endedByMac()) << c.what;
    EXPECT_TRUE(each.events().messages.empty()) << c.what;
  }
}

TEST_F(LiveLinkTest, EmptyStatusIsDeliveredAndEmptyKeyRequestAccepted) {
  h.listen();
  auto s = h.join();
  // A zero length is valid for these two kinds, unlike video, which ends the link when empty.
  s.control->sendFrame(3, {});
  s.control->sendFrame(4, {});
  // No ping had this payload. The pong is not passed on as a message, so the count below stays at
  // 2.
  s.pictures->sendFrame(255, PhoneBytes(8, 0));  // an unknown pong on either pipe is harmless
  ASSERT_TRUE(h.waitFor([](auto& e) { return e.messages.size() == 2; }));
  EXPECT_EQ(h.events().messages[0], std::pair(LiveKind::status, Bytes{}));
  EXPECT_EQ(h.events().messages[1], std::pair(LiveKind::requestKeyframe, Bytes{}));
  EXPECT_TRUE(h.events().ends.empty());
}

TEST_F(LiveLinkTest, HelloRules) {
  h.listen();
  auto rejoinWithoutRecovery = h.phone();
  // Re-join modes are taken only during a recovery, and this link has had no session yet.
  rejoinWithoutRecovery->hello(HelloMode::rejoinControl, sessionId(1));
  EXPECT_TRUE(rejoinWithoutRecovery->endedByMac());
  auto unknownMode = h.phone();
  unknownMode->hello(9, sessionId(1));
  EXPECT_TRUE(unknownMode->endedByMac());

  auto first = h.phone();
  // This control pipe now waits for a picture pipe with the same session id. The two refused pipes
  // that follow must not disturb it.
  first->hello(HelloMode::newControl, sessionId(1));
  auto second = h.phone();
  second->hello(HelloMode::newControl, sessionId(1));
  EXPECT_TRUE(second->endedByMac()) << "a second control pipe";
  auto otherSession = h.phone();
  otherSession->hello(HelloMode::newPicture, sessionId(2));
  EXPECT_TRUE(otherSession->endedByMac()) << "another session's picture pipe";
  auto pictures = h.phone();
  pictures->hello(HelloMode::newPicture, sessionId(1));
  EXPECT_EQ(first->readByte(), 0) << "the first control pipe kept waiting";
  EXPECT_EQ(pictures->readByte(), 1);
  EXPECT_TRUE(h.waitFor([](auto& e) { return e.connected == 1; }));
  auto late = h.phone();
  EXPECT_FALSE(late->ready()) << "no connection is taken while connected";
  EXPECT_TRUE(h.events().ends.empty());
}

TEST_F(LiveLinkTest, SixPendingPipesAreTakenAndTheSeventhRefused) {
  h.listen();
  std::vector<std::unique_ptr<LivePhone>> pending;
  // These pipes finish the handshake but send no hello, so a connection takes one of the six
  // places before it says what it is for.
  for (int i = 0; i < 6; ++i) {
    pending.push_back(h.phone());
    EXPECT_TRUE(pending.back()->ready()) << i;
  }
  auto seventh = h.phone();
  EXPECT_FALSE(seventh->ready());
}

TEST_F(LiveLinkTest, PendingPipeIsDroppedAfterEightSecondsAndItsSessionForgotten) {
  h.listen();
  auto waiting = h.phone();
  waiting->hello(HelloMode::newControl, sessionId(1));
  auto silent = h.phone();  // hello never completes
  // One byte of the 17-byte hello leaves the pipe pending, so the limit covers unfinished hellos
  // as well as pipes without a sibling.
  silent->sendRaw({0});
  h.time.advance(8.0);
  auto stillThere = h.phone();
  EXPECT_TRUE(stillThere->ready()) << "nothing dropped at 8 s";
  // Exactly 8 s is still within the limit; at 9 s both pipes are over it.
  h.time.advance(1.0);
  EXPECT_TRUE(waiting->endedByMac());
  EXPECT_TRUE(silent->endedByMac());
  // Joining under another id works only because the dropped control pipe no longer holds session 1
  // open.
  auto s = h.join(2);
  EXPECT_TRUE(h.events().ends.empty());
}

TEST_F(LiveLinkTest, SilenceWithoutResumptionEndsTheSession) {
  h.listen();
  auto s = h.join();
  h.time.advance(8.0);
  EXPECT_TRUE(h.events().ends.empty());
  // The session outlives exactly 8 s of silence and ends at 9 s, as this phone never offered to
  // resume.
  h.time.advance(1.0);
  EXPECT_EQ(h.endReason(), "Live connection timed out. Start again when both devices are online.");
}

TEST_F(LiveLinkTest, ResumableSessionRecoversWhenThePhoneRejoins) {
  h.listen();
  auto s = h.join(7);
  // The phone makes a session resumable with this status text, and the link replies with one of
  // its own. Reading the reply first ensures the offer was taken before the clock moves.
  s.control->sendText(3, "resume-media-v1");
  auto accepted = s.control->readMessage();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->text(), "resume-media-ok-v1");
  h.time.advance(3.0);
  EXPECT_TRUE(h.events().recoveries.empty());
  // The limit for a resumable session is 3.5 s, so 3 s passes and the next one-second step starts
  // the recovery.
  h.time.advance(1.0);  // 4 s of silence
  ASSERT_TRUE(h.waitFor([](auto& e) { return e.recoveries.size() == 1; }));
  EXPECT_FALSE(h.events().recoveries[0]);
  EXPECT_TRUE(s.control->endedByMac());
  // Frames sent during a recovery are dropped, not kept for later: the first message on the new
  // control pipe is "back".
  h.link->send(LiveKind::status, bytesOf("lost while recovering"));

  auto newSession = h.phone();
  // This pipe has the right session id but the wrong mode; the next has the right mode but another
  // id. Both are closed and the recovery goes on.
  newSession->hello(HelloMode::newControl, sessionId(7));
  EXPECT_TRUE(newSession->endedByMac()) << "only re-joins during a recovery";
  auto otherId = h.phone();
  otherId->hello(HelloMode::rejoinControl, sessionId(8));
  EXPECT_TRUE(otherId->endedByMac());

  // Five seconds into the recovery is well inside its 15 s window.
  h.time.advance(5.0);
  auto control = h.phone();
  auto pictures = h.phone();
  control->hello(HelloMode::rejoinControl, sessionId(7));
  pictures->hello(HelloMode::rejoinPicture, sessionId(7));
  // Re-joined pipes are answered with 3 and 4, where the pipes of a new session get 0 and 1.
  EXPECT_EQ(control->readByte(), 3);
  EXPECT_EQ(pictures->readByte(), 4);
  ASSERT_TRUE(h.waitFor([](auto& e) { return e.recoveries.size() == 2; }));
  EXPECT_TRUE(h.events().recoveries[1]);
  h.link->send(LiveKind::status, bytesOf("back"));
  auto back = control->readMessage();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text(), "back");
  EXPECT_TRUE(h.events().ends.empty());
}

TEST_F(LiveLinkTest, RecoveryFailsAtFifteenSeconds) {
  h.listen();
  auto s = h.join();
  s.control->sendText(3, "resume-media-v1");
  ASSERT_TRUE(s.control->readMessage());
  // For a resumable session this starts the recovery at once, without waiting for silence, so the
  // 15 s run from the clock's present time.
  h.link->reconnect();
  ASSERT_TRUE(h.waitFor([](auto& e) { return e.recoveries.size() == 1; }));
  auto slow = h.phone();
  slow->hello(HelloMode::rejoinControl, sessionId(1));
  h.time.advance(3.0);
  EXPECT_TRUE(slow->endedByMac()) << "a re-joining pipe alone for over 2.5 s";
  // 3 + 11 is 14 s, still inside the window; one more second reaches 15 and ends the link. The
  // lone re-joining pipe did not extend it.
  h.time.advance(11.0);
  EXPECT_TRUE(h.events().ends.empty());
  h.time.advance(1.0);
  EXPECT_EQ(h.endReason(), LiveLink::recoveryFailed);
}

TEST_F(LiveLinkTest, ResumeOfferIgnoredWithoutRecoveryHandling) {
  h.handlesRecovery = false;
  h.listen();
  auto s = h.join();
  s.control->sendText(3, "resume-media-v1");
  h.link->send(LiveKind::status, bytesOf("next"));
  // An accepted offer is answered with "resume-media-ok-v1", so reading "next" first shows that no
  // such answer went out ahead of it.
  auto next = s.control->readMessage();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text(), "next");
  h.time.advance(4.0);
  EXPECT_TRUE(h.events().ends.empty()) << "3.5 s of silence only matters when resumable";
}

TEST_F(LiveLinkTest, StopSendsWhatWasQueuedThenTheEndFrame) {
  h.listen();
  auto s = h.join();
  for (int i = 0; i < 5; ++i) h.link->send(LiveKind::status, bytesOf("line " + std::to_string(i)));
  h.link->stop();
  // A second stop changes nothing: one end frame follows the queued lines and one end is reported.
  h.link->stop();
  for (int i = 0; i < 5; ++i) {
    auto line = s.control->readMessage();
    ASSERT_TRUE(line) << i;
    EXPECT_EQ(line->text(), "line " + std::to_string(i));
  }
  auto end = s.control->readMessage();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, 5);
  EXPECT_TRUE(end->payload.empty());
  EXPECT_TRUE(h.events().ends.empty()) << "the link finishes 0.25 s after the end frame";
  // onEnd comes only after this delay, so a return from stop() does not mean that the link has
  // finished.
  h.time.advance(0.25);
  EXPECT_EQ(h.endReason(), "Session ended.");
  EXPECT_EQ(h.events().ends.size(), 1u);
}

TEST_F(LiveLinkTest, EndFromThePhoneAndReconnectWithoutResumption) {
  struct Case {
    bool phoneEnds;
    std::string_view reason;
  };
  for (auto c : {Case{true, "Session ended."}, Case{false, "Phone stream interrupted. Start again."}}) {
    LinkHarness each;
    each.listen();
    each.link->reconnect();  // not connected: nothing
    auto s = each.join();
    if (c.phoneEnds) {
      // Kind 5 from the phone ends the session. Its text is not passed on: the reason reported is
      // the link's own.
      s.control->sendText(5, "bye");
    } else {
      // Without an accepted resume offer there is nothing to recover, so reconnect ends the
      // session.
      each.link->reconnect();
    }
    EXPECT_EQ(each.endReason(), c.reason);
  }
}

TEST_F(LiveLinkTest, InvalidPairingEndsAtOnceWithoutListening) {
  h.config.secret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
  // Uses start() and not listen(), because this link ends before it has a port.
  h.start();
  EXPECT_EQ(h.endReason(), "Invalid Live pairing. Pair this iPhone again.");
  EXPECT_EQ(h.link->nearbyPort(), 0);
  // No timer may be left behind by a link that ended at the start.
  EXPECT_EQ(h.time.pending(), 0u);
}

TEST_F(LiveLinkTest, LoopbackIsRefusedUnlessAllowed) {
  // The other tests reach the link over loopback, so this one option is what turns the phone away.
  h.listening.allowLoopback = false;
  h.listen();
  auto phone = h.phone();
  EXPECT_FALSE(phone->ready());
}

TEST_F(LiveLinkTest, SendOverLimitsIsDropped) {
  h.listen();
  auto s = h.join();
  // Frames the host may not send are dropped and the session goes on, whereas the same faults in
  // received frames end it. A status or answer that had slipped through would be read before
  // "fits".
  h.link->send(LiveKind::status, Bytes(8193, 'x'));
  h.link->send(LiveKind::video, {});
  h.link->send(LiveKind::answer, Bytes(4133, 'x'));
  h.link->send(LiveKind::status, bytesOf("fits"));
  auto next = s.control->readMessage();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text(), "fits");
}

TEST_F(LiveLinkTest, WifiRouteIsReportedOnlyWhileAdvertisedUnderItsOwnName) {
  h.listen();
  auto entries = h.dnssd.entries();
  ASSERT_EQ(entries.size(), 1u);
  const auto& announced = entries[0].announcement;
  EXPECT_EQ(announced.name, h.config.serviceName());
  EXPECT_EQ(announced.type, "_deruravivev._tcp");
  EXPECT_EQ(announced.domain, "local.");
  EXPECT_EQ(announced.port, h.link->nearbyPort());
  EXPECT_TRUE(announced.txt.empty());
  using platform::dnssd::kFlagsAdd;
  // Listening alone does not make the route available; it is reported only once DNS-SD confirms
  // the registration.
  EXPECT_EQ(h.events().routes.back(), std::pair(false, false));
  h.dnssd.answer(kFlagsAdd, 0);
  ASSERT_TRUE(h.waitFor([](auto& e) { return e.routes.size() == 2; }));
  EXPECT_EQ(h.events().routes.back(), std::pair(true, false));
  // A name conflict after the confirmation takes the route back, so availability can change in
  // both directions while the link listens.
  h.dnssd.answer(0, platform::dnssd::kNameConflict);
  ASSERT_TRUE(h.waitFor([](auto& e) { return e.routes.size() == 3; }));
  EXPECT_EQ(h.events().routes.back(), std::pair(false, false));
  h.link->stop();
  EXPECT_EQ(h.endReason(), "Session ended.");
  EXPECT_TRUE(h.dnssd.entries()[0].withdrawn);
}

}  // namespace
}  // namespace valtric::live
