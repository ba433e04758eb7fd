/*
 * Creates an empty SQLite task store and writes JSON records into it as blobs. The constructor
 * replaces any earlier store and leaves one connection open, which add() and update() share
 * through run() until the destructor closes it. Failures in SQLite are thrown as
 * std::runtime_error with its message.
 */
#include "desktop/server/task_store_writer.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <stdexcept>

namespace tools::desktop {
namespace {

// The record as the agent stores it: always UTF-8, malformed bytes of a scripted text as U+FFFD.
std::string storedText(const nlohmann::json& record) {
  // An indent of -1 writes the record on one line, and false keeps non-ASCII characters unescaped.
  // The default error handler would throw on malformed UTF-8.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

TaskStoreWriter::TaskStoreWriter(const std::filesystem::path& tasksFolder) {
  const auto folder = tasksFolder / std::string(account);
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  database_ = folder / "primary.sqlite3";
  std::error_code ignored;
  // The side files go with the database, since an old log does not belong to a new one.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database_.string() + suffix, ignored);
  if (sqlite3_open_v2(database_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails; it carries the message and still
    // has to be closed.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot create the task store: " + message);
  }
  try {
    execute("PRAGMA journal_mode=WAL");
    execute("CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, record BLOB NOT NULL)");
    execute("PRAGMA user_version=4");
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the connection is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

TaskStoreWriter::~TaskStoreWriter() { sqlite3_close(db_); }

std::int64_t TaskStoreWriter::add(const nlohmann::json& record) {
  run("INSERT INTO tasks (record) VALUES (?1)", storedText(record), 0);
  return sqlite3_last_insert_rowid(db_);
}

// An id that matches no row changes nothing and raises no error.
void TaskStoreWriter::update(std::int64_t id, const nlohmann::json& record) {
  run("UPDATE tasks SET record = ?1 WHERE id = ?2", storedText(record), id);
}

void TaskStoreWriter::execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw std::runtime_error("task store: " + message);
  }
}

void TaskStoreWriter::run(const char* sql, const std::string& record, std::int64_t id) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("task store: ") + sqlite3_errmsg(db_));
  sqlite3_bind_blob(statement, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
  // An id of 0 means the statement has no second parameter; ids given out by the table start at 1.
  if (id) sqlite3_bind_int64(statement, 2, id);
  const int result = sqlite3_step(statement);
  // Finalized before the result is checked, so that the statement is also freed when this throws.
  sqlite3_finalize(statement);
  if (result != SQLITE_DONE) throw std::runtime_error(std::string("task store: ") + sqlite3_errmsg(db_));
}

}  // namespace tools::desktop
