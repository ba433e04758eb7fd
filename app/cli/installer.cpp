/*
 * Installs a bundled set of skill files below the user's home or a project folder, and for home
 * installs also caches a copy of the executable. `Run` reads the sources and plans every
 * destination before it writes to one of them. New files are staged in a private folder beside the
 * destination and moved into place by renames that either refuse to overwrite or swap two files.
 * Digests taken around each swap reveal edits by others, and a failed upgrade is undone from the
 * stage.
 */
#include "cli/installer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/console_writes.hpp"
#include "cli/console.hpp"
#include "base/failure.hpp"
#include "base/fresh_uuid.hpp"
#include "base/sha256_digest.hpp"
#include "base/process.hpp"
#include "base/waits.hpp"
#include "platform/paths.hpp"

namespace valtric::cli {
namespace {

namespace fs = std::filesystem;

// Installed files larger than this are not ours.
constexpr std::size_t readLimit = 1'048'576;
// The stage holds two levels; anything deeper was put there by someone else.
constexpr int removalDepth = 16;

// Owns one file descriptor and closes it on destruction; -1 means empty. Declaring the moves
// removes copying, so two objects cannot close the same number.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    // An empty object makes no system call, so errno from a failed open is still intact when
    // `plan` or `fileError` reads it.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Takes the reason from errno, so call it directly after the failing system call.
[[noreturn]] void fileError(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

base::Failure conflict(const std::string& path) {
  return base::Failure("A different or linked skill exists at " + path +
                           ". Review it before updating. Use --setup to skip skill installation.",
                       base::ExitCode::busy, "skill_conflict");
}

// "a/b/c" -> {"a/b", "c"}; "c" -> {"", "c"}.
std::pair<std::string, std::string> splitLast(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Empty pieces are dropped: "/a//b/" gives a and b, and an empty path gives no parts at all.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    auto end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

// Opens `path` relative to `dir` with no symbolic link anywhere in it and
// nothing outside `dir`; an empty path opens `dir` itself again. Returns -1
// with errno set on failure (a kernel without openat2 fails closed).
int openNoLinks(int dir, const std::string& path, int flags) {
  // Must start zeroed: openat2 refuses a non-zero mode unless a file is being created, and this
  // helper just opens what exists.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOCTTY);
  // Applies to every component of the path, whereas O_NOFOLLOW would check the last one alone.
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  return static_cast<int>(::syscall(SYS_openat2, dir, path.empty() ? "." : path.c_str(), &how, sizeof how));
}

Descriptor openFolder(int dir, const std::string& path) {
  return Descriptor(openNoLinks(dir, path, O_RDONLY | O_DIRECTORY));
}

// A regular file of at most `readLimit` bytes, opened without following links;
// nothing on any failure or when it is empty.
std::optional<std::string> boundedRead(int dir, const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer. This way it opens and fails
  // the regular-file test below.
  Descriptor fd(openNoLinks(dir, path, O_RDONLY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > readLimit) {
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  // The file may grow after its size was checked, so the loop has its own bound and stops at
  // 1,048,577 bytes.
  while (bytes.size() < readLimit + 1) {
    std::size_t want = std::min(sizeof buffer, readLimit + 1 - bytes.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// The whole of a file of the release folder.
std::optional<std::string> readWhole(const fs::path& path) {
  // Unlike `boundedRead`, this follows links, has no size limit and returns an empty file as an
  // empty string.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

void writeAll(int fd, std::string_view bytes, const std::string& what) {
  if (!base::writeAll(fd, bytes)) fileError(what);
}

// Creates the folders of `path` below `dir` that are missing (with `mode`),
// never following a link, and returns the last one opened.
Descriptor makeFolders(int dir, const std::string& path, mode_t mode) {
  // Works on a duplicate, because `current` is closed and replaced at each level while `dir` stays
  // the caller's. An empty path returns this duplicate.
  Descriptor current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!current) fileError("Cannot open a folder");
  for (const auto& part : components(path)) {
    // An existing name is accepted for now; opening it below fails if it is a link or not a
    // folder.
    if (::mkdirat(current.get(), part.c_str(), mode) != 0 && errno != EEXIST) {
      fileError("Cannot create " + path);
    }
    Descriptor next = openFolder(current.get(), part);
    if (!next) fileError("Cannot open " + path);
    current = std::move(next);
  }
  return current;
}

// Removes `name` below `dir` and all it holds, following no links; errors
// are ignored.
void removeTree(int dir, const std::string& name, int depth = 0) {
  // A link or a plain file cannot be opened this way, so the name itself is unlinked and a link's
  // target stays untouched.
  Descriptor folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    ::unlinkat(dir, name.c_str(), 0);
    return;
  }
  // Below this depth nothing is listed, so removing a folder that still has contents fails and the
  // folder stays.
  if (depth < removalDepth) {
    // `fdopendir` takes over the descriptor it gets and `closedir` closes it. The duplicate leaves
    // `folder` usable for the removals that follow.
    int listing = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    if (DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr) {
      // Names are collected first, so the folder is not changed while it is being read and the
      // listing is closed before the recursion.
      std::vector<std::string> names;
      while (dirent* entry = ::readdir(entries)) {
        std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(std::move(child));
      }
      ::closedir(entries);
      for (const auto& child : names) removeTree(folder.get(), child, depth + 1);
    } else if (listing >= 0) {
      ::close(listing);
    }
  }
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// Creates the folders of `path` that are missing, each with `mode`.
void makeFolders(const fs::path& path, mode_t mode) {
  fs::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (part == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    if (errno != EEXIST) fileError("Cannot create " + prefix.string());
    // This check follows links, so an existing link to a folder is accepted here, unlike in the
    // descriptor-based overload.
    if (!fs::is_directory(prefix)) {
      // The earlier error said that the name exists; the reason worth reporting is that it is not
      // a folder.
      errno = ENOTDIR;
      fileError("Cannot create " + prefix.string());
    }
  }
}

struct Plan {
  std::string destination;  // relative to the base
  Installer::Action action;
};

// One installation from start to end. It keeps references to the environment and the previous
// digests, so both must outlive it. The helpers rely on the order in `install`: `locate` sets the
// folders and `readSources` fills the files that the later steps compare and write.
class Run {
 public:
  Run(const Installer::Environment& environment, bool project, const Installer::Digests& previous)
      : env_(environment), project_(project), previous_(previous) {}

  void install() {
    locate();
    readSources();
    auto destinations = roots();
    base_ = Descriptor(::open(baseFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base_)
      throw base::Failure("Cannot open the installation folder.", base::ExitCode::appUnavailable, "installer");

    // All destinations are planned before the first `put`, so a conflict found while planning the
    // second one leaves the first untouched.
    std::vector<Plan> plans;
    for (const auto& destination : destinations) {
      // If .claude/skills is a link to .agents/skills, both names mean one folder. Planning the
      // second by itself would meet the link and report a conflict, so it counts as reuse of the
      // first.
      if (!plans.empty() && sameFolder(plans.front().destination, destination)) {
        plans.push_back({destination, Installer::Action::reuse});
      } else {
        plans.push_back({destination, plan(base_.get(), destination, destination)});
      }
    }
    for (const auto& planned : plans) {
      if (planned.action != Installer::Action::reuse) put(planned);
      // Reused destinations are listed too. If a later `put` throws, the entries added before it
      // remain.
      Installer::installed().push_back((project_ ? "./" : "~/") + planned.destination);
    }
    if (!project_) cacheExecutable();
  }

 private:
  void locate() {
    const auto& home = env_.home;
    // The home folder must be an absolute path other than the root, since folders are created
    // below it.
    if (!env_.executable || env_.executable->empty() || !home || home->empty() || home->front() != '/' ||
        *home == "/") {
      throw base::Failure("Cannot locate the executable or user home.", base::ExitCode::appUnavailable, "installer");
    }
    home_ = *home;
    baseFolder_ = project_ ? env_.current : home_;
  }

  void readSources() {
    // Climbs two levels from the executable: /opt/x/bin/tool leads to /opt/x/skills and the
    // skill's own folder inside it.
    fs::path folder = env_.executable->parent_path().parent_path() / "skills" / Installer::name;
    for (auto file : Installer::files) {
      auto bytes = readWhole(folder / file);
      if (!bytes) {
        throw base::Failure(
            "Missing bundled skill. Use the npm package or complete release directory. For desktop "
            "setup only, use --setup.",
            base::ExitCode::appUnavailable, "skill_missing");
      }
      sources_[std::string(file)] = std::move(*bytes);
    }
  }

  std::vector<std::string> roots() const {
    std::vector<std::string> destinations;
    for (const char* root : {".agents", ".claude", ".cursor"}) {
      std::error_code error;
      // .agents is used unconditionally. The others count only if they already exist in the home
      // folder, which is consulted for project installs as well.
      if (std::string_view(root) != ".agents" && !fs::is_directory(home_ / root, error)) continue;
      destinations.push_back(std::string(root) + "/skills/" + std::string(Installer::name));
    }
    return destinations;
  }

  // Both destinations lead to one folder once links are resolved.
  bool sameFolder(const std::string& first, const std::string& other) const {
    std::error_code error, otherError;
    // `weakly_canonical` resolves the part that exists and appends the rest, so this works before
    // the skill is installed. An error on either side counts as different folders.
    auto a = fs::weakly_canonical(baseFolder_ / first, error);
    auto b = fs::weakly_canonical(baseFolder_ / other, otherError);
    return !error && !otherError && a == b;
  }

  // Decides by reading alone. A missing folder means install, contents equal to the sources mean
  // reuse, and contents whose digests all match the previous release mean upgrade. Everything else
  // throws a conflict. Files in the folder that the sources do not name are not looked at.
  Installer::Action plan(int dir, const std::string& path, const std::string& destination) const {
    Descriptor folder = openFolder(dir, path);
    if (!folder) {
      // Just a missing path allows a fresh install. A link or a plain file in the way gives
      // another error and ends as a conflict.
      if (errno == ENOENT) return Installer::Action::install;
      throw conflict(destination);
    }
    bool same = true;
    Installer::Digests digests;
    for (const auto& [file, bytes] : sources_) {
      auto installed = boundedRead(folder.get(), file);
      // A source file that is missing, empty, linked or too large in the installed folder also
      // counts as a conflict.
      if (!installed) throw conflict(destination);
      same = same && *installed == bytes;
      digests[file] = Installer::digest(*installed);
    }
    if (same) return Installer::Action::reuse;
    // Compares the complete maps, so a folder holding some old and some new files is not an
    // upgrade.
    if (digests == previous_) return Installer::Action::upgrade;
    throw conflict(destination);
  }

  void hook(Installer::Step step, const std::string& argument) const {
    if (env_.hook) env_.hook(step, argument);
  }

  // Stages the source files next to the destination and puts them in place.
  void put(const Plan& planned) {
    // For ".agents/skills/x" the parent is ".agents/skills" and the leaf "x". The stage is created
    // in that parent, because a rename cannot cross file systems.
    auto [parentPath, leaf] = splitLast(planned.destination);
    std::string stage = ".stage-" + base::freshUUID();
    Descriptor stageParent = makeFolders(base_.get(), parentPath, 0700);

    if (::mkdirat(stageParent.get(), stage.c_str(), 0700) != 0) fileError("Cannot create " + stage);
    bool keepBackup = false;
    // Runs on every way out of `put` and reads `keepBackup` through a reference, so a value set
    // during `upgrade` counts. After an install the stage name is already gone and removal does
    // nothing; after an upgrade the stage holds the replaced files, which are deleted.
    struct Cleanup {
      int dir;
      const std::string& name;
      const bool& keep;
      ~Cleanup() {
        if (!keep) removeTree(dir, name);
      }
    } cleanup{stageParent.get(), stage, keepBackup};
    writeStage(stageParent.get(), stage);

    // Walks the path again from the base, so a parent that was replaced by a link during staging
    // ends in a conflict.
    Descriptor parent = openFolder(base_.get(), parentPath);
    if (!parent) throw conflict(planned.destination);
    if (planned.action == Installer::Action::install) {
      hook(Installer::Step::rename, planned.destination);
      // The finished folder appears under its name in one step. RENAME_NOREPLACE makes this fail
      // if something took the name after planning, so nothing is overwritten.
      if (::renameat2(parent.get(), stage.c_str(), parent.get(), leaf.c_str(), RENAME_NOREPLACE) != 0) {
        throw conflict(planned.destination);
      }
    } else {
      upgrade(parent.get(), planned.destination, stage, keepBackup);
    }
  }

  void writeStage(int parent, const std::string& stage) const {
    Descriptor folder = openFolder(parent, stage);
    if (!folder) fileError("Cannot open " + stage);
    for (const auto& [file, bytes] : sources_) {
      auto [sub, leaf] = splitLast(file);
      // For a file without a subfolder, such as "SKILL.md", `sub` is empty and this is the stage
      // folder itself. The process mask narrows the modes 0777 and 0666.
      Descriptor dir = makeFolders(folder.get(), sub, 0777);
      Descriptor out(
          ::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
      if (!out) fileError("Cannot write " + file);
      writeAll(out.get(), bytes, "Cannot write " + file);
      // `fchmod` is not subject to the process mask, so the script ends up with exactly 0755.
      if (file == "scripts/run" && ::fchmod(out.get(), 0755) != 0) fileError("Cannot set the mode of " + file);
    }
  }

  // Exchanges each file that changed between the releases for the staged
  // one, proving before and after each exchange that nobody else changed it.
  void upgrade(int parent, const std::string& destination, const std::string& stage, bool& keepBackup) {
    Descriptor staged = openFolder(parent, stage);
    if (!staged) throw conflict(destination);
    const std::string installedFolder(Installer::name);
    // Staging took time, so the installed copy is checked again, now through the reopened parent.
    if (plan(parent, installedFolder, destination) != Installer::Action::upgrade) throw conflict(destination);

    std::vector<std::string> exchanged;
    try {
      for (auto name : Installer::files) {
        std::string file(name);
        auto old = previous_.find(file);
        auto source = sources_.find(file);
        if (old == previous_.end() || source == sources_.end()) continue;
        // A file that is the same in both releases needs no swap and is not recorded for undoing.
        if (Installer::digest(source->second) == old->second) continue;

        auto [sub, leaf] = splitLast(file);
        Descriptor there = openFolder(parent, installedFolder + "/" + sub);
        auto installed = there ? boundedRead(there.get(), leaf) : std::nullopt;
        // The file to be replaced must still carry the previous release's digest; an edited one
        // stops the upgrade here.
        if (!installed || Installer::digest(*installed) != old->second) throw conflict(destination);
        hook(Installer::Step::exchange, file);
        Descriptor here = openFolder(staged.get(), sub);
        // Swaps the two names in one step, so there is no moment without an installed file, and
        // the old version lands in the stage, where `undo` can find it.
        if (!here || ::renameat2(here.get(), leaf.c_str(), there.get(), leaf.c_str(), RENAME_EXCHANGE) != 0) {
          throw conflict(destination);
        }
        // Recorded before the check below, so that a swap which fails the check is undone as well.
        exchanged.push_back(file);
        // Someone may have edited the file between the read above and the swap. That edit is now
        // in the stage, its digest differs, and the conflict makes `undo` put it back.
        auto swappedOut = boundedRead(here.get(), leaf);
        if (!swappedOut || Installer::digest(*swappedOut) != old->second) throw conflict(destination);
      }
      // Reuse means that every installed file now equals its source, which proves the whole
      // upgrade and not just the swapped files.
      if (plan(parent, installedFolder, destination) != Installer::Action::reuse) throw conflict(destination);
    } catch (...) {
      undo(parent, staged.get(), exchanged, keepBackup);
      // With a backup kept, the message has to name the stage so that the user can find it;
      // otherwise the first error passes through unchanged.
      if (keepBackup) {
        throw base::Failure(
            "Concurrent edits detected. Review the skill and backup named " + stage + " next to " + destination + ".",
            base::ExitCode::busy, "skill_conflict");
      }
      throw;
    }
  }

  // Puts back, newest first, every exchanged file that is still the one the
  // installer put there; anything else keeps the stage as the backup.
  void undo(int parent, int staged, const std::vector<std::string>& exchanged, bool& keepBackup) const {
    for (auto it = exchanged.rbegin(); it != exchanged.rend(); ++it) {
      const std::string& file = *it;
      hook(Installer::Step::undo, file);
      auto source = sources_.find(file);
      if (source == sources_.end()) {
        keepBackup = true;
        continue;
      }
      auto [sub, leaf] = splitLast(file);
      Descriptor there = openFolder(parent, std::string(Installer::name) + "/" + sub);
      Descriptor here = openFolder(staged, sub);
      auto current = there ? boundedRead(there.get(), leaf) : std::nullopt;
      // Swaps back only while the installed file is still the installer's own. A later edit by
      // someone else stays in place, and the old version stays in the stage.
      if (!here || !current || Installer::digest(*current) != Installer::digest(source->second) ||
          ::renameat2(here.get(), leaf.c_str(), there.get(), leaf.c_str(), RENAME_EXCHANGE) != 0) {
        keepBackup = true;
        continue;
      }
      // What came out of the destination must be the installer's file. Anything else is an edit
      // made just before the swap, and deleting the stage would lose it.
      auto back = boundedRead(here.get(), leaf);
      if (!back || *back != source->second) keepBackup = true;
    }
  }

  // Caches a copy of the running executable when the run script names it.
  void cacheExecutable() const {
    auto bytes = readWhole(*env_.executable);
    if (!bytes) return;
    // The script must contain this text as a complete line; the digest inside a longer line does
    // not count.
    const std::string wanted = "expected=" + Installer::digest(*bytes);
    const std::string& script = sources_.at("scripts/run");
    bool named = false;
    for (const auto& line : lines(script)) named = named || line == wanted;
    if (!named) return;

    fs::path folder = (env_.caches ? *env_.caches : platform::caches()) / Installer::name / base::version;
    fs::path target = folder / Installer::name;
    makeFolders(folder, 0700);
    struct stat info {};
    // Whatever already has this name is kept, even a dangling link, because `lstat` does not
    // follow it.
    if (::lstat(target.c_str(), &info) == 0) return;

    fs::path temporary = folder / base::freshUUID();
    // Removes the temporary file if a later step throws. After a successful rename the name no
    // longer exists and the call has no effect.
    struct Remove {
      const fs::path& path;
      ~Remove() { ::unlink(path.c_str()); }
    } remove{temporary};
    Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!out) fileError("Cannot write " + temporary.string());
    writeAll(out.get(), *bytes, "Cannot write " + temporary.string());
    if (::fchmod(out.get(), 0755) != 0) fileError("Cannot set the mode of " + temporary.string());
    // Closed before the rename, because Linux refuses to execute a file that is still open for
    // writing.
    out.reset();
    // A target that appeared after the check above is not replaced; the failure is reported as an
    // error.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      fileError("Cannot move the executable to " + target.string());
    }
  }

  // The views point into `text`, which must outlive them. A final line break yields one more empty
  // line: "a\n" gives "a" and "".
  static std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t begin = 0;
    for (;;) {
      auto end = text.find('\n', begin);
      result.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
      if (end == std::string_view::npos) return result;
      begin = end + 1;
    }
  }

  const Installer::Environment& env_;
  bool project_;
  const Installer::Digests& previous_;
  fs::path home_;
  fs::path baseFolder_;
  Installer::Sources sources_;
  Descriptor base_;
};

}  // namespace

const Installer::Digests& Installer::v1() {
  // Hex SHA-256 digests keyed by the path inside the skill folder, the form in which `plan`
  // compares an installed copy with the previous release.
  static const Digests digests = {
      {"SKILL.md", "f7878116b289538cdab704d6e7cfbf91eba22effb13445ec0bbd6456899bdfc3"},
      {"agents/ridavi.yaml", "22b94596ce8cc7c3a32edff17f82a38cd8448eb0ce5c1ca14dbf71c24843f8d9"},
      {"scripts/run", "fbed91019cebcc5114cfebea6775d6ebaa5b970b7f5dd7a5c9bd36bd9f919973"},
  };
  return digests;
}

Installer::Environment Installer::Environment::process() {
  Environment environment;
  std::error_code error;
  // If the link cannot be read or HOME is unset, the field stays as it was and `locate` reports
  // the missing value.
  auto executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) environment.executable = executable;
  if (const char* home = std::getenv("HOME")) environment.home = home;
  return environment;
}

void Installer::install(bool project, const Digests& previous) { install(Environment::process(), project, previous); }

void Installer::install(const Environment& environment, bool project, const Digests& previous) {
  Run(environment, project, previous).install();
}

// Shares the console's list, so installed folders show up as "skill_paths" in later envelopes.
std::vector<std::string>& Installer::installed() { return skillPaths(); }

std::string Installer::digest(std::string_view bytes) { return base::SHA256Digest::hash(bytes).hex(); }

}  // namespace valtric::cli
