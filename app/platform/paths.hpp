// The user's folders that stand in for the Mac's "~/Library/..." folders.
#pragma once

#include <filesystem>
#include <optional>

namespace valtric::platform {

// The user's folders that stand in for the Mac's "~/Library/..." folders.
// Each throws std::runtime_error when the home folder cannot be found.

// $HOME when it is an absolute path, else the home folder of the user database.
std::filesystem::path homeFolder();

// "~/Library/Application Support": $XDG_DATA_HOME, default ~/.local/share.
std::filesystem::path applicationSupport();

// "~/Library/Caches": $XDG_CACHE_HOME, default ~/.cache.
std::filesystem::path caches();

// Whether `folder` is a folder of this user's that no one else can write in (not a link to one).
bool isPrivateFolder(const std::filesystem::path& folder);

// The folder the environment variable `variable` names, when it is a private folder as above;
// nothing otherwise.
std::optional<std::filesystem::path> privateFolderNamedBy(const char* variable);

}  // namespace valtric::platform
