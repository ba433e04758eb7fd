// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The services of the phone's screen behind its tunnel: the display service and its video
// stream, screen capture, SpringBoard's orientation, and the Indigo and universal HID input services.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/pelorus_error.hpp"
#include "tools/phone/device/phone_services.hpp"
#include "tools/phone/display/display_services.hpp"
#include "tools/phone/display/springboard_service.hpp"
#include "tools/phone/input/input_services.hpp"

namespace tools::phone::device {

void PhoneServices::startScreenServices() {
  std::shared_ptr<display::ScreenStream> stream;
  try {
    stream = std::make_shared<display::ScreenStream>(executor_, tunnel_, screen_, log_);
  } catch (const pelorus::PelorusError& e) {
    log_("display: cannot bind the media ports: " + e.display());
    return;
  }
  stream->start();
  // The phone's end of the tunnel is its host end.
  const display::MediaEnds ends{tunnel_->peer_address(), tunnel_->host_address(), display::kDisplayId};
  // A paste keystroke types what the Mac put on the general pasteboard.
  auto input = std::make_shared<input::PhoneInput>(screen_, [apps = apps_]() -> std::optional<std::string> {
    return apps ? apps->pasteboard().text() : std::nullopt;
  });
  // A CoreDevice feature service whose refusals the phone logs under the service's name.
  auto serveFeatures = [this](const char* name, std::uint16_t port, auto configure) {
    auto serve = [log = named(name), configure](pelorus::ReadWritePtr connection) -> asio::awaitable<void> {
      xpc::RemoteXpcServer server(std::move(connection));
      xpc::CoreDeviceFeatures features(log);
      configure(features);
      co_await server.serve(features.handler());
    };
    asio::co_spawn(executor_, listen(shared_from_this(), name, port, serve), asio::detached);
  };
  auto serveHandler = [](xpc::ServerHandler handler) {
    return [handler](pelorus::ReadWritePtr connection) -> asio::awaitable<void> {
      xpc::RemoteXpcServer server(std::move(connection));
      co_await server.serve(handler);
    };
  };
  serveFeatures("display service", kDisplayPort, [stream, ends](auto& f) { display::serveDisplay(f, stream, ends); });
  serveFeatures("screen capture", kScreenCapturePort,
                [screen = screen_](auto& f) { display::serveScreenCapture(f, screen); });
  asio::co_spawn(executor_,
                 listen(shared_from_this(), "Indigo HID", kIndigoPort, serveHandler(input::indigoHandler(input))),
                 asio::detached);
  asio::co_spawn(executor_,
                 listen(shared_from_this(), "SpringBoard", kSpringBoardPort,
                        [](pelorus::ReadWritePtr connection) {
                          return display::serveSpringBoard(std::move(connection),
                                                           [] { return std::optional(display::kPortrait); });
                        }),
                 asio::detached);
  asio::co_spawn(executor_,
                 listen(shared_from_this(), "universal HID", kUniversalHidPort,
                        serveHandler(input::universalHidHandler(input, log_))),
                 asio::detached);
}

}  // namespace tools::phone::device
