/*
 * Gives each download a folder of its own under a private root, and writes the archive into a file
 * that must not exist yet. privateFolder reports trouble by throwing, while append and finish
 * return the failure, sorted by writeFailure from errno. An archive takes appends until finish
 * flushes and closes it; after that the descriptor is -1 and both calls return writeFailed.
 */
#include "companion/update/archive_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/console_writes.hpp"

namespace valtric::companion::update {

namespace {

constexpr std::string_view folderPrefix = "update-";

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

TransferFailure writeFailure(int error) {
  return error == ENOSPC || error == EDQUOT ? TransferFailure::diskFull : TransferFailure::writeFailed;
}

std::filesystem::path privateFolder(const std::filesystem::path& root) {
  std::error_code ignored;
  // An error here is dropped because the mkdir below fails too when the parent is missing, and
  // that one is reported.
  std::filesystem::create_directories(root.parent_path(), ignored);
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create " + root.string());
  struct stat info {};
  // EEXIST tells nothing of what stands there. lstat does not follow a link, so a link to a folder
  // is refused below.
  if (::lstat(root.c_str(), &info) != 0) fail("cannot read " + root.string());
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    errno = EPERM;
    fail(root.string() + " is not a folder of this user's");
  }
  if ((info.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) fail("cannot protect " + root.string());
  std::string pattern = (root / (std::string(folderPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a folder in " + root.string());
  return pattern;
}

void removePrivateFolders(const std::filesystem::path& root) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
    if (entry.path().filename().string().starts_with(folderPrefix)) std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::uint64_t freeSpace(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  // f_bavail leaves out blocks kept for the superuser. Widened before multiplying: 1000 blocks of
  // 4096 give 4096000.
  return std::uint64_t(info.f_bavail) * info.f_frsize;
}

ArchiveFile::ArchiveFile(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {
  if (fd_ < 0) fail("cannot create " + path.string());
}

ArchiveFile::ArchiveFile(int fd) : fd_(fd) {}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<TransferFailure> ArchiveFile::append(std::string_view bytes) {
  if (fd_ < 0) return TransferFailure::writeFailed;
  if (!base::writeAll(fd_, bytes)) return writeFailure(errno);
  size_ += bytes.size();
  return std::nullopt;
}

std::optional<TransferFailure> ArchiveFile::finish() {
  if (fd_ < 0) return TransferFailure::writeFailed;
  const bool synced = ::fsync(fd_) == 0 || errno == EINVAL;
  // Kept before close can overwrite errno. EINVAL passes above because fsync gives it for files
  // that cannot be synced.
  const int error = errno;
  const bool closed = ::close(fd_) == 0;
  // Keeps the destructor from closing the same number again.
  fd_ = -1;
  if (!synced) return writeFailure(error);
  if (!closed) return writeFailure(errno);
  return std::nullopt;
}

}  // namespace valtric::companion::update
