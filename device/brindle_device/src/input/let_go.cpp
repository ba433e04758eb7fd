#include "input/let_go.hpp"

#include "frame/opening.hpp"
#include "frame/time_limit.hpp"
#include "input/input_connections.hpp"

namespace brindle_device::input {

using namespace frame;

namespace {

namespace hid = pelorus::services::hid;

constexpr std::uint64_t kLeftShift = 225;
constexpr std::uint64_t kLeftCommand = 227;

// Runs `work` within the let-go limit; a failure or the limit passing is not reported.
asio::awaitable<void> quietly_within(asio::awaitable<void> work) {
  try {
    co_await within(limits().let_go, std::move(work));
  } catch (...) {
  }
}

// The kept connection of `Client`, or a fresh one when the kept one can no longer carry a whole
// event (its peer closed it, or a write on it was cut off part-way).
template <class Client>
asio::awaitable<void> make_usable(Operation& op, std::optional<Client>& kept) {
  if (kept && !kept->stream().peer_gone()) co_return;
  kept.reset();
  Client fresh = co_await connect_client<Client>(op, "HID service: ");
  kept.emplace(std::move(fresh));
}

asio::awaitable<void> lift_contacts(Operation& op, std::uint64_t touchscreen,
                                    std::vector<hid::TouchscreenContact> contacts) {
  for (auto& contact : contacts) contact.touching = false;
  const hid::TouchscreenReport report = hid::build_multitouch_report(contacts);
  co_await make_usable(op, op.link.input_service);
  co_await op.link.input_service->send_report(touchscreen, report);
}

asio::awaitable<void> attempt(asio::awaitable<void> event) {
  try {
    co_await std::move(event);
  } catch (...) {
  }
}

// The held button or key, then left Shift and left Command, which are never remembered as held;
// each is sent even when an earlier one failed.
asio::awaitable<void> release_buttons(Operation& op, std::optional<HeldButton> held) {
  co_await make_usable(op, op.link.button_service);
  hid::IndigoHidClient& service = *op.link.button_service;
  if (held) {
    if (held->keyboard)
      co_await attempt(service.send_keyboard(held->usage, true));
    else
      co_await attempt(service.send_button(held->usage_page, held->usage, true));
  }
  co_await attempt(service.send_keyboard(kLeftShift, true));
  co_await attempt(service.send_keyboard(kLeftCommand, true));
}

}  // namespace

asio::awaitable<void> let_go(Operation& op) {
  Link& link = op.link;
  std::vector<hid::TouchscreenContact> contacts = std::exchange(link.held_contacts, {});
  if (link.input_service && !contacts.empty())
    co_await quietly_within(
        lift_contacts(op, link.touchscreen_service.value_or(kUnknownTouchscreen), std::move(contacts)));
  if (link.button_service) co_await quietly_within(release_buttons(op, std::exchange(link.held_button, {})));
  link.held_button.reset();
  link.input_service.reset();
  link.button_service.reset();
}

}  // namespace brindle_device::input
