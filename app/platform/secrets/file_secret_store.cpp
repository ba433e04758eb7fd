/*
 * Keeps secret items in one JSON file that is read in full for each lookup and rewritten in full
 * for each change. Lookups hold a shared lock while they read; add and update share one path that
 * takes the exclusive lock, loads, applies the change and stores. No items are kept in memory
 * between calls, so several stores or processes can use the same folder. The lock must be held
 * from the load to the end of the store, or one writer would overwrite another's change.
 */
#include "platform/secrets/file_secret_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/base64.hpp"
#include "base/console_writes.hpp"

namespace valtric::platform {

namespace {

struct Entry {
  std::string service, account, label;
  std::vector<std::uint8_t> data;
};
using Entries = std::vector<Entry>;
constexpr const char* kLockName = ".secrets.lock";
constexpr const char* kTemporaryName = "secrets.json.tmp";

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The moved-from object is left with -1, so the descriptor is closed once.
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Makes the missing folders of `folder`, each 0700.
bool makeFolder(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    // Parts that already exist give EEXIST and are passed by, with their modes unchanged.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat seen {};
  // EEXIST is also the answer when a plain file has the name, so the finished path is checked to
  // be a folder.
  return ::stat(folder.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode);
}

// The lock lasts as long as the returned descriptor is open, so callers must keep it in a
// variable. It sits on its own file because secrets.json is replaced by rename, and a lock on that
// would stay with the old file.
Descriptor lockFolder(const std::filesystem::path& folder, int how) {
  Descriptor lock(::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.ok() && ::flock(lock.get(), how) != 0) return Descriptor(-1);
  return lock;
}

std::optional<std::vector<std::uint8_t>> readAll(int fd) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return bytes;
    if (n < 0 && errno == EINTR) continue;
    // A failed read gives nothing instead of the part read so far, which could pass for a damaged
    // file and be replaced.
    if (n < 0) return std::nullopt;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

Entries parse(const std::vector<std::uint8_t>& bytes) {
  Entries entries;
  // The last argument turns exceptions off: bad text gives a discarded value, which is not an
  // object and so counts as no items.
  const auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!document.is_object() || !document.contains("items") || !document["items"].is_array()) return {};
  for (const auto& item : document["items"]) {
    if (!item.is_object()) return {};
    const auto field = [&](const char* key) -> std::optional<std::string> {
      auto it = item.find(key);
      if (it == item.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto service = field("service"), account = field("account"), label = field("label"), data = field("data");
    // One malformed item empties the whole result; a partial list is not returned.
    if (!service || !account || !label || !data) return {};
    auto bytesOfData = base::base64Decode(*data);
    if (!bytesOfData) return {};
    entries.push_back({*service, *account, *label, std::move(*bytesOfData)});
  }
  return entries;
}

std::string serialize(const Entries& entries) {
  auto items = nlohmann::json::array();
  for (const auto& e : entries)
    items.push_back(
        {{"service", e.service}, {"account", e.account}, {"label", e.label}, {"data", base::base64Encode(e.data)}});
  return nlohmann::json{{"items", items}}.dump();
}

// The entries of the folder's file: none when there is no file or it is not
// the store's form; nothing when it cannot be read at all.
std::optional<Entries> load(const std::filesystem::path& folder) {
  Descriptor file(::open((folder / FileSecretStore::fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // A missing file is an empty store. Other failures, such as a symbolic link at this name, give
  // nothing, so changeEntries stops before replacing a file it could not read.
  if (!file.ok()) return errno == ENOENT ? std::optional<Entries>(Entries{}) : std::nullopt;
  auto bytes = readAll(file.get());
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

// Replaces the folder's file with `entries`: a synced temporary file renamed
// over it, then the folder synced, so the rename itself is kept.
bool store(const std::filesystem::path& folder, const Entries& entries) {
  // The name is fixed, so two writers at once would truncate each other's file; callers must hold
  // the exclusive lock.
  const auto temporary = folder / kTemporaryName;
  {
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    // A temporary file left by a killed writer may carry another mode.
    if (!file.ok() || ::fchmod(file.get(), 0600) != 0 || !base::writeAll(file.get(), serialize(entries)) ||
        ::fsync(file.get()) != 0)
      return false;
  }
  // The content is synced before this step; otherwise a crash could leave the final name on
  // incomplete data.
  if (::rename(temporary.c_str(), (folder / FileSecretStore::fileName).c_str()) != 0) return false;
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here comes after the rename, so the new content may be in place although the caller
  // gets kSecretIO.
  return directory.ok() && ::fsync(directory.get()) == 0;
}

// Service and account together identify an item; the label plays no part. The iterator is invalid
// once an entry is added.
Entries::iterator named(Entries& entries, const SecretQuery& item) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const auto& e) { return e.service == item.service && e.account == item.account; });
}

// Runs `change` on the entries under the writers' lock and stores the result
// when it succeeds.
template <class Change>
std::int32_t changeEntries(const std::filesystem::path& folder, Change&& change) {
  // The lock file lies inside the folder, so the folder has to exist first.
  if (!makeFolder(folder)) return kSecretIO;
  Descriptor lock = lockFolder(folder, LOCK_EX);
  if (!lock.ok()) return kSecretIO;
  auto entries = load(folder);
  if (!entries) return kSecretIO;
  // A refused change, such as a duplicate, returns before the store, so the file stays as it was.
  if (const std::int32_t status = change(*entries); status != kSecretSuccess) return status;
  return store(folder, *entries) ? kSecretSuccess : kSecretIO;
}

}  // namespace

std::int32_t FileSecretStore::find(const SecretQuery& item, std::vector<std::uint8_t>& data) {
  struct stat seen {};
  // Without this check a missing folder would make the lock fail and give kSecretIO instead of
  // "not found". The folder is not created for a mere lookup.
  if (::stat(folder_.c_str(), &seen) != 0) return kSecretItemNotFound;
  Descriptor lock = lockFolder(folder_, LOCK_SH);
  if (!lock.ok()) return kSecretIO;
  auto entries = load(folder_);
  if (!entries) return kSecretIO;
  auto it = named(*entries, item);
  if (it == entries->end()) return kSecretItemNotFound;
  // `data` is assigned only on success; otherwise the caller's bytes stay untouched.
  data = it->data;
  return kSecretSuccess;
}

std::int32_t FileSecretStore::add(const SecretQuery& item, const std::string& label,
                                  const std::vector<std::uint8_t>& data) {
  return changeEntries(folder_, [&](Entries& entries) -> std::int32_t {
    // The test and the insertion run under one exclusive lock, so of two adds of the same item the
    // later one sees the earlier one's entry.
    if (named(entries, item) != entries.end()) return kSecretDuplicateItem;
    entries.push_back({item.service, item.account, label, data});
    return kSecretSuccess;
  });
}

std::int32_t FileSecretStore::update(const SecretQuery& item, const std::vector<std::uint8_t>& data) {
  return changeEntries(folder_, [&](Entries& entries) -> std::int32_t {
    auto it = named(entries, item);
    if (it == entries.end()) return kSecretItemNotFound;
    // Only the bytes change; the label given to add remains.
    it->data = data;
    return kSecretSuccess;
  });
}

std::unique_ptr<SecretStore> fileSecretStore(std::filesystem::path folder) {
  return std::make_unique<FileSecretStore>(std::move(folder));
}

}  // namespace valtric::platform
