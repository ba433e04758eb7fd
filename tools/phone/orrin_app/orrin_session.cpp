/*
 * Plays the phone's side of the live link. run() first probes on a connection of its own, and only
 * a ready Mac leads on to session(), which opens the control and picture pipes. One loop then
 * waits for a frame or the next due time, passes the Mac's frames to take(), and sends the voice
 * and pictures that are due. take() ends the loop by returning an outcome, and asks sendPicture
 * for a key picture through keyAsked_.
 */
#include "tools/phone/orrin_app/orrin_session.hpp"

#include <openssl/rand.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include "tools/phone/orrin_app/mac_frames.hpp"
#include "tools/phone/screen/hevc_encoder.hpp"
#include "tools/phone/screen/phone_screen.hpp"
#include "tools/phone/screen/screen_picture.hpp"

namespace tools::phone::orrin_app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kProbe = 2;
constexpr std::uint8_t kNewControl = 0;
constexpr std::uint8_t kNewPicture = 1;
constexpr int kHighestReadiness = 10;
constexpr std::size_t kBlockSamples = 960;  // 20 ms
constexpr auto kBlock = std::chrono::milliseconds(20);
constexpr const char* kAnswersSupported = "answers-v2";
constexpr const char* kReceipt = "received:";

const char* readinessName(int code) {
  // The table needs one name for each code from 0 to kHighestReadiness; raising that limit without
  // adding a name would read past its end.
  static const char* names[] = {"unknown",       "ready",   "unlockMac", "closeViewer", "busy",       "microphone",
                                "accessibility", "pairing", "reconnect", "usagePaused", "valtricBusy"};
  return code >= 0 && code <= kHighestReadiness ? names[code] : "?";
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

OrrinSession::OrrinSession(OrrinOptions options, Say say) : options_(std::move(options)), say_(std::move(say)) {}

// Defined here because the header only declares HevcEncoder, and destroying the unique_ptr needs
// the complete type.
OrrinSession::~OrrinSession() = default;

OrrinSession::Outcome OrrinSession::broken(const std::string& why) {
  say_("the Mac broke the live link's rules: " + why);
  return ruleBroken;
}

OrrinSession::Outcome OrrinSession::run() {
  // From probe(), `ended` means that the session may go ahead; any other outcome is final.
  if (const Outcome probed = probe(); probed != ended) return probed;
  return session();
}

// Asks whether a session can start: the Mac answers 2 and its readiness, then closes.
OrrinSession::Outcome OrrinSession::probe() {
  LivePhone::Options o;
  o.key = options_.key;
  LivePhone probe(options_.host, options_.port, o);
  if (!probe.ready()) {
    say_("cannot reach the Mac's live link at " + options_.host + " port " + std::to_string(options_.port) + ": " +
         probe.failure());
    return noSession;
  }
  probe.hello(kProbe, {});
  // Two bytes are expected: the probe's own code echoed, then the readiness.
  const auto answer = probe.read(2);
  if (!answer) return broken("no answer to the probe");
  if ((*answer)[0] != kProbe) return broken("a probe answer beginning " + std::to_string((*answer)[0]));
  if ((*answer)[1] > kHighestReadiness) return broken("readiness " + std::to_string((*answer)[1]));
  if (!probe.endedByMac()) return broken("the probe connection stayed open after its answer");
  // Stored only after every check has passed, so readiness() stays empty when the probe fails or
  // breaks the rules.
  readiness_ = (*answer)[1];
  say_("Mac readiness " + std::to_string(*readiness_) + " (" + readinessName(*readiness_) + ")");
  // Only code 1 leads on to a session. Code 4, "busy", for one, is a valid answer but gives
  // noSession.
  return *readiness_ == 1 ? ended : noSession;
}

OrrinSession::Outcome OrrinSession::session() {
  LivePhone::Options o;
  o.key = options_.key;
  LivePhone control(options_.host, options_.port, o);
  LivePhone pictures(options_.host, options_.port, o);
  if (!control.ready() || !pictures.ready()) {
    say_("cannot open the live session: " + (control.ready() ? pictures.failure() : control.failure()));
    return noSession;
  }
  // One id is passed to both hellos, while the codes 0 and 1 tell the pipes apart. Each pipe must
  // answer with its own code.
  std::array<std::uint8_t, 16> id{};
  RAND_bytes(id.data(), static_cast<int>(id.size()));
  control.hello(kNewControl, id);
  pictures.hello(kNewPicture, id);
  const auto controlAnswer = control.readByte();
  const auto pictureAnswer = pictures.readByte();
  // A missing answer counts as a session not taken, whereas a wrong one below counts as a broken
  // rule.
  if (!controlAnswer || !pictureAnswer) {
    say_("the Mac took no session");
    return noSession;
  }
  if (*controlAnswer != kNewControl || *pictureAnswer != kNewPicture)
    return broken("hello answers " + std::to_string(*controlAnswer) + " and " + std::to_string(*pictureAnswer));
  say_("Live session open");
  control.sendText(statusKind, kAnswersSupported);

  const auto start = Clock::now();
  // All three times start as already due, so the first turn sends a block of voice and a key
  // picture without waiting.
  auto nextAudio = start;
  auto nextPicture = start;
  auto nextKey = start;
  for (;;) {
    if (options_.seconds > 0 && since(start) >= options_.seconds) {
      control.sendFrame(endKind, {});
      // The Mac closes both pipes once it has the end; closing the picture pipe first could reach
      // it before the end and read as a lost connection.
      control.endedByMac();
      say_("Session ended by the phone");
      return ended;
    }
    // Frames the Mac sent, then whatever is due.
    pollfd fds[2] = {{control.socket(), POLLIN, 0}, {pictures.socket(), POLLIN, 0}};
    const auto due = std::min(nextAudio, nextPicture);
    // The wait is negative when something is overdue. It is clamped to 0 below because poll()
    // takes a negative timeout as wait without limit.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    // poll() sees only the sockets, so bytes a pipe has already buffered would not wake it. When
    // the call is skipped, revents stays 0 and the buffered() test below finds the frame.
    if (!control.buffered() && !pictures.buffered()) ::poll(fds, 2, static_cast<int>(std::max<long long>(0, wait)));
    LivePhone* pipes[2] = {&control, &pictures};
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i]->buffered() && !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // At most one frame is read from each pipe per turn, so a run of frames from the Mac cannot
      // keep the voice and pictures from their turn.
      const auto frame = pipes[i]->readFrame();
      if (!frame) {
        if (const auto& why = pipes[i]->refused()) return broken(*why);
        say_("the Mac closed the live session without ending it");
        return noSession;
      }
      if (auto over = take(*pipes[i], i == 0 ? PhonePipe::control : PhonePipe::pictures, *frame)) return *over;
    }
    const auto now = Clock::now();
    if (now >= nextAudio) {
      if (!sendAudio(control)) return noSession;
      // Counted from the time the block was due, not from now, so delays do not add up: after a 60
      // ms stall the next turns send a block each without waiting until the schedule is met.
      nextAudio += kBlock;
    }
    if (now >= nextPicture) {
      // The next regular key picture is counted from this one, whoever asked for it. With keyEvery
      // at 2, a request met at 1.5 s moves it to 3.5 s.
      const bool key = keyAsked_ || now >= nextKey;
      if (key)
        nextKey = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.keyEvery));
      if (!sendPicture(pictures, key)) return noSession;
      keyAsked_ = false;
      nextPicture += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.pictureEvery));
    }
  }
}

std::optional<OrrinSession::Outcome> OrrinSession::take(LivePhone& pipe, PhonePipe which, const PhoneFrame& frame) {
  // The cases below rely on this check having passed; it is why the receipt can dereference
  // answerIdentifier without a test.
  if (auto fault = macFrameFault(which, frame.kind, frame.payload)) return broken(*fault);
  switch (frame.kind) {
    case pingKind:
      // The pong returns the ping's payload on the pipe the ping came in on.
      pipe.sendFrame(pongKind, frame.payload);
      return std::nullopt;
    case statusKind:
      statuses_.push_back(frame.text());
      say_("Mac: " + frame.text());
      return std::nullopt;
    case keyRequestKind:
      keyAsked_ = true;
      return std::nullopt;
    case endKind:
      say_("Session ended by the Mac");
      return ended;
    case answerKind: {
      answers_.push_back(answerText(frame.payload));
      say_("Answer: " + answers_.back());
      pipe.sendText(statusKind, kReceipt + *answerIdentifier(frame.payload));
      return std::nullopt;
    }
    default:
      return std::nullopt;  // a pong
  }
}

bool OrrinSession::sendAudio(LivePhone& control) {
  // The block starts as silence and the voice overwrites what it can. A voice of 1,000 samples
  // fills one block and 40 samples of the next; full-size silent blocks follow until the session
  // ends.
  PhoneBytes block(kBlockSamples * 2, 0);
  for (std::size_t i = 0; i < kBlockSamples && played_ < options_.voice.size(); ++i, ++played_) {
    // As unsigned bits the sample splits cleanly into low byte, then high byte: -2 is 0xfffe and
    // goes out as fe ff.
    const auto sample = static_cast<std::uint16_t>(options_.voice[played_]);
    block[2 * i] = static_cast<std::uint8_t>(sample & 0xff);
    block[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  ++audioSent_;
  if (control.sendFrame(audioKind, block)) return true;
  say_("the voice could not be sent");
  return false;
}

bool OrrinSession::sendPicture(LivePhone& pictures, bool key) {
  // The first picture creates the encoder and draws the screen, and later ones reuse both. The
  // rate is pictures per second, so 0.1 s between pictures gives 10.
  if (!encoder_) {
    encoder_ = std::make_unique<screen::HevcEncoder>(screen::PhoneScreen::kWidth, screen::PhoneScreen::kHeight,
                                                     static_cast<int>(std::lround(1 / options_.pictureEvery)));
    screen_ = screen::drawScreen(screen::PhoneScreen(), "09:41");
  }
  const auto unit = encoder_->encode(screen_, key);
  // No output from the encoder is not a failure: nothing is sent or counted, and the session goes
  // on.
  if (unit.empty()) return true;
  ++picturesSent_;
  if (pictures.sendFrame(key ? keyframeKind : videoKind, unit)) return true;
  say_("the screen could not be sent");
  return false;
}

}  // namespace tools::phone::orrin_app
