// The stand-in agent's own task store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace tools::desktop {

// The stand-in agent's own task store, kept the way the agent keeps it: one
// account folder under the tasks folder holding "primary.sqlite3" in
// write-ahead-log mode with user_version 4 and a "tasks" table of JSON
// records. The connection stays open so the "-wal" and "-shm" files stay.
class TaskStoreWriter {
 public:
  static constexpr std::string_view account = "5a1c0de5a1c0de5a1c0de5a1c0de5a1c0de5a1c0de5a1c0de5a1c0de5a1c0de5";

  // Throws std::runtime_error when the store cannot be made.
  explicit TaskStoreWriter(const std::filesystem::path& tasksFolder);
  ~TaskStoreWriter();
  TaskStoreWriter(const TaskStoreWriter&) = delete;
  TaskStoreWriter& operator=(const TaskStoreWriter&) = delete;

  // Adds a task; returns its id.
  std::int64_t add(const nlohmann::json& record);
  void update(std::int64_t id, const nlohmann::json& record);

  const std::filesystem::path& database() const { return database_; }

 private:
  void execute(const char* sql);
  void run(const char* sql, const std::string& record, std::int64_t id);

  std::filesystem::path database_;
  sqlite3* db_ = nullptr;
};

}  // namespace tools::desktop
