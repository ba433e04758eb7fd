// Unpacking a verified update archive (ZIP) into a private folder, with every path checked first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace valtric::companion::update {

struct ArchiveEntry {
  enum class Kind { file, folder, link };
  std::string name;  // as the archive gives it
  Kind kind = Kind::file;
  std::uint32_t mode = 0644;
  std::uint64_t size = 0;
  std::string target;  // of a link
};

// The entries' paths relative to the unpacked folder, in entry order. Throws base::Failure when a
// path leaves the folder (absolute, "..", below a link, or a link whose target, followed through
// the archive's own links, leads out of the top folder or holds a zero byte), when two entries
// have one path or one lies below a file, and when the entries do not share one top folder.
std::vector<std::string> checkedPaths(const std::vector<ArchiveEntry>& entries);

// Unpacks the ZIP `archive` into the empty folder `into` and gives its one top folder. Throws
// base::Failure: a path out of the folder, an archive that cannot be read (encrypted, damaged, a
// wrong checksum), or more bytes than `room`, the space free for it.
std::filesystem::path unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& into,
                                    std::uint64_t room);

}  // namespace valtric::companion::update
