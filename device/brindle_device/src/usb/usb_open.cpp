/*
 * Opens a phone over USB in a fixed order: list the devices, choose one, connect to its
 * CoreDeviceProxy, start a network stack on that tunnel, then read the service directory through
 * it. Each step needs what the one before it gave. A PelorusError from a step becomes an
 * OperationFailure whose text starts with the step's name, so the caller can tell how far the
 * opening came.
 */
#include "usb/usb_open.hpp"

#include <asio/this_coro.hpp>

#include "core/pelorus_error.hpp"
#include "frame/operation_failure.hpp"
#include "frame/replies.hpp"
#include "provider/provider.hpp"
#include "tunnel/cd_tunnel.hpp"
#include "tunnel/software_tunnel.hpp"
#include "usbmuxd/usbmuxd_connection.hpp"

namespace brindle_device::usb {

using namespace frame;

namespace {

namespace mux = pelorus::usbmuxd;
using pelorus::PelorusError;

constexpr const char* kLabel = "brindle";

// Only a PelorusError gets the label; any other exception passes through unchanged. The text is
// kept so that the new failure is thrown after the handler has ended.
template <class T>
asio::awaitable<T> labelled(std::string label, asio::awaitable<T> step) {
  std::string failed;
  try {
    T value = co_await std::move(step);
    co_return value;
  } catch (const PelorusError& e) {
    failed = label + e.debug();
  }
  throw OperationFailure(failed);
}

// The connection lives in this coroutine until the list has arrived. `address` is a reference and
// has to outlive the wait.
asio::awaitable<std::vector<mux::UsbmuxdDevice>> listed(const mux::UsbmuxdAddr& address) {
  mux::UsbmuxdConnection connection = co_await address.connect(co_await asio::this_coro::executor, 0);
  co_return co_await connection.get_devices();
}

std::shared_ptr<pelorus::tunnel::TunnelHandle> start_stack(pelorus::tunnel::CoreDeviceProxy proxy) {
  try {
    return pelorus::tunnel::create_software_tunnel(std::move(proxy)).start();
  } catch (const PelorusError& e) {
    throw OperationFailure("tunnel: " + e.debug());
  }
}

}  // namespace

// Entries that are not USB are dropped first, so a phone listed both by network and by USB is
// found under its USB entry and counts once. UDIDs are compared exactly, case included.
std::variant<mux::UsbmuxdDevice, std::string> choose_usb(const std::vector<mux::UsbmuxdDevice>& listed,
                                                         const std::optional<std::string>& udid) {
  std::vector<mux::UsbmuxdDevice> attached;
  for (const auto& device : listed)
    if (std::holds_alternative<mux::Usb>(device.connection_type)) attached.push_back(device);
  if (udid) {
    for (const auto& device : attached)
      if (device.udid == *udid) return device;
    return "no device " + *udid + " is connected by USB";
  }
  if (attached.empty())
    return std::string("no device is connected by USB (one that trusts this machine, unlocked once since)");
  if (attached.size() == 1) return attached.front();
  std::string names;
  for (const auto& device : attached) names += (names.empty() ? "" : ", ") + device.udid;
  return std::to_string(attached.size()) + " devices are connected by USB: name one by its UDID (" + names + ")";
}

asio::awaitable<Link> connect_usb(Opening& opening, const std::optional<std::string>& udid, mux::UsbmuxdAddr address) {
  const Clock::time_point start = Clock::now();
  auto since_start = [&] { return whole_ms(Clock::now() - start); };
  const std::vector<mux::UsbmuxdDevice> devices = co_await labelled("usbmuxd: ", listed(address));
  auto chosen = choose_usb(devices, udid);
  if (auto* wrong = std::get_if<std::string>(&chosen)) throw OperationFailure(*wrong);
  mux::UsbmuxdProvider provider =
      mux::to_provider(std::get<mux::UsbmuxdDevice>(chosen), opening.runtime.executor(), address, kLabel);
  pelorus::tunnel::CoreDeviceProxy proxy = co_await labelled(
      "CoreDeviceProxy: ", pelorus::provider::connect_service<pelorus::tunnel::CoreDeviceProxy>(provider));
  // Read now, because the proxy is moved into the network stack below.
  const std::uint16_t rsd_port = proxy.tunnel.info.server_rsd_port;
  Link link;
  link.tunnel = start_stack(std::move(proxy));
  link.tunnel_ms = since_start();
  pelorus::ReadWritePtr stream = co_await labelled("RSD: ", link.tunnel->connect_tcp(rsd_port));
  link.services = co_await labelled("RSD handshake: ", pelorus::rsd::RsdHandshake::create(std::move(stream)));
  link.last_used = Clock::now();
  // Both times run from the same start, so this one includes the tunnel's: 400 and then 650 would
  // mean 250 ms for the RSD part.
  link.rsd_ms = since_start();
  co_return link;
}

}  // namespace brindle_device::usb
