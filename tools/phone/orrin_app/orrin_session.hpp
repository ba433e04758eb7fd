// One live session of the Varora Orrin app with the Mac, as the phone runs it: the probe, the
// control and picture pipes, the phone's screen as HEVC pictures, the user's voice, and the
// answers the phone side sends (answers supported, a receipt for each answer). Every frame the
// Mac sends is checked against the wire rules.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/phone/orrin_app/live_phone.hpp"
#include "tools/phone/orrin_app/mac_frames.hpp"
#include "tools/phone/orrin_app/orrin_pairing.hpp"
#include "tools/phone/screen/picture.hpp"

namespace tools::phone::screen {
class HevcEncoder;
}  // namespace tools::phone::screen

namespace tools::phone::orrin_app {

struct OrrinOptions {
  std::string host;  // the Mac's live link
  std::uint16_t port = nearbyPort;
  PhoneKey key{};
  std::vector<std::int16_t> voice;  // 48 kHz mono, played once from the start, then silence
  double seconds = 0;               // the phone ends the session after this long; 0: the Mac ends it
  double pictureEvery = 0.1;        // seconds between pictures
  double keyEvery = 2;              // seconds between key pictures, beside those the Mac asks for
};

class OrrinSession {
 public:
  enum Outcome {
    ended = 0,       // the session ran and one side ended it
    noSession = 1,   // the Mac was not reachable, not ready, or the connection broke off
    ruleBroken = 2,  // the Mac sent something the wire rules do not allow
  };
  using Say = std::function<void(const std::string&)>;

  OrrinSession(OrrinOptions options, Say say);
  ~OrrinSession();
  Outcome run();

  // What the probe answered: a readiness code of the Mac.
  std::optional<int> readiness() const { return readiness_; }
  const std::vector<std::string>& statuses() const { return statuses_; }
  const std::vector<std::string>& answers() const { return answers_; }
  int audioSent() const { return audioSent_; }
  int picturesSent() const { return picturesSent_; }

 private:
  Outcome probe();
  Outcome session();
  // Handles one frame from the Mac; an outcome when the session is over.
  std::optional<Outcome> take(LivePhone& pipe, PhonePipe which, const PhoneFrame& frame);
  bool sendAudio(LivePhone& control);
  bool sendPicture(LivePhone& pictures, bool key);
  Outcome broken(const std::string& why);

  OrrinOptions options_;
  Say say_;
  std::optional<int> readiness_;
  std::vector<std::string> statuses_;
  std::vector<std::string> answers_;
  std::size_t played_ = 0;
  int audioSent_ = 0;
  int picturesSent_ = 0;
  bool keyAsked_ = false;
  std::unique_ptr<screen::HevcEncoder> encoder_;
  screen::Picture screen_;  // the phone's screen, which does not change in a session
};

}  // namespace tools::phone::orrin_app
