/*
 * Registers a global hot key and turns a matching press into a queued request to show the reply
 * window. The registration's lifetime is the hot key's: `release` and the destructor drop it.
 */
#include "cli/hot_key.hpp"

#include "base/run_loop.hpp"
#include "cli/console.hpp"

namespace valtric::cli {

ReplyShortcut::ReplyShortcut(std::shared_ptr<Receiver> receiver, platform::WindowHost& host)
    : host_(host), receiver_(std::move(receiver)) {}

ReplyShortcut::~ReplyShortcut() { release(); }

bool ReplyShortcut::registerKey() {
  if (registration_) return true;
  registration_ = host_.registerHotKey(keyCode, modifiers, signature, id, true);
  if (!registration_) return false;
  // The callback holds no ownership, so a registered key does not keep the receiver alive.
  std::weak_ptr<Receiver> weak = receiver_;
  registration_->onPressed = [weak](std::uint32_t s, std::uint32_t i) {
    if (auto receiver = weak.lock()) handle(receiver, s, i);
  };
  return true;
}

void ReplyShortcut::release() { registration_.reset(); }

int ReplyShortcut::handle(const std::shared_ptr<Receiver>& receiver, std::uint32_t s, std::uint32_t i) {
  if (!receiver || s != signature || i != id) return notHandled;
  if (receiver->armed) {
    std::weak_ptr<Receiver> weak = receiver;
    base::mainLoop().post([weak] {
      auto r = weak.lock();
      // The receiver may be disarmed or destroyed between the press and this queued call.
      if (!r || !r->armed) return;
      console().stage("Reply opened", "Receiving reply");
      r->show(true);
    });
  }
  return handled;
}

}  // namespace valtric::cli
