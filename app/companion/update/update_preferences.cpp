/*
 * Stores the updater's choices as a small JSON object. Loading starts from the struct's defaults
 * and overwrites a field only when the file holds a usable value for it, so one bad field does not
 * cost the others. Saving writes a neighbouring file and renames it over the old one, so a reader
 * sees either the old content or the new, not a half-written mix.
 */
#include "companion/update/update_preferences.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/console_writes.hpp"
#include "base/json_fields.hpp"

namespace valtric::companion::update {

namespace {

constexpr std::size_t largestFile = 64 * 1024;

}  // namespace

UpdatePreferences UpdatePreferences::load(const std::filesystem::path& file) {
  UpdatePreferences preferences;
  std::ifstream in(file, std::ios::binary);
  if (!in) return preferences;
  // The buffer is one byte larger than the limit, so a file of 65536 bytes passes, while a longer
  // one shows itself without being read whole.
  std::string content(largestFile + 1, '\0');
  in.read(content.data(), std::streamsize(content.size()));
  content.resize(std::size_t(in.gcount()));
  if (content.size() > largestFile) return preferences;
  const auto json = nlohmann::json::parse(content, nullptr, false);
  if (auto v = base::flagField(json, "automaticChecks")) preferences.automaticChecks = *v;
  if (auto v = base::flagField(json, "automaticDownloads")) preferences.automaticDownloads = *v;
  // An interval of 60 is raised to 3600, but 0 or a negative one is ignored and leaves the default
  // of a day.
  if (auto v = base::numberField(json, "checkInterval"); v && *v > 0)
    preferences.checkInterval = std::max(*v, shortestInterval);
  if (auto v = base::numberField(json, "lastCheck"); v && *v >= 0) preferences.lastCheck = *v;
  return preferences;
}

bool UpdatePreferences::save(const std::filesystem::path& file) const {
  nlohmann::json json = {{"automaticChecks", automaticChecks},
                         {"automaticDownloads", automaticDownloads},
                         {"checkInterval", checkInterval}};
  if (lastCheck) json["lastCheck"] = *lastCheck;
  const std::string text = json.dump() + "\n";
  std::filesystem::path temporary = file;
  temporary += ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The data is flushed before the rename, so that the final name does not come to stand for
  // content still missing from the disk.
  const bool written = base::writeAll(fd, text) && ::fsync(fd) == 0;
  // Closing comes first in the condition, so the descriptor is released even when the write
  // failed.
  if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace valtric::companion::update
