#include "companion/update/installation.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "companion/update/bundle_information.hpp"

extern char** environ;

namespace valtric::companion::update {

namespace {

constexpr std::string_view keptSuffix = ".previous";
constexpr std::string_view copyInfix = ".update-";

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string hidden(const std::filesystem::path& folder, std::string_view suffix) {
  return "." + folder.filename().string() + std::string(suffix);
}

// Swaps two paths in one step where the file system can; else renames one after the other.
int exchange(const char* a, const char* b) { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); }

}  // namespace

std::filesystem::path Installation::kept() const { return folder_.parent_path() / hidden(folder_, keptSuffix); }

bool Installation::installed() const { return !folder_.empty() && BundleInformation::read(folder_).has_value(); }

void Installation::removeLeftovers() const {
  std::error_code ignored;
  if (folder_.empty()) return;
  std::filesystem::remove_all(kept(), ignored);
  const std::string copies = hidden(folder_, copyInfix);
  for (const auto& entry : std::filesystem::directory_iterator(folder_.parent_path(), ignored)) {
    if (entry.path().filename().string().starts_with(copies)) std::filesystem::remove_all(entry.path(), ignored);
  }
}

void Installation::replace(const std::filesystem::path& update) const {
  struct stat current {};
  if (::lstat(folder_.c_str(), &current) != 0) fail("cannot read " + folder_.string());
  if (!S_ISDIR(current.st_mode)) {
    errno = ENOTDIR;
    fail(folder_.string());
  }
  std::error_code ignored;
  std::filesystem::remove_all(kept(), ignored);
  std::string copy = (folder_.parent_path() / (hidden(folder_, copyInfix) + "XXXXXX")).string();
  if (::mkdtemp(copy.data()) == nullptr) fail("cannot create a folder beside " + folder_.string());
  struct Removed {
    const std::string& path;
    bool keep = false;
    ~Removed() {
      std::error_code ignored;
      if (!keep) std::filesystem::remove_all(path, ignored);
    }
  } removed{copy};
  // On one file system the unpacked folder moves; elsewhere it is copied.
  if (::rename(update.c_str(), copy.c_str()) != 0) {
    if (errno != EXDEV) fail("cannot move " + update.string());
    std::error_code error;
    std::filesystem::copy(
        update, copy, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, error);
    if (error) throw std::system_error(error, "cannot copy " + update.string());
  }
  if (::chmod(copy.c_str(), current.st_mode & 07777) != 0) fail("cannot set the mode of " + copy);
  if (exchange(copy.c_str(), folder_.c_str()) == 0) {
    // The copy's path now holds the old files.
    if (::rename(copy.c_str(), kept().c_str()) != 0) removed.keep = true;
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) fail("cannot put the update in place of " + folder_.string());
  if (::rename(folder_.c_str(), kept().c_str()) != 0) fail("cannot move " + folder_.string());
  if (::rename(copy.c_str(), folder_.c_str()) != 0) {
    const int error = errno;
    ::rename(kept().c_str(), folder_.c_str());
    errno = error;
    fail("cannot put the update in place of " + folder_.string());
  }
}

void relaunchAfterExit(const Installation& installation, const std::string& programName) {
  // Everything the waiting process uses is made before it exists: after fork it only makes
  // system calls.
  const std::string program = (installation.folder() / programName).string();
  const std::string folder = installation.folder().string(), kept = installation.kept().string();
  // Where the new files go when the kept ones cannot be swapped back in one step; removeLeftovers
  // clears it.
  const std::string aside =
      (installation.folder().parent_path() / (hidden(installation.folder(), copyInfix) + "failed")).string();
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  rlimit files{};
  const int highest = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? int(files.rlim_cur) : 65536;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fail("cannot make a pipe");
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    errno = error;
    fail("cannot start the relaunch");
  }
  if (pid == 0) {
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &standard, nullptr);
    const int wait = ends[0];
    for (int fd = 3; fd < highest; ++fd) {
      if (fd != wait) ::close(fd);
    }
    // The write end is this process's parent's alone: it reads the end of the file when that has ended.
    char byte;
    while (::read(wait, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(wait);
    ::execve(program.c_str(), argv, environ);
    // Where the file system cannot swap, the new files are moved aside first.
    bool restored = exchange(kept.c_str(), folder.c_str()) == 0;
    if (!restored && (errno == EINVAL || errno == ENOSYS) && ::rename(folder.c_str(), aside.c_str()) == 0) {
      restored = ::rename(kept.c_str(), folder.c_str()) == 0;
      if (!restored) ::rename(aside.c_str(), folder.c_str());
    }
    if (restored) ::execve(program.c_str(), argv, environ);
    ::_exit(127);
  }
  ::close(ends[0]);
  // ends[1] stays open (and closes on exec) until this process ends.
}

}  // namespace valtric::companion::update
