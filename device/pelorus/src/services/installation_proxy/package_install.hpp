// Installing a package: staging it in "PublicStaging" over AFC, then the install request.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/bytes.hpp"
#include "plist/value.hpp"
#include "provider/provider.hpp"
#include "rsd/rsd_handshake.hpp"
#include "services/afc/afc_client.hpp"
#include "services/installation_proxy/installation_proxy_client.hpp"
#include "services/installation_proxy/package.hpp"

namespace pelorus::services::installation_proxy {

inline constexpr std::string_view kPublicStaging = "PublicStaging";
// The staged name of a package folder without a last component.
inline constexpr std::string_view kDefaultStagedName = "pelorus.ipa";

using provider::RsdProvider;
using rsd::RsdHandshake;

struct PreparedUpload {
  std::string staged_path;
  plist::Dictionary options;
};

// Installs the folder or archive at `local`.
asio::awaitable<void> install_package_with_callback_rsd(const std::filesystem::path& local, RsdProvider& provider,
                                                        const RsdHandshake& handshake,
                                                        std::optional<plist::Value> options, ProgressCallback callback);
asio::awaitable<void> install_package_rsd(const std::filesystem::path& local, RsdProvider& provider,
                                          const RsdHandshake& handshake);
asio::awaitable<void> install_bytes_with_callback_rsd(ByteView archive, RsdProvider& provider,
                                                      const RsdHandshake& handshake,
                                                      std::optional<plist::Value> options, ProgressCallback callback);

asio::awaitable<PreparedUpload> prepare_dir_upload_rsd(const std::filesystem::path& local, RsdProvider& provider,
                                                       const RsdHandshake& handshake,
                                                       const std::optional<plist::Value>& options);
asio::awaitable<PreparedUpload> prepare_file_upload_rsd(ByteView archive, RsdProvider& provider,
                                                        const RsdHandshake& handshake,
                                                        const std::optional<plist::Value>& options);
// Gives the staged path.
asio::awaitable<std::string> upload_dir_to_public_staging_rsd(const std::filesystem::path& local, RsdProvider& provider,
                                                              const RsdHandshake& handshake);
// Gives the archive's type and its staged path.
asio::awaitable<std::pair<PackageType, std::string>> upload_file_to_public_staging_rsd(ByteView archive,
                                                                                       RsdProvider& provider,
                                                                                       const RsdHandshake& handshake);

asio::awaitable<void> ensure_public_staging(afc::AfcClient& afc);
// Symbolic links and other non-regular entries in the folder are refused before anything is written.
asio::awaitable<void> afc_upload_dir(afc::AfcClient& afc, const std::filesystem::path& local, std::string remote);
asio::awaitable<void> afc_upload_file(afc::AfcClient& afc, std::string remote, ByteView bytes);

// The name a local folder is staged under; "/", "." and ".." are refused (OperationFailed).
std::string staged_name(const std::filesystem::path& local);

}  // namespace pelorus::services::installation_proxy
