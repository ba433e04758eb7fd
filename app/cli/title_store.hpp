// Read-only reader of the agent app's task store, where the agent writes the task's title.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/failure.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace valtric::cli {

// Read-only reader of the agent app's own task store: finds the one task this
// run typed and hands back its title once the agent marks it done. It proves
// before every read that the store is the same file with the same schema.
class TitleStore {
 public:
  // The database file as found at open.
  struct Identity {
    std::filesystem::path url;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
  };

  // Opens the store under the default tasks folder, or under `root`.
  // Throws unavailable(), or what the final verify() throws.
  TitleStore();
  explicit TitleStore(std::filesystem::path root);
  ~TitleStore();
  TitleStore(const TitleStore&) = delete;
  TitleStore& operator=(const TitleStore&) = delete;

  // Throws changed() when the store is another file or another schema now.
  void verify();

  // The title of the task whose typed request is exactly `prompt`, once it is
  // done; none before. Only tasks created after the store was opened count.
  std::optional<std::string> completedTitle(const std::string& prompt);

  // "Library/Application Support/vor.avovud.ude.zoze/Tasks" of the user.
  static std::filesystem::path defaultRoot();

  static const base::Failure& unavailable();
  static const base::Failure& changed();

  const std::filesystem::path& root() const { return root_; }
  std::int64_t firstID() const { return firstID_; }

 private:
  class Statement;

  static Identity identify(const std::filesystem::path& root);
  static struct stat check(const std::filesystem::path& path, mode_t type);
  Statement prepare(const char* sql);
  void open();

  std::filesystem::path root_;
  Identity identity_;
  sqlite3* db_ = nullptr;
  std::int64_t firstID_ = 0;
  std::optional<std::pair<std::int64_t, std::string>> match_;
};

}  // namespace valtric::cli
