#include "services/installation_proxy/package_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <system_error>
#include <vector>

#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "services/installation_proxy/installation_proxy_error.hpp"

namespace pelorus::services::installation_proxy {
namespace {

namespace fs = std::filesystem;

PelorusError local_failure(std::error_code ec) { return PelorusError::socket(ec); }
PelorusError local_failure() { return PelorusError::socket(std::error_code(errno, std::system_category())); }

// Every path this module writes lies strictly inside the staging folder.
void require_inside_staging(const std::string& remote) {
  const std::string prefix = std::string(kPublicStaging) + "/";
  bool ok = remote.rfind(prefix, 0) == 0 && remote.size() > prefix.size();
  std::size_t start = prefix.size();
  while (ok && start <= remote.size()) {
    const std::size_t end = std::min(remote.find('/', start), remote.size());
    const std::string_view part(remote.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") ok = false;
    start = end + 1;
  }
  if (!ok) throw operation_failed("refusing to write outside " + std::string(kPublicStaging) + ": " + remote);
}

// The whole file; inside a package folder a symbolic link put in its place is not followed.
Bytes read_regular_file(const fs::path& path, bool follow_link = false) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ELOOP)
      throw operation_failed("symbolic link in package folder: " + lossy_utf8(as_bytes(path.string())));
    throw local_failure();
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw local_failure();
  if (!S_ISREG(st.st_mode))
    throw operation_failed("not a regular file in package: " + lossy_utf8(as_bytes(path.string())));
  Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw local_failure();
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

struct UploadEntry {
  fs::path local;
  std::string remote;
  bool directory = false;
};

// The folder's entries breadth-first, as they will be uploaded; refuses what cannot be uploaded.
std::vector<UploadEntry> plan_upload(const fs::path& local, const std::string& remote) {
  std::vector<UploadEntry> plan;
  std::deque<std::pair<fs::path, std::string>> queue{{local, remote}};
  while (!queue.empty()) {
    auto [folder, remote_folder] = std::move(queue.front());
    queue.pop_front();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) throw local_failure(ec);
    for (; it != end; it.increment(ec)) {
      const fs::path child = it->path();
      const std::string name = lossy_utf8(as_bytes(child.filename().string()));
      if (name == "." || name == "..") continue;
      const fs::file_status st = fs::symlink_status(child, ec);
      if (ec) throw local_failure(ec);
      const std::string remote_child = remote_folder + "/" + name;
      if (fs::is_symlink(st))
        throw operation_failed("symbolic link in package folder: " + lossy_utf8(as_bytes(child.string())));
      if (fs::is_directory(st)) {
        plan.push_back({child, remote_child, true});
        queue.emplace_back(child, remote_child);
      } else if (fs::is_regular_file(st)) {
        plan.push_back({child, remote_child, false});
      } else {
        throw operation_failed("not a regular file in package: " + lossy_utf8(as_bytes(child.string())));
      }
    }
    if (ec) throw local_failure(ec);
  }
  return plan;
}

plist::Dictionary merged_options(const std::optional<plist::Value>& options, const char* key, std::string value) {
  plist::Dictionary out;
  if (options)
    if (const auto* d = options->as_dictionary()) out = *d;
  out.insert(key, std::move(value));
  return out;
}

std::string staged_path_of(std::string_view name) { return std::string(kPublicStaging) + "/" + std::string(name); }

}  // namespace

std::string staged_name(const fs::path& local) {
  std::string text = local.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty()) return std::string(kDefaultStagedName);
  const fs::path trimmed(text);
  std::string name = text == "/" ? "/" : lossy_utf8(as_bytes(trimmed.filename().string()));
  if (name.empty()) return std::string(kDefaultStagedName);
  if (name == "/" || name == "." || name == "..") throw operation_failed("invalid package folder name: " + name);
  return name;
}

asio::awaitable<void> ensure_public_staging(afc::AfcClient& afc) {
  try {
    co_await afc.get_file_info(kPublicStaging);
    co_return;
  } catch (const PelorusError&) {
  }
  co_await afc.mk_dir(kPublicStaging);
}

asio::awaitable<void> afc_upload_file(afc::AfcClient& afc, std::string remote, ByteView bytes) {
  require_inside_staging(remote);
  afc::FileDescriptor file = co_await afc.open(remote, afc::kModeWriteCreateTruncate);
  std::optional<PelorusError> write_error;
  try {
    co_await file.write_entire(bytes);
  } catch (const PelorusError& e) {
    write_error = e;
  }
  if (write_error) {
    try {
      co_await file.close();
    } catch (const PelorusError&) {
    }
    throw *write_error;
  }
  co_await file.close();
}

asio::awaitable<void> afc_upload_dir(afc::AfcClient& afc, const fs::path& local, std::string remote) {
  require_inside_staging(remote);
  const std::vector<UploadEntry> plan = plan_upload(local, remote);
  for (const auto& entry : plan) require_inside_staging(entry.remote);
  try {
    co_await afc.mk_dir(remote);
  } catch (const PelorusError&) {
  }
  for (const auto& entry : plan) {
    if (entry.directory) {
      try {
        co_await afc.mk_dir(entry.remote);
      } catch (const PelorusError&) {
      }
    } else {
      const Bytes bytes = read_regular_file(entry.local);
      co_await afc_upload_file(afc, entry.remote, bytes);
    }
  }
}

asio::awaitable<std::string> upload_dir_to_public_staging_rsd(const fs::path& local, RsdProvider& provider,
                                                              const RsdHandshake& handshake) {
  const std::string path = staged_path_of(staged_name(local));
  afc::AfcClient afc = co_await handshake.connect<afc::AfcClient>(provider);
  co_await ensure_public_staging(afc);
  co_await afc_upload_dir(afc, local, path);
  co_return path;
}

asio::awaitable<std::pair<PackageType, std::string>> upload_file_to_public_staging_rsd(ByteView archive,
                                                                                       RsdProvider& provider,
                                                                                       const RsdHandshake& handshake) {
  afc::AfcClient afc = co_await handshake.connect<afc::AfcClient>(provider);
  co_await ensure_public_staging(afc);
  PackageType type = determine_package_type(archive);
  const std::string path = staged_path_of(type.get_remote_file());
  co_await afc_upload_file(afc, path, archive);
  co_return std::pair{std::move(type), path};
}

asio::awaitable<PreparedUpload> prepare_dir_upload_rsd(const fs::path& local, RsdProvider& provider,
                                                       const RsdHandshake& handshake,
                                                       const std::optional<plist::Value>& options) {
  std::string path = co_await upload_dir_to_public_staging_rsd(local, provider, handshake);
  co_return PreparedUpload{std::move(path), merged_options(options, "PackageType", "Developer")};
}

asio::awaitable<PreparedUpload> prepare_file_upload_rsd(ByteView archive, RsdProvider& provider,
                                                        const RsdHandshake& handshake,
                                                        const std::optional<plist::Value>& options) {
  auto [type, path] = co_await upload_file_to_public_staging_rsd(archive, provider, handshake);
  plist::Dictionary merged = type.kind == PackageType::Kind::AppArchive
                                 ? merged_options(options, "CFBundleIdentifier", type.bundle_id)
                                 : merged_options(options, "PackageType", "CarrierBundle");
  co_return PreparedUpload{std::move(path), std::move(merged)};
}

asio::awaitable<void> install_bytes_with_callback_rsd(ByteView archive, RsdProvider& provider,
                                                      const RsdHandshake& handshake,
                                                      std::optional<plist::Value> options, ProgressCallback callback) {
  PreparedUpload prepared = co_await prepare_file_upload_rsd(archive, provider, handshake, options);
  InstallationProxyClient client = co_await handshake.connect<InstallationProxyClient>(provider);
  co_await client.install_with_callback(std::move(prepared.staged_path), plist::Value(std::move(prepared.options)),
                                        std::move(callback));
}

asio::awaitable<void> install_package_with_callback_rsd(const fs::path& local, RsdProvider& provider,
                                                        const RsdHandshake& handshake,
                                                        std::optional<plist::Value> options,
                                                        ProgressCallback callback) {
  std::error_code ec;
  const fs::file_status st = fs::status(local, ec);
  if (ec) throw local_failure(ec);
  if (fs::is_directory(st)) {
    PreparedUpload prepared = co_await prepare_dir_upload_rsd(local, provider, handshake, options);
    InstallationProxyClient client = co_await handshake.connect<InstallationProxyClient>(provider);
    co_await client.send_install_request("Upgrade", std::move(prepared.staged_path),
                                         plist::Value(std::move(prepared.options)));
    co_await client.watch_completion(std::move(callback));
    co_return;
  }
  const Bytes bytes = read_regular_file(local, true);
  co_await install_bytes_with_callback_rsd(bytes, provider, handshake, std::move(options), std::move(callback));
}

asio::awaitable<void> install_package_rsd(const fs::path& local, RsdProvider& provider, const RsdHandshake& handshake) {
  co_await install_package_with_callback_rsd(local, provider, handshake, std::nullopt,
                                             [](std::uint64_t) -> asio::awaitable<void> { co_return; });
}

}  // namespace pelorus::services::installation_proxy
