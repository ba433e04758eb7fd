// The folder of the program's files and its replacement by an update: the new files take the
// folder's place in one rename, the old ones are kept beside it until the new program starts.
#pragma once

#include <filesystem>
#include <string>

namespace valtric::companion::update {

class Installation {
 public:
  explicit Installation(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  // The old files after a replacement: ".<name>.previous" beside the folder.
  std::filesystem::path kept() const;

  // The folder holds an installed release (its Info.plist); a build tree does not.
  bool installed() const;

  // Removes what an earlier update left beside the folder: the kept old files and copies that
  // were never put in place. Errors are ignored.
  void removeLeftovers() const;

  // Puts the unpacked release `update` in the folder's place with the folder's mode, and keeps
  // the old files at `kept`. Throws std::system_error, leaving the folder as it was.
  void replace(const std::filesystem::path& update) const;

 private:
  std::filesystem::path folder_;
};

// Starts `program` of the installation once this process has ended, from a process of its own
// that waits for it; when that program cannot be started, it puts the kept old files back and
// starts the old one. Throws std::system_error when the waiting process cannot be made.
void relaunchAfterExit(const Installation& installation, const std::string& programName);

}  // namespace valtric::companion::update
