#include "frame/device_state.hpp"

#include <algorithm>

#include "core/pelorus_error.hpp"
#include "frame/opening.hpp"
#include "frame/time_limit.hpp"
#include "tunnel/tunnel_rsd_provider.hpp"

namespace brindle_device::frame {
namespace {

struct Service {
  const char* member;
  const char* name;
};
constexpr Service kReported[] = {
    {"hid", "com.apple.coredevice.hid.universalhidservice"},
    {"display", "com.apple.coredevice.displayservice"},
    {"screenshot", "com.apple.coredevice.screencaptureservice"},
    {"accessibility", "com.apple.accessibility.axAuditDaemon.remoteserver.shim.remote"},
};

std::string boolean(bool value) { return value ? "true" : "false"; }

asio::awaitable<void> connect_and_drop(std::shared_ptr<pelorus::tunnel::TunnelHandle> tunnel, std::uint16_t port) {
  pelorus::tunnel::TunnelRsdProvider ports(std::move(tunnel));
  pelorus::ReadWritePtr stream;
  try {
    stream = co_await ports.connect_to_service_port(port);
  } catch (const pelorus::PelorusError& e) {
    throw OperationFailure("tunnel: " + e.debug());
  }
  stream->close();
}

}  // namespace

asio::awaitable<void> alive_check(Operation& op) {
  const auto& services = op.link.services.services;
  if (services.empty() || !op.link.tunnel) throw OperationFailure("no service to ask");
  const auto lowest = std::min_element(services.begin(), services.end(),
                                       [](const auto& a, const auto& b) { return a.second.port < b.second.port; });
  if (!co_await within(limits().alive, connect_and_drop(op.link.tunnel, lowest->second.port)))
    throw OperationFailure("timed out");
}

std::string info_reply(const Link& link) {
  const auto& services = link.services.services;
  std::string out = "{\"ok\":true,\"verifiedMs\":" + std::to_string(link.verified_ms) +
                    ",\"tunnelMs\":" + std::to_string(link.tunnel_ms) + ",\"rsdMs\":" + std::to_string(link.rsd_ms) +
                    ",\"services\":" + std::to_string(services.size()) + ",\"has\":{";
  bool first = true;
  for (const Service& service : kReported) {
    if (!first) out += ',';
    first = false;
    out += "\"" + std::string(service.member) + "\":" + boolean(services.contains(service.name));
  }
  const auto port = link.stream ? link.stream->feedback_port : std::nullopt;
  out += "},\"stream\":{\"running\":" + boolean(link.stream.has_value()) +
         ",\"starts\":" + std::to_string(link.starts) + ",\"keyframesAsked\":" + std::to_string(link.keyframes_asked) +
         ",\"keyframesAnswered\":" + std::to_string(link.keyframes_answered) +
         ",\"feedbackPort\":" + (port ? std::to_string(*port) : std::string("null")) + "}}";
  return out;
}

}  // namespace brindle_device::frame
