/*
 * Asks the phone for its displays and its orientation, and picks out of the answer the display
 * that is shown. The lookups on the answer are plain functions without I/O; the coroutines around
 * them do the asking, each under its own time limit. ask_shown stores name, id and size in the
 * Link for later operations and tolerates a failed question, whereas screen_size_now reports it
 * and interface_way turns it into 0.
 */
#include "screen/screen_info.hpp"

#include <cmath>

#include "connection/pelorus.hpp"
#include "frame/time_limit.hpp"
#include "screen/device_info_service.hpp"
#include "services/springboard/springboard_services_client.hpp"
#include "tunnel/tunnel_rsd_provider.hpp"

namespace brindle_device::screen {

using namespace frame;

namespace {

using namespace std::chrono_literals;
using pelorus::PelorusError;
using pelorus::plist::Dictionary;
using pelorus::plist::Value;

constexpr const char* kDisplayFeature = "com.apple.coredevice.feature.getdisplayinfo";
constexpr auto kAskLimit = 2s;
constexpr auto kScreenLimit = 5s;
constexpr auto kWayLimit = 5s;
constexpr double kLargestSide = 65535;

asio::awaitable<DeviceInfo> device_info_client(Link& link) {
  pelorus::tunnel::TunnelRsdProvider ports(link.tunnel);
  try {
    co_return co_await link.services.connect<DeviceInfo>(ports);
  } catch (const PelorusError& e) {
    // Callers deal in OperationFailure, so the library's error is reworded here with the failed
    // step in front.
    throw OperationFailure("device info service: " + e.debug());
  }
}

// A side of "nativeSize": a real or an unsigned integer in 1...65535.
std::optional<std::uint32_t> side(const Value& value) {
  double v = 0;
  if (const std::optional<double> real = value.as_real()) {
    v = *real;
  } else if (const auto* integer = value.as_integer(); integer && integer->as_unsigned()) {
    v = static_cast<double>(*integer->as_unsigned());
  } else {
    return std::nullopt;
  }
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too. It must
  // precede the cast, which is undefined for values that don't fit. 1179.9 gives 1179; 0.5 is
  // refused, not rounded to 0.
  if (!(v >= 1 && v <= kLargestSide)) return std::nullopt;
  return static_cast<std::uint32_t>(std::trunc(v));
}

asio::awaitable<ScreenSize> size_of_answer(Link& link) {
  const Value info = co_await display_info(link);
  const std::optional<ScreenSize> size = screen_size(info);
  if (!size) throw OperationFailure("displays: no size in the answer");
  co_return *size;
}

asio::awaitable<std::uint8_t> orientation(Link& link) {
  const auto found = link.services.services.find(
      std::string(pelorus::services::springboard::SpringBoardServicesClient::kRsdServiceName));
  if (found == link.services.services.end()) co_return 0;
  pelorus::tunnel::TunnelRsdProvider ports(link.tunnel);
  pelorus::ReadWritePtr stream = co_await ports.connect_to_service_port(found->second.port);
  pelorus::Pelorus connection(std::move(stream), "brindle");
  // The check-in has to be done on the fresh connection before the client sends its first request.
  co_await connection.rsd_checkin();
  pelorus::services::springboard::SpringBoardServicesClient client(std::move(connection));
  co_return co_await client.get_interface_orientation();
}

}  // namespace

asio::awaitable<Value> display_info(Link& link) {
  DeviceInfo info = co_await device_info_client(link);
  try {
    co_return co_await info.client.invoke(kDisplayFeature, std::nullopt);
  } catch (const PelorusError& e) {
    throw OperationFailure("displays: " + e.debug());
  }
}

// The result points into `info` and is valid only as long as that value lives. A display that
// doesn't say whether it is external counts as built in.
const Dictionary* shown_display(const Value& info) {
  const Dictionary* answer = info.as_dictionary();
  const pelorus::plist::Array* displays = answer ? answer->get_array("displays") : nullptr;
  if (!displays) return nullptr;
  std::vector<const Dictionary*> inside;
  for (const Value& display : *displays)
    if (const Dictionary* d = display.as_dictionary(); d && d->get_boolean("external") != true) inside.push_back(d);
  if (inside.empty()) return nullptr;
  // The mark is the outer loop, so an active display wins over a primary one listed before it.
  // With neither mark present, the first built-in display is taken.
  for (const char* mark : {"active", "primary"})
    for (const Dictionary* d : inside)
      if (d->get_boolean(mark) == true) return d;
  return inside.front();
}

std::optional<ScreenSize> screen_size(const Value& info) {
  const Dictionary* display = shown_display(info);
  const pelorus::plist::Array* size = display ? display->get_array("nativeSize") : nullptr;
  if (!size || size->size() != 2) return std::nullopt;
  const auto width = side((*size)[0]), height = side((*size)[1]);
  // One bad side discards both, so a size is never half filled.
  if (!width || !height) return std::nullopt;
  return ScreenSize{*width, *height};
}

std::optional<std::string> unique_id(const Value& info) {
  const Dictionary* display = shown_display(info);
  const std::string* id = display ? display->get_string("uniqueId") : nullptr;
  return id ? std::optional<std::string>(*id) : std::nullopt;
}

// No answer keeps what was known, but an answer that lacks a display replaces it with empty
// values.
ShownPair kept_shown(const ShownPair& previous, const Value* info) {
  if (!info) return previous;
  const Dictionary* display = shown_display(*info);
  return {unique_id(*info), display ? display->get_signed("displayId") : std::nullopt};
}

asio::awaitable<void> ask_shown(Link& link) {
  std::optional<Value> info;
  try {
    info = co_await within(kAskLimit, display_info(link));
  } catch (...) {
  }
  const ShownPair now = kept_shown({link.shown_display_name, link.shown_display}, info ? &*info : nullptr);
  // Must run before the new name is stored, as it compares with the old one. The touchscreen
  // service was opened for the earlier display and is dropped when the shown display changes.
  if (now.first != link.shown_display_name) link.touchscreen_service.reset();
  link.shown_display_name = now.first;
  link.shown_display = now.second;
  // Without an answer the stored size stays; an answer without a usable size clears it.
  if (!info) co_return;
  const std::optional<ScreenSize> size = screen_size(*info);
  link.screen_size = size ? std::optional(std::pair(size->width, size->height)) : std::nullopt;
}

asio::awaitable<ScreenSize> screen_size_now(Operation& op) {
  const std::optional<ScreenSize> size = co_await within(kScreenLimit, size_of_answer(op.link));
  // An empty result from within() means the limit ran out; failures of the question itself arrive
  // as exceptions.
  if (!size) throw OperationFailure("timed out");
  co_return *size;
}

asio::awaitable<std::uint8_t> interface_way(Operation& op) {
  try {
    const std::optional<std::uint8_t> way = co_await within(kWayLimit, orientation(op.link));
    co_return way.value_or(0);
  } catch (...) {
  }
  co_return 0;
}

}  // namespace brindle_device::screen
