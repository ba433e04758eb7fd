#include "platform/secrets/secret_store.hpp"

namespace valtric::platform::secrets {

std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& folder) {
  if (auto service = secretServiceStore()) return service;
  return fileSecretStore(folder);
}

}  // namespace valtric::platform::secrets
