/*
 * Plays a list of touch steps on the device over the link's kept HID connection, opening it and
 * looking up the touchscreen's service when needed. touch runs touch_once under retried, and the
 * two share a flag that send_step sets once a report has been sent. Before each contacts step,
 * at_stop decides whether to go on, stop, or lift first. link.held_contacts records which fingers
 * may be down; it must stay right through failures, because let_go lifts what it finds there.
 */
#include "input/input_touch.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "frame/pause.hpp"
#include "frame/stop.hpp"
#include "frame/time_limit.hpp"
#include "input/input_connections.hpp"

namespace brindle_device::input {

using namespace frame;

namespace {

namespace hid = pelorus::services::hid;
using pelorus::PelorusError;
using namespace std::chrono_literals;

constexpr std::uint64_t kDigitizerPage = 13;
constexpr std::uint64_t kTouchScreenUsage = 4;
// Applies to the display id and to the service list separately, so a lookup can take about twice
// this.
constexpr auto kLookupLimit = 2s;
constexpr std::string_view kLiftLost =
    "touch: told to stop part-way, and the fingers' lift didn't reach the device: they may still be down, look at the "
    "device before going on";

// Turns a sent report into what is still held: after the lift that ends a tap, the result is
// empty.
Contacts touching_only(Contacts contacts) {
  std::erase_if(contacts, [](const TouchscreenContact& c) { return !c.touching; });
  return contacts;
}

asio::awaitable<void> send_contacts(Link& link, std::uint64_t service, const Contacts& contacts) {
  // Built before the stream is used, so contacts that can't be encoded fail with nothing written.
  const hid::TouchscreenReport report = hid::build_multitouch_report(contacts);
  still_open(link.input_service->stream());
  co_await link.input_service->send_report(service, report);
}

// Lifts the held fingers before a stop; the stop text when they are up.
asio::awaitable<void> lift_for_stop(Link& link, std::uint64_t service, const Contacts& lift) {
  bool lifted = false;
  try {
    co_await send_contacts(link, service, lift);
    lifted = true;
  } catch (const PelorusError&) {
  }
  // Forgotten whether or not the lift arrived. If it didn't, the connection is dropped too, and
  // the error tells the caller that the fingers may still be down.
  link.held_contacts.clear();
  if (!lifted) {
    link.input_service.reset();
    throw OperationFailure(std::string(kLiftLost));
  }
  throw OperationFailure(std::string(kStopped));
}

asio::awaitable<std::optional<std::string>> display_id(Operation& op) {
  // A name already remembered on the link saves asking the device.
  if (op.link.shown_display_name) co_return op.link.shown_display_name;
  co_return co_await input_delivery().shown_display_id(op);
}

asio::awaitable<std::vector<hid::HidSurface>> connected_services(Link& link) {
  // Needs an open input_service; touch_once connects before it starts the lookup.
  co_return co_await link.input_service->list_connected_services();
}

// One contacts step; a failed send leaves the connection dropped and nothing held (unless the
// budget cut it short: then what may be down stays held for the lift that follows).
asio::awaitable<void> send_step(Operation& op, std::uint64_t service, const Contacts& contacts, bool& through) {
  Link& link = op.link;
  // Asked for every contacts step. A stop raised during a tap's 50 ms wait still lets the last
  // step through, because it only lifts.
  const AtStop stop = at_stop(op.stop.raised(), link.held_contacts, contacts);
  if (stop.kind == AtStop::Kind::StopNow) throw OperationFailure(std::string(kStopped));
  if (stop.kind == AtStop::Kind::LiftFirst) co_await lift_for_stop(link, service, stop.lift);
  std::optional<hid::TouchscreenReport> report;
  try {
    report = hid::build_multitouch_report(contacts);
  } catch (const PelorusError& e) {
    // Contacts that can't be encoded end the operation as an OperationFailure, before
    // held_contacts or the connection is changed.
    throw OperationFailure("touch: " + e.debug());
  }
  // Recorded before the write, because a write cut off half-way may already have put the fingers
  // down.
  link.held_contacts = contacts;
  try {
    still_open(link.input_service->stream());
    co_await link.input_service->send_report(service, *report);
  } catch (const PelorusError& e) {
    if (!cut_short(e)) {
      link.input_service.reset();
      link.held_contacts.clear();
    }
    throw;
  }
  link.held_contacts = touching_only(contacts);
  through = true;
}

// One attempt from the first step; a send failure comes out as the PelorusError it was.
asio::awaitable<void> touch_once(Operation& op, const std::vector<Touch>& steps, bool& through) {
  Link& link = op.link;
  const bool kept = link.input_service.has_value();
  if (!kept) {
    // Connected into a local first, so a failed connect leaves the link without a client.
    hid::UniversalHidServiceClient client =
        co_await connect_client<hid::UniversalHidServiceClient>(op, "HID service: ");
    link.input_service.emplace(std::move(client));
  }
  // A new connection always looks the service up again; a kept one does so only if no earlier
  // lookup settled on an id.
  if (!kept || !link.touchscreen_service) {
    const std::optional<std::uint64_t> found = co_await find_touchscreen(op);
    link.touchscreen_service = found;
  }
  // After an unsettled lookup the default id serves this attempt only, since touchscreen_service
  // stays empty and the next touch asks again.
  const std::uint64_t service = link.touchscreen_service.value_or(kUnknownTouchscreen);
  for (const Touch& step : steps) {
    if (const auto* wait = std::get_if<TouchWait>(&step))
      co_await pause(std::chrono::milliseconds(wait->ms));
    else
      co_await send_step(op, service, std::get<Contacts>(step), through);
  }
}

}  // namespace

// Only a step that presses is held back by a stop. With nothing held it stops at once; otherwise
// the held fingers are lifted first, at the places where they were last sent.
AtStop at_stop(bool raised, const Contacts& held, const Contacts& step) {
  const bool presses = std::any_of(step.begin(), step.end(), [](const TouchscreenContact& c) { return c.touching; });
  if (!raised || !presses) return {};
  if (held.empty()) return {AtStop::Kind::StopNow, {}};
  return {AtStop::Kind::LiftFirst, lifted(held)};
}

std::uint64_t touchscreen_of(const std::vector<hid::HidSurface>& services, const std::string& display_id) {
  // The brackets are part of the match, so display id 1 doesn't pick a product ending in
  // "touchscreen(11)".
  const std::string expected = "touchscreen(" + display_id + ")";
  for (const hid::HidSurface& s : services)
    if (s.primary_usage == kTouchScreenUsage && s.primary_usage_page == kDigitizerPage && s.product &&
        s.product->ends_with(expected))
      return s.service_id;
  return kUnknownTouchscreen;
}

asio::awaitable<std::optional<std::uint64_t>> find_touchscreen(Operation& op) {
  // The outer optional is empty when the lookup failed or ran out of time, the inner one when
  // there is no display id. The first is worth asking again; the second settles on the default
  // service.
  std::optional<std::optional<std::string>> id;
  try {
    id = co_await within(kLookupLimit, display_id(op));
  } catch (...) {
  }
  if (!id) co_return std::nullopt;
  if (!*id) co_return kUnknownTouchscreen;
  std::optional<std::vector<hid::HidSurface>> services;
  try {
    services = co_await within(kLookupLimit, connected_services(op.link));
  } catch (...) {
  }
  if (!services) co_return std::nullopt;
  co_return touchscreen_of(*services, **id);
}

asio::awaitable<void> touch(Operation& op, const std::vector<Touch>& steps) {
  // The lambda holds references to op and steps, which this co_await keeps alive through every
  // attempt.
  co_await retried(op, op.link.input_service, "touch: ", [&](bool& through) { return touch_once(op, steps, through); });
}

}  // namespace brindle_device::input
