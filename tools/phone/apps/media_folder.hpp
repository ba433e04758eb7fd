// The phone's media area, a folder of the user's on this machine. Every path the Mac names is
// taken relative to it and walked one component at a time from the folder's own descriptor,
// never following a symbolic link and refusing "..", so no request reaches outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools::phone::apps {

// A failure the file service reports as an AFC status code.
class MediaError : public std::runtime_error {
 public:
  MediaError(std::uint64_t status, const std::string& what) : std::runtime_error(what), status_(status) {}
  std::uint64_t status() const { return status_; }

 private:
  std::uint64_t status_;
};

// An open file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class MediaFolder {
 public:
  // AFC status codes the folder's failures map to.
  static constexpr std::uint64_t kUnknownError = 1;
  static constexpr std::uint64_t kInvalidArg = 7;
  static constexpr std::uint64_t kObjectNotFound = 8;
  static constexpr std::uint64_t kObjectIsDir = 9;
  static constexpr std::uint64_t kPermDenied = 10;
  static constexpr std::uint64_t kObjectExists = 16;
  static constexpr std::uint64_t kNoSpaceLeft = 18;
  static constexpr std::uint64_t kDirNotEmpty = 33;

  struct Info {
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;
    std::uint64_t links = 0;
    std::string kind;  // "S_IFREG", "S_IFDIR", "S_IFLNK", "S_IFIFO", ...
    std::int64_t modifiedNs = 0;
    std::int64_t bornNs = 0;
  };

  // The folder is made (0700) when missing.
  explicit MediaFolder(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // The path's components: empty and "." ones dropped; "..", a zero byte or a path that isn't
  // UTF-8 is refused (invalid argument).
  static std::vector<std::string> components(const std::string& path);

  void makeFolder(const std::string& path);
  // The path and everything beneath it; a link is removed, never followed.
  void removeAll(const std::string& path);
  // A file, link or empty folder.
  void remove(const std::string& path);
  Info info(const std::string& path);
  std::vector<std::string> list(const std::string& path);
  // AFC's open modes: 1 read, 2 read and write, 3 write (made, emptied), 4 read and write (made,
  // emptied), 5 append (made), 6 read and append (made).
  UniqueFd open(const std::string& path, std::uint64_t mode);
  // Moves a path out of the folder to a place of the phone's own choosing.
  void moveOut(const std::string& path, const std::filesystem::path& target);

 private:
  // The folder that holds the last component, reached without following links; `parts` must
  // not be empty.
  UniqueFd parentOf(const std::vector<std::string>& parts) const;
  UniqueFd rootFd() const;

  std::filesystem::path root_;
};

}  // namespace tools::phone::apps
