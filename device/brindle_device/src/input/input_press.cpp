/*
 * Sends key and button steps in order over a HID connection that is kept in the operation's link
 * and opened when there is none. The link also remembers the latest key or button pressed until
 * its release has been sent, so that what may still be down is known after a failure. A stop is
 * taken between presses, when nothing is down.
 */
#include "input/input_press.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "frame/pause.hpp"
#include "frame/stop.hpp"
#include "input/input_connections.hpp"
#include "services/hid/hid_clients.hpp"

namespace brindle_device::input {

using namespace frame;

namespace {

namespace hid = pelorus::services::hid;
using pelorus::PelorusError;

constexpr std::uint64_t kLeftShift = 225;
constexpr std::uint64_t kLeftCommand = 227;

bool is_wait(const Step& step) { return std::holds_alternative<StepWait>(step); }
// Must not be given a wait: std::get would throw for it. press_once handles waits before it asks.
bool is_release(const Step& step) {
  if (const auto* key = std::get_if<KeyStep>(&step)) return key->up;
  return std::get<ButtonStep>(step).up;
}

// What a press of this step holds down, if it is a press that is remembered.
std::optional<HeldButton> held_by(const Step& step) {
  if (const auto* key = std::get_if<KeyStep>(&step)) {
    // The link has room for one press. Leaving out the modifiers means that for a shifted 'a' it
    // holds the letter (usage 4), not Shift.
    if (key->up || key->usage == kLeftShift || key->usage == kLeftCommand) return std::nullopt;
    return HeldButton{true, 0, key->usage};
  }
  const auto& button = std::get<ButtonStep>(step);
  if (button.up) return std::nullopt;
  return HeldButton{false, button.usage_page, button.usage};
}

// Keyboard and button usages overlap in number, so both the kind and the usage must match.
bool releases(const Step& step, const HeldButton& held) {
  if (const auto* key = std::get_if<KeyStep>(&step)) return key->up && held.keyboard && key->usage == held.usage;
  const auto& button = std::get<ButtonStep>(step);
  return button.up && !held.keyboard && button.usage_page == held.usage_page && button.usage == held.usage;
}

asio::awaitable<void> send_event(hid::IndigoHidClient& service, const Step& step) {
  still_open(service.stream());
  if (const auto* key = std::get_if<KeyStep>(&step))
    co_await service.send_keyboard(key->usage, key->up);
  else {
    const auto& button = std::get<ButtonStep>(step);
    co_await service.send_button(button.usage_page, button.usage, button.up);
  }
}

// One key or button event; a failed one leaves nothing held and the connection dropped (unless the
// budget cut it short: then what may be down stays held for the release that follows).
asio::awaitable<void> send_key_step(Link& link, const Step& step, bool& through) {
  // Recorded before the send, because the press may reach the device even when the send then
  // fails.
  if (std::optional<HeldButton> held = held_by(step)) link.held_button = held;
  try {
    co_await send_event(*link.button_service, step);
  } catch (const PelorusError& e) {
    if (!cut_short(e)) {
      link.held_button.reset();
      link.button_service.reset();
    }
    throw;
  }
  through = true;
  if (link.held_button && releases(step, *link.held_button)) link.held_button.reset();
}

asio::awaitable<void> press_once(Operation& op, const std::vector<Step>& steps, bool& through) {
  Link& link = op.link;
  if (!link.button_service) {
    hid::IndigoHidClient client = co_await connect_client<hid::IndigoHidClient>(op, "HID service: ");
    link.button_service.emplace(std::move(client));
  }
  // How many keys and buttons are down. A shifted letter takes it through 1, 2, 1 and back to 0,
  // and a stop waits for that 0 so that Shift isn't left down.
  int down = 0;
  for (auto at = steps.begin(); at != steps.end(); ++at) {
    // When just waits remain, every event has already been sent, so a stop no longer turns the
    // input into a failure.
    if (down == 0 && op.stop.raised() && !std::all_of(at, steps.end(), is_wait))
      throw OperationFailure(std::string(kStopped));
    if (const auto* wait = std::get_if<StepWait>(&*at)) {
      co_await pause(std::chrono::milliseconds(wait->ms));
      continue;
    }
    down += is_release(*at) ? -1 : 1;
    co_await send_key_step(link, *at, through);
  }
}

}  // namespace

asio::awaitable<void> press(Operation& op, const std::vector<Step>& steps) {
  co_await retried(op, op.link.button_service, "keys: ", [&](bool& through) { return press_once(op, steps, through); });
}

}  // namespace brindle_device::input
