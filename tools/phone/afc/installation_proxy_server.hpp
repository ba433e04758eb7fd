// The phone's installation service, and a provider that opens our own AFC and installation
// services over in-memory pipes, for tests.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <map>
#include <memory>
#include <vector>

#include "connection/pelorus.hpp"
#include "core/streams.hpp"
#include "provider/provider.hpp"
#include "rsd/rsd_handshake.hpp"
#include "tools/phone/afc/afc_server.hpp"

namespace pelorus::afc_testing {

inline constexpr std::uint16_t kAfcPort = 50001;
inline constexpr std::uint16_t kInstallPort = 50002;

// What the installation service does and what it was asked.
struct InstallScript {
  // Sent, in order, after an install request whose package is staged.
  std::vector<plist::Dictionary> progress;
  plist::Dictionary lookup_reply;
  std::vector<plist::Dictionary> requests;
  // Whether the staged package existed when the install request arrived.
  std::vector<bool> package_present;
};

inline asio::awaitable<void> serve_installation(ReadWritePtr stream, std::shared_ptr<PhoneFiles> files,
                                                std::shared_ptr<InstallScript> script) {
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
    script->package_present.push_back(path && (files->files.count(*path) || files->has_folder(*path)));
    for (const auto& message : script->progress) co_await phone.send_plist(message);
  }
}

// Opens our own AFC service and installation service, one per connection.
class PipeProvider final : public provider::RsdProvider {
 public:
  PipeProvider(asio::any_io_executor executor, std::shared_ptr<PhoneFiles> files, std::shared_ptr<InstallScript> script)
      : executor_(std::move(executor)), files_(std::move(files)), script_(std::move(script)) {}

  std::map<std::uint16_t, int> connections;

  asio::awaitable<ReadWritePtr> connect_to_service_port(std::uint16_t port) override {
    ++connections[port];
    auto [client, phone] = make_pipe_pair(executor_, 1 << 20);
    if (port == kAfcPort) {
      auto server = std::make_shared<AfcServer>(files_);
      auto run = [](std::shared_ptr<AfcServer> s, ReadWritePtr p) -> asio::awaitable<void> { co_await s->serve(*p); };
      asio::co_spawn(executor_, run(server, std::move(phone)), asio::detached);
    } else if (port == kInstallPort) {
      asio::co_spawn(executor_, serve_installation(std::move(phone), files_, script_), asio::detached);
    } else {
      throw PelorusError::socket(std::make_error_code(std::errc::connection_refused));
    }
    co_return std::move(client);
  }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<PhoneFiles> files_;
  std::shared_ptr<InstallScript> script_;
};

inline rsd::RsdHandshake pipe_handshake() {
  rsd::RsdHandshake handshake;
  rsd::RsdServiceInfo afc;
  afc.entitlement = "com.apple.afc";
  afc.port = kAfcPort;
  rsd::RsdServiceInfo install = afc;
  install.port = kInstallPort;
  handshake.services["com.apple.afc.shim.remote"] = afc;
  handshake.services["com.apple.dirizi.installation_proxy.shim.remote"] = install;
  return handshake;
}

}  // namespace pelorus::afc_testing
