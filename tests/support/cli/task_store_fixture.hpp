// The agent app's task store as the agent keeps it: a SQLite database in
// write-ahead-log mode under "<tasks folder>/<account>/primary.sqlite3", with
// its writer connection kept open so the "-wal" and "-shm" files stay.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace valtric::testing {

class TaskStoreFixture {
 public:
  static constexpr std::string_view defaultAccount = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

  // Makes the tasks folder `root` (with its parents), the account folder and a
  // store of schema version 4 with an empty "tasks" table.
  explicit TaskStoreFixture(std::filesystem::path root, std::string_view account = defaultAccount)
      : root_(std::move(root)), account_(account) {
    std::filesystem::create_directories(accountFolder());
    if (sqlite3_open_v2(database().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot create the task store: " + message);
    }
    execute("PRAGMA journal_mode=WAL");
    execute("CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, record BLOB NOT NULL)");
    setUserVersion(4);
  }

  ~TaskStoreFixture() { closeWriter(); }
  TaskStoreFixture(const TaskStoreFixture&) = delete;
  TaskStoreFixture& operator=(const TaskStoreFixture&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path accountFolder() const { return root_ / account_; }
  std::filesystem::path database() const { return accountFolder() / "primary.sqlite3"; }
  std::filesystem::path wal() const { return accountFolder() / "primary.sqlite3-wal"; }
  std::filesystem::path shm() const { return accountFolder() / "primary.sqlite3-shm"; }
  sqlite3* writer() const { return db_; }

  // A task record as the agent writes it.
  static nlohmann::json record(std::string_view request, std::string_view state, std::string_view submission,
                               std::string_view source = "typed") {
    return {{"request", request}, {"state", state}, {"submission_id", submission}, {"source", source}};
  }

  // Adds a task whose record is `record` serialised; returns its id.
  std::int64_t addTask(const nlohmann::json& record) { return addRawTask(record.dump()); }

  // Adds a task with these exact record bytes (for records no JSON writer makes).
  std::int64_t addRawTask(std::string_view recordBytes) {
    run("INSERT INTO tasks (record) VALUES (?1)", recordBytes);
    return sqlite3_last_insert_rowid(db_);
  }

  void updateTask(std::int64_t id, const nlohmann::json& record) {
    run("UPDATE tasks SET record = ?1 WHERE id = " + std::to_string(id), record.dump());
  }

  void removeTask(std::int64_t id) { execute("DELETE FROM tasks WHERE id = " + std::to_string(id)); }

  void setUserVersion(int version) { execute("PRAGMA user_version=" + std::to_string(version)); }

  void execute(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw std::runtime_error("task store: " + message + " in " + sql);
    }
  }

  // Closes the writer as the agent does when it quits.
  void closeWriter() {
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  void run(const std::string& sql, std::string_view blob) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("task store: ") + sqlite3_errmsg(db_));
    sqlite3_bind_blob(statement, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) throw std::runtime_error(std::string("task store: ") + sqlite3_errmsg(db_));
  }

  std::filesystem::path root_;
  std::string account_;
  sqlite3* db_ = nullptr;
};

}  // namespace valtric::testing
