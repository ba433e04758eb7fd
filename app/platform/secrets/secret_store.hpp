// Generic-password items, where the Mac has its login keychain: the Secret
// Service when one answers on the session bus, else a file store of our own.
// Results are the keychain's status codes, so callers word failures alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace valtric::platform::secrets {

// The keychain's status codes that the stores answer with.
enum SecretStatus : std::int32_t {
  kSecretSuccess = 0,
  kSecretIO = -36,
  kSecretNotAvailable = -25291,
  kSecretDuplicateItem = -25299,
  kSecretItemNotFound = -25300,
  kSecretInteractionNotAllowed = -25308,
};

// The query that names one item: its service and its account.
struct SecretQuery {
  std::string service;
  std::string account;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item's data; kSecretItemNotFound when there is none.
  virtual std::int32_t find(const SecretQuery& item, std::vector<std::uint8_t>& data) = 0;
  // Creates the item; kSecretDuplicateItem, leaving it as it was, when it exists.
  virtual std::int32_t add(const SecretQuery& item, const std::string& label,
                           const std::vector<std::uint8_t>& data) = 0;
  // Replaces the data of the item; kSecretItemNotFound when there is none.
  virtual std::int32_t update(const SecretQuery& item, const std::vector<std::uint8_t>& data) = 0;
};

// The store where `folder`'s items live, chosen once: the Secret Service once it has held one of
// them (a marker in the folder remembers it, and while it is gone then every call answers
// kSecretNotAvailable, so a record never seems missing); else the file store for an item it
// holds; else the Secret Service when one runs; else the file store in `folder`.
std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& folder);
// The same, with the Secret Service as `service` gives it (none: none runs).
std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& folder,
                                             std::function<std::unique_ptr<SecretStore>()> service);

// The marker's name in the folder.
inline constexpr const char* secretServiceMarker = "secret-service";

// The Secret Service, or none when no session bus has one running.
std::unique_ptr<SecretStore> secretServiceStore();

// Items in one file of `folder` (see file_secret_store.hpp).
std::unique_ptr<SecretStore> fileSecretStore(std::filesystem::path folder);

}  // namespace valtric::platform::secrets
