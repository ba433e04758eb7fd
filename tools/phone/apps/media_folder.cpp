#include "tools/phone/apps/media_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/utf8.hpp"

namespace tools::phone::apps {

namespace {

MediaError failure(int error, const std::string& path) {
  const std::string what = path + ": " + std::strerror(error);
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return {MediaFolder::kObjectNotFound, what};
    case EISDIR:
      return {MediaFolder::kObjectIsDir, what};
    case ELOOP:
    case EACCES:
    case EPERM:
    case EXDEV:
      return {MediaFolder::kPermDenied, what};
    case EEXIST:
      return {MediaFolder::kObjectExists, what};
    case ENOSPC:
      return {MediaFolder::kNoSpaceLeft, what};
    case ENOTEMPTY:
      return {MediaFolder::kDirNotEmpty, what};
    default:
      return {MediaFolder::kUnknownError, what};
  }
}

std::string kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "S_IFREG";
  if (S_ISDIR(mode)) return "S_IFDIR";
  if (S_ISLNK(mode)) return "S_IFLNK";
  if (S_ISFIFO(mode)) return "S_IFIFO";
  if (S_ISSOCK(mode)) return "S_IFSOCK";
  if (S_ISCHR(mode)) return "S_IFCHR";
  return "S_IFBLK";
}

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Removes `name` in the folder `parent` with everything beneath it.
void removeBeneath(int parent, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw failure(errno, shown);
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw failure(errno, shown);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const int error = errno;
      ::close(fd);
      throw failure(error, shown);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    try {
      for (const std::string& child : names) removeBeneath(::dirfd(dir), child, shown + "/" + child);
    } catch (...) {
      ::closedir(dir);
      throw;
    }
    ::closedir(dir);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) throw failure(errno, shown);
    return;
  }
  if (::unlinkat(parent, name.c_str(), 0) != 0) throw failure(errno, shown);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

MediaFolder::MediaFolder(std::filesystem::path root) : root_(std::move(root)) {
  std::filesystem::create_directories(root_);
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
}

std::vector<std::string> MediaFolder::components(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw MediaError(kInvalidArg, "a path holds a zero byte");
  if (!pelorus::valid_utf8(std::string_view(path))) throw MediaError(kInvalidArg, "a path isn't UTF-8");
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, slash - start);
    if (part == "..") throw MediaError(kPermDenied, path + ": \"..\" leads out of the media folder");
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

UniqueFd MediaFolder::rootFd() const {
  UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw failure(errno, "the media folder");
  return fd;
}

UniqueFd MediaFolder::parentOf(const std::vector<std::string>& parts) const {
  UniqueFd at = rootFd();
  std::string shown;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    shown += (i ? "/" : "") + parts[i];
    UniqueFd next(::openat(at.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) throw failure(errno, shown);
    at = std::move(next);
  }
  return at;
}

void MediaFolder::makeFolder(const std::string& path) {
  const auto parts = components(path);
  if (parts.empty()) throw MediaError(kObjectExists, "the media folder is there");
  if (::mkdirat(parentOf(parts).get(), parts.back().c_str(), 0755) != 0) throw failure(errno, path);
}

void MediaFolder::removeAll(const std::string& path) {
  const auto parts = components(path);
  if (parts.empty()) throw MediaError(kPermDenied, "the media folder itself stays");
  removeBeneath(parentOf(parts).get(), parts.back(), path);
}

void MediaFolder::remove(const std::string& path) {
  const auto parts = components(path);
  if (parts.empty()) throw MediaError(kPermDenied, "the media folder itself stays");
  const UniqueFd parent = parentOf(parts);
  struct stat st {};
  if (::fstatat(parent.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw failure(errno, path);
  if (::unlinkat(parent.get(), parts.back().c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
    throw failure(errno, path);
}

MediaFolder::Info MediaFolder::info(const std::string& path) {
  const auto parts = components(path);
  struct stat st {};
  const int result = parts.empty() ? ::fstat(rootFd().get(), &st)
                                   : ::fstatat(parentOf(parts).get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (result != 0) throw failure(errno, path);
  return {std::uint64_t(st.st_size), std::uint64_t(st.st_blocks), std::uint64_t(st.st_nlink),
          kindOf(st.st_mode),        nanoseconds(st.st_mtim),     nanoseconds(st.st_ctim)};
}

std::vector<std::string> MediaFolder::list(const std::string& path) {
  const auto parts = components(path);
  const int fd = parts.empty() ? rootFd().release()
                               : ::openat(parentOf(parts).get(), parts.back().c_str(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw failure(errno, path);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    throw failure(error, path);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

UniqueFd MediaFolder::open(const std::string& path, std::uint64_t mode) {
  static constexpr int kFlags[] = {0,
                                   O_RDONLY,
                                   O_RDWR,
                                   O_WRONLY | O_CREAT | O_TRUNC,
                                   O_RDWR | O_CREAT | O_TRUNC,
                                   O_WRONLY | O_CREAT | O_APPEND,
                                   O_RDWR | O_CREAT | O_APPEND};
  if (mode < 1 || mode > 6) throw MediaError(kInvalidArg, "open mode " + std::to_string(mode) + " is none of 1 to 6");
  const auto parts = components(path);
  if (parts.empty()) throw MediaError(kObjectIsDir, "the media folder is a folder");
  UniqueFd fd(
      ::openat(parentOf(parts).get(), parts.back().c_str(), kFlags[mode] | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw failure(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw failure(errno, path);
  if (S_ISDIR(st.st_mode)) throw MediaError(kObjectIsDir, path + " is a folder");
  if (!S_ISREG(st.st_mode)) throw MediaError(kPermDenied, path + " is no regular file");
  return fd;
}

void MediaFolder::moveOut(const std::string& path, const std::filesystem::path& target) {
  const auto parts = components(path);
  if (parts.empty()) throw MediaError(kPermDenied, "the media folder itself stays");
  if (::renameat(parentOf(parts).get(), parts.back().c_str(), AT_FDCWD, target.c_str()) != 0)
    throw failure(errno, path);
}

}  // namespace tools::phone::apps
