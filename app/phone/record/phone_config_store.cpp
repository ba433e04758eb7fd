#include "phone/record/phone_config.hpp"

#include <stdexcept>

#include "base/failure.hpp"
#include "platform/paths.hpp"

namespace valtric::phone::record {
namespace {

constexpr const char* kNotPaired = "Run iphone setup to pair.";
constexpr const char* kLocked = "Unlock the login keychain and allow Valtric iPhone access.";
constexpr const char* kNotUpdated = "Couldn\u2019t update the pairing in your login keychain.";
constexpr const char* kPairingKind = "phone_pairing";
constexpr const char* kKeychainKind = "keychain";
constexpr std::int32_t kUnavailableCode = base::ExitCode::appUnavailable;
constexpr std::int32_t kPermissionCode = base::ExitCode::permission;

std::vector<std::uint8_t> vectorOf(const std::string& text) { return {text.begin(), text.end()}; }

// The store of the configuration folder; none when even that cannot be named.
std::unique_ptr<platform::SecretStore> defaultStore() {
  try {
    return platform::openSecretStore(PhoneConfig::folder());
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

// Whether stored data is a record this program can use.
bool readable(const std::vector<std::uint8_t>& data) {
  try {
    PhoneConfig::fromJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

platform::SecretQuery PhoneConfig::lookup() { return {service, account}; }

std::filesystem::path PhoneConfig::folder() { return platform::applicationSupport() / "Valtric Phone"; }

PhoneConfig PhoneConfig::read() {
  auto store = defaultStore();
  if (!store) throw base::Failure(kLocked, kPermissionCode, kPairingKind);
  return read(*store);
}

PhoneConfig PhoneConfig::read(platform::SecretStore& store) {
  std::vector<std::uint8_t> data;
  const std::int32_t status = store.find(lookup(), data);
  if (status == platform::kSecretItemNotFound) throw base::Failure(kNotPaired, kUnavailableCode, kPairingKind);
  if (status != platform::kSecretSuccess) throw base::Failure(kLocked, kPermissionCode, kPairingKind);
  try {
    return fromJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  } catch (const nlohmann::json::exception&) {
    // A record that cannot be read counts as none: setting up again replaces it.
    throw base::Failure(kNotPaired, kUnavailableCode, kPairingKind);
  }
}

void PhoneConfig::save() const {
  auto store = defaultStore();
  if (!store)
    throw base::Failure("Could not save pairing in the Mac login keychain (status " +
                            std::to_string(platform::kSecretNotAvailable) + ").",
                        kPermissionCode, kKeychainKind);
  save(*store);
}

void PhoneConfig::save(platform::SecretStore& store) const {
  const auto data = vectorOf(json());
  std::int32_t status = store.add(lookup(), account, data);
  if (status == platform::kSecretDuplicateItem) {
    std::vector<std::uint8_t> existing;
    if (store.find(lookup(), existing) == platform::kSecretSuccess && !readable(existing))
      status = store.update(lookup(), data);
  }
  if (status != platform::kSecretSuccess)
    throw base::Failure("Could not save pairing in the Mac login keychain (status " + std::to_string(status) + ").",
                        kPermissionCode, kKeychainKind);
}

void PhoneConfig::replace() const {
  auto store = defaultStore();
  if (!store) throw base::Failure(kNotUpdated, kPermissionCode, kKeychainKind);
  replace(*store);
}

void PhoneConfig::replace(platform::SecretStore& store) const {
  const auto data = vectorOf(json());
  if (store.update(lookup(), data) != platform::kSecretSuccess)
    throw base::Failure(kNotUpdated, kPermissionCode, kKeychainKind);
}

}  // namespace valtric::phone::record
