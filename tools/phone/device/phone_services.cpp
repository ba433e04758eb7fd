// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/device/phone_services.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/pelorus_error.hpp"
#include "tools/phone/display/display_services.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace tools::phone::device {

namespace {
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

// These names are the keys of the directory.
constexpr const char* kDeviceInfo = "com.apple.coredevice.deviceinfo";
constexpr const char* kDisplay = "com.apple.coredevice.displayservice";
constexpr const char* kScreenCapture = "com.apple.coredevice.screencaptureservice";
constexpr const char* kIndigo = "com.apple.coredevice.hid.indigo";
constexpr const char* kUniversalHid = "com.apple.coredevice.hid.universalhidservice";
constexpr const char* kSpringBoard = "com.apple.springboardservices.shim.remote";
constexpr const char* kServiceEntitlement = "com.apple.private.CoreDevice.canInstallCustomerContent";
}  // namespace

PhoneServices::PhoneServices(std::shared_ptr<pelorus::tunnel::TunnelHandle> tunnel,
                             const remote_pairing::PhoneIdentity& identity, std::shared_ptr<screen::PhoneScreen> screen,
                             Log log, std::shared_ptr<apps::PhoneApps> apps)
    : tunnel_(std::move(tunnel)), identity_(identity), screen_(std::move(screen)), log_(std::move(log)), apps_(apps) {
  // `apps` was copied, not moved, into apps_, so it can still be read here. The list is taken
  // once, and both the directory and the listeners use it, so they agree on names and ports.
  // Without apps it stays empty.
  if (apps) served_ = apps->services();
}

// Ports are written as decimal text, for example "49210". An entry only advertises a service;
// `start` has to open a listener on the same port, so a new service needs a change in both places.
XPCDictionary PhoneServices::directory() const {
  XPCDictionary services{
      {kDeviceInfo, xpc::rsd_service_entry(std::to_string(kDeviceInfoPort), kServiceEntitlement)},
      {kDisplay, xpc::rsd_service_entry(std::to_string(kDisplayPort), kServiceEntitlement)},
      {kScreenCapture, xpc::rsd_service_entry(std::to_string(kScreenCapturePort), kServiceEntitlement)},
      {kIndigo, xpc::rsd_service_entry(std::to_string(kIndigoPort), kServiceEntitlement)},
      {kUniversalHid, xpc::rsd_service_entry(std::to_string(kUniversalHidPort), kServiceEntitlement)},
      {kSpringBoard, xpc::rsd_service_entry(std::to_string(kSpringBoardPort), kServiceEntitlement,
                                            XPCDictionary{{"UsesRemoteXPC", XPCObject(false)}})},
  };
  for (const apps::ServedService& s : served_)
    services.insert(s.name, xpc::rsd_service_entry(std::to_string(s.port), s.entitlement, s.properties));
  return services;
}

// The object must already be owned by a shared_ptr, since shared_from_this() throws otherwise;
// that is why this work is not done in the constructor.
void PhoneServices::start(asio::any_io_executor executor, std::function<void()> ended) {
  // Set before anything is spawned, because startScreenServices and the accept loops in `listen`
  // read executor_.
  executor_ = executor;
  // Built once, so each connection to the directory gets the same answer for the life of these
  // services.
  const XPCObject answer = XPCDictionary{
      {"MessageType", XPCObject("Handshake")},
      {"MessagingProtocolVersion", XPCObject(std::uint64_t{7})},
      {"Services", XPCObject(directory())},
      {"UUID", XPCObject(identity_.identifier)},
      {"Properties", XPCObject(XPCDictionary{{"ProductType", XPCObject(identity_.model)},
                                             {"UniqueDeviceID", XPCObject(identity_.udid)},
                                             {"DeviceName", XPCObject(identity_.name)}})},
  };
  asio::co_spawn(executor,
                 listen(shared_from_this(), "RSD", kRsdPort,
                        [answer](pelorus::ReadWritePtr stream) -> asio::awaitable<void> {
                          xpc::RemoteXpcServer server(std::move(stream));
                          co_await server.serve(xpc::rsd_directory(answer));
                        }),
                 // The directory's port takes connections for as long as the tunnel runs.
                 [ended = std::move(ended)](std::exception_ptr) {
                   // This runs when the directory's listener returns, which also happens if its
                   // port could not be opened. `ended` is empty by default, hence the check.
                   if (ended) ended();
                 });
  asio::co_spawn(executor,
                 listen(shared_from_this(), kDeviceInfo, kDeviceInfoPort,
                        [log = named(kDeviceInfo)](pelorus::ReadWritePtr stream) -> asio::awaitable<void> {
                          xpc::RemoteXpcServer server(std::move(stream));
                          // Each connection gets its own server and feature set, so no state of
                          // theirs is shared between two connections.
                          xpc::CoreDeviceFeatures features(log);
                          display::serveDisplayInfo(features);
                          co_await server.serve(features.handler());
                        }),
                 asio::detached);
  // If the media ports cannot be bound, this logs and returns without starting the screen
  // services, and the apps' services below still start.
  startScreenServices();
  for (const apps::ServedService& s : served_)
    asio::co_spawn(executor, listen(shared_from_this(), s.name, s.port, s.serve), asio::detached);
}

// The returned function holds its own copy of log_ and so does not depend on this object's
// lifetime. A line "refused" under the name "RSD" is logged as "RSD: refused".
PhoneServices::Log PhoneServices::named(std::string name) const {
  return [log = log_, name = std::move(name)](const std::string& line) { log(name + ": " + line); };
}

// Runs one accept loop for one port. `name` and `serve` are taken by value because the coroutine
// runs on after the caller's arguments are gone.
asio::awaitable<void> PhoneServices::listen(std::shared_ptr<PhoneServices> self, std::string name, std::uint16_t port,
                                            Serve serve) {
  std::unique_ptr<pelorus::tunnel::TunnelTcpListener> listener;
  try {
    listener = tunnel_->listen_tcp(port);
  } catch (const pelorus::PelorusError& e) {
    // A port that cannot be opened costs only this service; the other listeners are separate
    // coroutines and carry on.
    log_(name + ": cannot listen on port " + std::to_string(port) + ": " + e.display());
    co_return;
  }
  for (;;) {
    pelorus::ReadWritePtr stream;
    try {
      stream = co_await listener->accept();
    } catch (const pelorus::PelorusError&) {
      co_return;  // the tunnel ended
    }
    // Each connection runs as its own coroutine, so a slow one does not hold up the next accept,
    // and its exception arrives in this handler instead of ending the loop. Capturing `self` keeps
    // log_ valid even if the listener has returned by then.
    asio::co_spawn(executor_, serve(std::move(stream)), [self, name](std::exception_ptr e) {
      // The pointer is null when the connection ended normally, and rethrowing a null
      // exception_ptr is undefined.
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const pelorus::PelorusError& error) {
        // A Mac that only checks the port is there hangs up before it says anything.
        if (error.kind() != pelorus::PelorusError::Kind::Socket)
          self->log_(name + ": connection ended: " + error.display());
      } catch (const std::exception& error) {
        // Other standard exceptions are logged whatever their cause; only socket errors are passed
        // over in silence.
        self->log_(name + ": connection ended: " + error.what());
      }
    });
  }
}

}  // namespace tools::phone::device
