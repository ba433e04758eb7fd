// The phone's scripted installation service, and a provider that opens it and the in-memory AFC
// service over in-memory pipes.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/read_write.hpp"
#include "plist/value.hpp"
#include "provider/provider.hpp"
#include "rsd/rsd_handshake.hpp"
#include "tools/phone/afc/afc_server.hpp"

namespace tools::phone::afc {

inline constexpr std::uint16_t kAfcPort = 50001;
inline constexpr std::uint16_t kInstallPort = 50002;

// What the installation service does and what it was asked.
struct InstallScript {
  // Sent, in order, after an install request whose package is staged.
  std::vector<pelorus::plist::Dictionary> progress;
  pelorus::plist::Dictionary lookup_reply;
  std::vector<pelorus::plist::Dictionary> requests;
  // Whether the staged package existed when the install request arrived.
  std::vector<bool> package_present;
};

asio::awaitable<void> serve_installation(pelorus::ReadWritePtr stream, std::shared_ptr<PhoneFiles> files,
                                         std::shared_ptr<InstallScript> script);

// Opens our own AFC service and installation service, one per connection.
class PipeProvider final : public pelorus::provider::RsdProvider {
 public:
  PipeProvider(asio::any_io_executor executor, std::shared_ptr<PhoneFiles> files, std::shared_ptr<InstallScript> script)
      : executor_(std::move(executor)), files_(std::move(files)), script_(std::move(script)) {}

  std::map<std::uint16_t, int> connections;

  asio::awaitable<pelorus::ReadWritePtr> connect_to_service_port(std::uint16_t port) override;

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<PhoneFiles> files_;
  std::shared_ptr<InstallScript> script_;
};

pelorus::rsd::RsdHandshake pipe_handshake();

}  // namespace tools::phone::afc
