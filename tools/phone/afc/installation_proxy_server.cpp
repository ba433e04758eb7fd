/*
 * Plays the phone's installation service from a script and connects clients to it, or to the AFC
 * service, over in-memory pipes. connect_to_service_port makes a pipe pair, starts the service for
 * that port on the phone's end as a detached coroutine and returns the client's end. Both services
 * share one PhoneFiles, so a package written over AFC is there when an install request names it.
 */
#include "tools/phone/afc/installation_proxy_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <string>
#include <system_error>

#include "connection/pelorus.hpp"
#include "core/pelorus_error.hpp"
#include "core/streams.hpp"

namespace tools::phone::afc {

namespace plist = pelorus::plist;
namespace rsd = pelorus::rsd;
using pelorus::make_pipe_pair;
using pelorus::Pelorus;
using pelorus::PelorusError;
using pelorus::ReadWritePtr;

asio::awaitable<void> serve_installation(ReadWritePtr stream, std::shared_ptr<PhoneFiles> files,
                                         std::shared_ptr<InstallScript> script) {
  // The check-in uses the raw stream, so it has to finish before the stream is moved into the
  // Pelorus object.
  co_await AfcServer::answer_checkin(*stream);
  Pelorus phone(std::move(stream), "");
  for (;;) {
    plist::Dictionary request;
    try {
      request = co_await phone.read_plist();
    } catch (const PelorusError&) {
      co_return;  // the client went away
    }
    script->requests.push_back(request);
    const std::string* command = request.get_string("Command");
    if (command && *command == "Lookup") {
      co_await phone.send_plist(script->lookup_reply);
      continue;
    }
    const std::string* path = request.get_string("PackagePath");
    // A Lookup never gets here, so package_present can be shorter than requests and their indexes
    // need not match. A request without a PackagePath is recorded as false.
    script->package_present.push_back(path && (files->files.count(*path) || files->has_folder(*path)));
    for (const auto& message : script->progress) co_await phone.send_plist(message);
  }
}

asio::awaitable<ReadWritePtr> PipeProvider::connect_to_service_port(std::uint16_t port) {
  // Counted before the port is looked at, so refused connections count as well.
  ++connections[port];
  auto [client, phone] = make_pipe_pair(executor_, 1 << 20);
  if (port == kAfcPort) {
    auto server = std::make_shared<AfcServer>(files_);
    // The server and the stream are passed as parameters, which the coroutine keeps in its own
    // frame. Captures would be lost with the lambda once this function returns, while the service
    // still runs.
    auto run = [](std::shared_ptr<AfcServer> s, ReadWritePtr p) -> asio::awaitable<void> { co_await s->serve(*p); };
    asio::co_spawn(executor_, run(server, std::move(phone)), asio::detached);
  } else if (port == kInstallPort) {
    asio::co_spawn(executor_, serve_installation(std::move(phone), files_, script_), asio::detached);
  } else {
    throw PelorusError::socket(std::make_error_code(std::errc::connection_refused));
  }
  co_return std::move(client);
}

rsd::RsdHandshake pipe_handshake() {
  rsd::RsdHandshake handshake;
  rsd::RsdServiceInfo afc;
  afc.entitlement = "com.apple.afc";
  afc.port = kAfcPort;
  // Copied so that both services carry the same entitlement; only the port differs.
  rsd::RsdServiceInfo install = afc;
  install.port = kInstallPort;
  handshake.services["com.apple.afc.shim.remote"] = afc;
  handshake.services["com.apple.dirizi.installation_proxy.shim.remote"] = install;
  return handshake;
}

}  // namespace tools::phone::afc
