// The file store of generic-password items: one JSON file, "secrets.json" in
// its folder. The folder is made 0700 and the file 0600 whatever the umask;
// the file is only ever replaced whole, through a temporary file that is
// synced and renamed into place, so a writer killed half-way leaves the old
// content. Writers serialise on a lock file beside it. A file that cannot be
// read as this form holds no items, and the next write replaces it.
#pragma once

#include <filesystem>

#include "platform/secrets/secret_store.hpp"

namespace valtric::platform::secrets {

class FileSecretStore final : public SecretStore {
 public:
  static constexpr const char* fileName = "secrets.json";

  explicit FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::int32_t find(const SecretQuery& item, std::vector<std::uint8_t>& data) override;
  std::int32_t add(const SecretQuery& item, const std::string& label, const std::vector<std::uint8_t>& data) override;
  std::int32_t update(const SecretQuery& item, const std::vector<std::uint8_t>& data) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace valtric::platform::secrets
