/*
 * Unpacks a ZIP through libzip in two stages: everything is listed and checked, then written.
 * readEntries turns the archive's directory into ArchiveEntry values, link targets are read into
 * them, and checkedPaths judges names and targets as one set. Its result runs parallel to the
 * entries, so one index serves the archive, the entries and the paths. Refusals throw
 * base::Failure; one raised while writing leaves what was already written in place.
 */
#include "companion/update/archive_unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "base/console_writes.hpp"
#include "base/failure.hpp"
#include "companion/update/archive_file.hpp"
#include "companion/update/update_texts.hpp"

namespace valtric::companion::update {

namespace {

constexpr zip_int64_t largestCount = 100000;
constexpr std::uint64_t largestLink = 4096;
// Links followed through one another before a path counts as leaving the folder.
constexpr int linkDepth = 32;

[[noreturn]] void refuse(std::string_view sentence) { throw base::Failure(std::string(sentence)); }

using Parts = std::vector<std::string>;

// Every part of `path` between slashes, empty ones too.
std::vector<std::string> split(std::string_view path) {
  // A part is taken even at the very end: "a//b/" gives "a", "", "b" and "", and an empty path
  // gives one empty part.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The parts of a relative path without "." and empty ones; none for an absolute path or "..".
std::optional<Parts> relativeParts(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  Parts parts;
  for (auto& part : split(path)) {
    // Refused even where the path would come back inside, as in "A/../A/x". Link targets may hold
    // "..", so they go through staysInside instead.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
  }
  return parts;
}

std::string joined(const Parts& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += (i ? "/" : "") + parts[i];
  return path;
}

// Follows `target` from the folder `from` as the file system would, through the archive's own
// links; false when it leads out of the top folder (the first of `from`).
bool staysInside(Parts from, std::string_view target, const std::map<std::string, const ArchiveEntry*>& entries) {
  if (target.starts_with('/')) return false;
  const auto first = split(target);
  std::deque<std::string> pending(first.begin(), first.end());
  int followed = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (from.size() <= 1) return false;
      from.pop_back();
      continue;
    }
    from.push_back(part);
    const auto found = entries.find(joined(from, from.size()));
    // A name without an entry is walked like a folder, so a link to something the archive does not
    // hold passes if it stays inside.
    if (found == entries.end() || found->second->kind != ArchiveEntry::Kind::link) continue;
    const std::string& next = found->second->target;
    // Links in a circle would never empty pending; the 33rd link followed ends the walk.
    if (++followed > linkDepth || next.starts_with('/')) return false;
    // A target is read from the folder that holds the link, so the link's own name comes off
    // before the target's parts go ahead of the rest.
    from.pop_back();
    const auto parts = split(next);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return true;
}

}  // namespace

std::vector<std::string> checkedPaths(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> paths;
  std::map<std::string, const ArchiveEntry*> byPath;
  std::set<std::string> tops;
  for (const auto& entry : entries) {
    auto parts = relativeParts(entry.name);
    if (!parts) refuse(UpdateTexts::outsidePath);
    if (parts->empty()) {
      if (entry.kind != ArchiveEntry::Kind::folder) refuse(UpdateTexts::badArchive);
      // The unpacked folder itself, as in "./". The empty path keeps paths and entries at the same
      // index, and unpackArchive skips it.
      paths.emplace_back();
      continue;
    }
    const std::string path = joined(*parts, parts->size());
    // Catches a file or link above this entry that was listed earlier; the loop over byPath
    // catches one listed later. A parent with no entry is allowed and is made while unpacking.
    for (std::size_t i = 1; i < parts->size(); ++i) {
      const auto above = byPath.find(joined(*parts, i));
      if (above == byPath.end()) continue;
      if (above->second->kind == ArchiveEntry::Kind::link) refuse(UpdateTexts::outsidePath);
      if (above->second->kind == ArchiveEntry::Kind::file) refuse(UpdateTexts::badArchive);
    }
    if (!byPath.emplace(path, &entry).second) refuse(UpdateTexts::badArchive);
    tops.insert(parts->front());
    if (parts->size() == 1 && entry.kind != ArchiveEntry::Kind::folder) refuse(UpdateTexts::notTheApp);
    paths.push_back(path);
  }
  // An entry below a file or link that comes after it.
  for (const auto& [path, entry] : byPath) {
    if (entry->kind == ArchiveEntry::Kind::folder) continue;
    // Looking at the next key would not do: "A/x-1" sorts between "A/x" and "A/x/y", since '-'
    // comes before '/'. Searching from "A/x/" lands on the first path below, if there is one.
    const auto below = byPath.lower_bound(path + "/");
    if (below != byPath.end() && below->first.starts_with(path + "/"))
      refuse(entry->kind == ArchiveEntry::Kind::link ? UpdateTexts::outsidePath : UpdateTexts::badArchive);
  }
  if (tops.size() != 1) refuse(UpdateTexts::notTheApp);
  // Runs once byPath is full, since a target may pass through a link listed later.
  for (const auto& [path, entry] : byPath) {
    if (entry->kind != ArchiveEntry::Kind::link) continue;
    // Keys of byPath are already cleaned, so there is a value, and links at the top were refused,
    // so from keeps at least the top folder.
    Parts from = *relativeParts(path);
    from.pop_back();
    // symlink(2) would stop at a zero byte: the target checked must be the one made.
    if (entry->target.empty() || entry->target.find('\0') != std::string::npos ||
        !staysInside(from, entry->target, byPath))
      refuse(UpdateTexts::outsidePath);
  }
  return paths;
}

namespace {

struct ZipClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Zip = std::unique_ptr<zip_t, ZipClose>;

[[noreturn]] void refuseWrite(int error) { refuse(sentence(writeFailure(error))); }

std::vector<ArchiveEntry> readEntries(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || count > largestCount) refuse(UpdateTexts::badArchive);
  std::vector<ArchiveEntry> entries;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE))
      refuse(UpdateTexts::badArchive);
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
      refuse(UpdateTexts::badArchive);
    ArchiveEntry entry;
    entry.name = stat.name;
    entry.size = stat.size;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    const bool unix = zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes) == 0 &&
                      system == ZIP_OPSYS_UNIX;
    // Unix archivers keep st_mode in the upper 16 bits of the external attributes. With 0 no mode
    // is known, and only a slash at the end of the name tells a folder.
    const mode_t mode = unix ? mode_t(attributes >> 16) : 0;
    if (unix && S_ISLNK(mode)) {
      entry.kind = ArchiveEntry::Kind::link;
    } else if (entry.name.ends_with('/') || (unix && S_ISDIR(mode))) {
      entry.kind = ArchiveEntry::Kind::folder;
    } else if (unix && (mode & S_IFMT) != 0 && !S_ISREG(mode)) {
      refuse(UpdateTexts::badArchive);
    }
    // Only the execute bits count: 04755 gives 0755 and 0600 gives 0644. Folders get 0755 from
    // makeFolders, whatever stands here.
    entry.mode = entry.kind == ArchiveEntry::Kind::file && (mode & 0111) ? 0755 : 0644;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The entry's bytes into `fd` (or `out`), exactly as many as it declares.
void copyEntry(zip_t* archive, zip_uint64_t index, std::uint64_t size, int fd, std::string* out) {
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive, index, 0));
  if (!file) refuse(UpdateTexts::badArchive);
  char buffer[64 * 1024];
  std::uint64_t copied = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) refuse(UpdateTexts::badArchive);
    if (n == 0) break;
    copied += std::uint64_t(n);
    // Stops as soon as the data outgrows the declared size, which the comparison with room relies
    // on.
    if (copied > size) refuse(UpdateTexts::badArchive);
    if (out) {
      out->append(buffer, std::size_t(n));
    } else if (!base::writeAll(fd, std::string_view(buffer, std::size_t(n)))) {
      refuseWrite(errno);
    }
  }
  // release keeps the deleter from closing a second time; on a short count it is not reached, and
  // the deleter closes.
  if (copied != size || zip_fclose(file.release()) != 0) refuse(UpdateTexts::badArchive);
}

void makeFolders(const std::filesystem::path& root, const std::string& path) {
  std::filesystem::path at = root;
  for (const auto& part : std::filesystem::path(path)) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) == 0) {
      // The umask cuts the mode given to mkdir but not the one given to chmod.
      if (::chmod(at.c_str(), 0755) != 0) refuseWrite(errno);
    } else if (errno != EEXIST) {
      refuseWrite(errno);
    }
    struct stat info {};
    // EEXIST is usual, as entries share folders, but what stands there must be a real folder:
    // lstat does not look through a link.
    if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) refuse(UpdateTexts::badArchive);
  }
}

}  // namespace

std::filesystem::path unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& into,
                                    std::uint64_t room) {
  int error = 0;
  Zip zip(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) refuse(UpdateTexts::badArchive);
  auto entries = readEntries(zip.get());
  std::uint64_t needed = 0;
  for (auto& entry : entries) {
    if (entry.kind == ArchiveEntry::Kind::link) {
      if (entry.size > largestLink) refuse(UpdateTexts::badArchive);
      copyEntry(zip.get(), zip_uint64_t(&entry - entries.data()), entry.size, -1, &entry.target);
    } else if (entry.kind == ArchiveEntry::Kind::file) {
      needed += entry.size;
      // Unsigned sums wrap; a sum smaller than the term just added shows it, before it could pass
      // as fitting into room.
      if (needed < entry.size) refuse(UpdateTexts::badArchive);
    }
  }
  // Needs the link targets read above, and must come before the first write.
  const auto paths = checkedPaths(entries);
  if (needed > room) refuse(UpdateTexts::diskFull);

  // Folders and files first; links last, so that nothing is written through one.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (paths[i].empty()) continue;
    const std::filesystem::path path(paths[i]);
    if (entry.kind == ArchiveEntry::Kind::folder) {
      makeFolders(into, paths[i]);
      continue;
    }
    // Links get this far too, so that their folders exist when the last loop makes them.
    if (path.has_parent_path()) makeFolders(into, path.parent_path().string());
    if (entry.kind != ArchiveEntry::Kind::file) continue;
    const auto file = into / path;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode);
    if (fd < 0) refuseWrite(errno);
    // fd is a plain number that nothing closes by itself, so a refusal in copyEntry has to close
    // it on the way out.
    try {
      copyEntry(zip.get(), zip_uint64_t(i), entry.size, fd, nullptr);
    } catch (...) {
      ::close(fd);
      throw;
    }
    // The umask may have cut the mode given to open, so it is set again; errno is kept before
    // close can change it.
    const bool moded = ::fchmod(fd, entry.mode) == 0;
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    if (!moded) refuseWrite(error);
    if (!closed) refuseWrite(errno);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind != ArchiveEntry::Kind::link) continue;
    if (::symlink(entries[i].target.c_str(), (into / paths[i]).c_str()) != 0) refuseWrite(errno);
  }
  for (const auto& path : paths) {
    // checkedPaths allowed one top folder only, so the first part of whichever path comes first
    // names it.
    if (!path.empty()) return into / *std::filesystem::path(path).begin();
  }
  refuse(UpdateTexts::notTheApp);
}

}  // namespace valtric::companion::update
