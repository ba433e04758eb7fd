// The private folders of updates and the archive file a download writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "companion/update/update_transport.hpp"

namespace valtric::companion::update {

// A new folder of this user's only (0700) under `root`, which is made (0700) when missing and
// must be a folder of this user's, not a link. Throws std::system_error.
std::filesystem::path privateFolder(const std::filesystem::path& root);

// Removes the folders privateFolder made under `root`, with all they hold.
void removePrivateFolders(const std::filesystem::path& root);

// The failure a write ended with, by its errno: a full disk or any other failure.
TransferFailure writeFailure(int error);

// The bytes free for this user on the file system of `folder`; 0 when it cannot be told.
std::uint64_t freeSpace(const std::filesystem::path& folder);

// An archive being written: a new file (0600) that is never a link nor an older file.
class ArchiveFile {
 public:
  // Throws std::system_error when it cannot be made.
  explicit ArchiveFile(const std::filesystem::path& path);
  // Writes to `fd`, which it closes.
  explicit ArchiveFile(int fd);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Appends `bytes`; the failure when they cannot all be written.
  std::optional<TransferFailure> append(std::string_view bytes);
  // Flushes and closes; the failure when that fails.
  std::optional<TransferFailure> finish();
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace valtric::companion::update
