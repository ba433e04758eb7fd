// Installing a checked package on the device: the earlier upload of the same folder cleared from
// the staging area, the app's running processes stopped, and the phone's installation service
// asked to install it.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/call_frame.hpp"
#include "provider/provider.hpp"
#include "rsd/rsd_handshake.hpp"
#include "services/app_service/records.hpp"

namespace brindle_device::apps {

// The staging-area path that an upload of the folder at `path` takes, under "PublicStaging/";
// nothing for a file, or for a folder whose name is not UTF-8. A folder named "/", "." or ".."
// would name the staging area itself or its parent: OperationFailure "install: …".
std::optional<std::string> earlier_upload(const std::string& path);

// The processes whose executable lies under the app folder `app_path`, in list order.
std::vector<std::uint32_t> processes_under(const std::vector<pelorus::services::app_service::ProcessToken>& processes,
                                           const std::string& app_path);

// Clears `staged` (earlier_upload's answer) when given, stops the app's processes when the bundle
// is known, then installs. Nothing on success; OperationFailure "install: …" with the installer's error.
asio::awaitable<std::string> installed(pelorus::provider::RsdProvider& ports,
                                       const pelorus::rsd::RsdHandshake& services, std::string path,
                                       std::optional<std::string> staged, std::optional<std::string> bundle);

// The operation of br_device_install, given what checking the package found in it: a folder that
// would clear the wrong place is refused before anything reaches the device; then installed()
// through the device's service ports, within the package's time limit, after the idle display
// stream has ended.
asio::awaitable<std::string> install(frame::Operation& op, std::string path, std::optional<std::string> bundle);

}  // namespace brindle_device::apps
