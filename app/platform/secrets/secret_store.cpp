/*
 * Decides, call by call, whether an item is served by the file store or by the Secret Service. The
 * public calls hand their work as a callable to one routine, which reads the marker, probes the
 * file store and asks the factory for a service, in that order. The choice is kept on disk rather
 * than in memory, so separate store objects over the same folder agree on it.
 */
#include "platform/secrets/secret_store.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace valtric::platform::secrets {

namespace {

// One call's store, picked for the item it names.
class ChosenStore final : public SecretStore {
 public:
  // `folder_` is moved into first and then read to build `file_`, which relies on the members
  // being declared in that order.
  ChosenStore(std::filesystem::path folder, std::function<std::unique_ptr<SecretStore>()> service)
      : folder_(std::move(folder)), file_(fileSecretStore(folder_)), service_(std::move(service)) {}

  std::int32_t find(const SecretQuery& item, std::vector<std::uint8_t>& data) override {
    return through(item, [&](SecretStore& store) { return store.find(item, data); });
  }
  std::int32_t add(const SecretQuery& item, const std::string& label, const std::vector<std::uint8_t>& data) override {
    return through(item, [&](SecretStore& store) { return store.add(item, label, data); });
  }
  std::int32_t update(const SecretQuery& item, const std::vector<std::uint8_t>& data) override {
    return through(item, [&](SecretStore& store) { return store.update(item, data); });
  }

 private:
  template <class Call>
  std::int32_t through(const SecretQuery& item, Call call) {
    const bool remembered = std::filesystem::exists(folder_ / secretServiceMarker);
    if (!remembered) {
      std::vector<std::uint8_t> ignored;
      // Any answer but kSecretItemNotFound keeps the call on the file store. A read failure such
      // as kSecretIO therefore does not divert an item to the service.
      if (file_->find(item, ignored) != kSecretItemNotFound) return call(*file_);
    }
    auto service = service_();
    if (!service) return remembered ? kSecretNotAvailable : call(*file_);
    const std::int32_t status = call(*service);
    // A duplicate proves that the service holds the item, just as success does. An update answered
    // with kSecretItemNotFound proves nothing and leaves no marker.
    if (!remembered && (status == kSecretSuccess || status == kSecretDuplicateItem)) remember();
    return status;
  }

  // In a folder that exists already; a marker that cannot be made leaves the choice as it was.
  void remember() const {
    if (!std::filesystem::is_directory(folder_)) return;
    // Only the marker's existence counts, so nothing is written. Without O_EXCL an existing marker
    // opens normally, and O_NOFOLLOW refuses a symbolic link at that name.
    const int fd = ::open((folder_ / secretServiceMarker).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }

  std::filesystem::path folder_;
  std::unique_ptr<SecretStore> file_;
  std::function<std::unique_ptr<SecretStore>()> service_;
};

}  // namespace

std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& folder,
                                             std::function<std::unique_ptr<SecretStore>()> service) {
  return std::make_unique<ChosenStore>(folder, std::move(service));
}

std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& folder) {
  return openSecretStore(folder, secretServiceStore);
}

}  // namespace valtric::platform::secrets
