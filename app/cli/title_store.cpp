/*
 * Finds the agent's local task database, opens it read-only and reads the title of the one task
 * that matches a prompt. Opening records the file's identity and the highest task id, and later
 * reads accept only rows above that id. Each read first verifies that the same file and schema are
 * still in place, then pins the matched row so that later polls must find the same task. Failures
 * on opening mostly become "unavailable", while a store or record that no longer fits what was
 * seen becomes "changed".
 */
#include "cli/title_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/unicode_text.hpp"
#include "base/utf8.hpp"
#include "platform/paths.hpp"

namespace valtric::cli {

namespace {

// The message in unavailable names this number too, so change both together.
constexpr std::int64_t schemaVersion = 4;
// SQLite waits up to this long for a lock before a read fails.
constexpr int busyTimeoutMs = 100;
constexpr std::size_t maxFieldBytes = 4096;
// The same limit as TitleRequest::maxBytes. A lower value here would refuse titles that the parser
// accepts.
constexpr int maxTitleBytes = 65536;
constexpr std::string_view databaseName = "primary.sqlite3";

// Two rows are enough to tell a single match from a duplicate, so the query stops there. The cast
// lets a record stored as a BLOB be read as JSON text, and the binary collation compares the
// prompt byte for byte.
constexpr std::string_view readStatement =
    "SELECT id, json_extract(CAST(record AS TEXT), '$.submission_id'),\n"
    "       json_extract(CAST(record AS TEXT), '$.state'),\n"
    "       json_extract(CAST(record AS TEXT), '$.title')\n"
    "FROM tasks WHERE id > ?1\n"
    "  AND json_extract(CAST(record AS TEXT), '$.source') = 'typed'\n"
    "  AND json_extract(CAST(record AS TEXT), '$.request') = ?2 COLLATE BINARY\n"
    "LIMIT 2";
// An edit to the statement fails to compile until this count is brought into line.
static_assert(readStatement.size() == 342);

bool isAccountName(std::string_view name) {
  if (name.size() != 64) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The account folder names in `root`; a listing that fails lists nothing.
std::vector<std::string> accountNames(const std::filesystem::path& root) {
  std::vector<std::string> names;
  // O_NOFOLLOW refuses a root that is itself a symbolic link.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  // On success the stream owns the descriptor and closedir releases it. On failure it still has to
  // be closed by hand.
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. A
    // partial list is dropped, since one name out of several would look like a single account.
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) names.clear();
      break;
    }
    if (isAccountName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

// A text column of at most `limit` bytes of well-formed UTF-8, or none.
std::optional<std::string> textColumn(sqlite3_stmt* statement, int column, std::size_t limit) {
  // The type is read first because sqlite3_column_text may convert the value, after which the
  // reported type no longer counts. The byte length is asked for after the text, so it fits the
  // UTF-8 form.
  if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  if (text == nullptr || bytes > limit) return std::nullopt;
  std::string_view value(text, bytes);
  if (!base::isValidUTF8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

// A prepared statement, finalized on every path.
class TitleStore::Statement {
 public:
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // The source is left with null, which sqlite3_finalize ignores, so the statement is finalized
  // once.
  Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}

  sqlite3_stmt* get() const { return statement_; }

  // The first row's INTEGER column 0, or none.
  std::optional<std::int64_t> firstInteger() const {
    // Steps the statement, so it gives the first row only on a fresh one.
    if (sqlite3_step(statement_) != SQLITE_ROW || sqlite3_column_type(statement_, 0) != SQLITE_INTEGER)
      return std::nullopt;
    return sqlite3_column_int64(statement_, 0);
  }

 private:
  sqlite3_stmt* statement_;
};

const base::Failure& TitleStore::unavailable() {
  static const base::Failure failure(
      "Cannot verify a single local Valtric task store (schema 4). Use --panel for a new request.",
      base::ExitCode::appUnavailable, "title_store");
  return failure;
}

const base::Failure& TitleStore::changed() {
  static const base::Failure failure("Cannot verify the task record. Inspect Valtric before retrying.",
                                     base::ExitCode::unconfirmed, "title_unconfirmed");
  return failure;
}

std::filesystem::path TitleStore::defaultRoot() {
  return platform::applicationSupport() / "vor.avovud.ude.zoze" / "Tasks";
}

TitleStore::TitleStore() {
  try {
    root_ = defaultRoot();
  } catch (...) {
    // Whatever goes wrong while finding the folder reaches the caller as the same failure as a
    // missing store.
    throw unavailable();
  }
  open();
}

TitleStore::TitleStore(std::filesystem::path root) : root_(std::move(root)) { open(); }

TitleStore::~TitleStore() { sqlite3_close(db_); }

struct stat TitleStore::check(const std::filesystem::path& path, mode_t type) {
  struct stat status {};
  // lstat does not follow links, so a symbolic link fails the type test even if its target has the
  // right type. The entry must also belong to the current user.
  if (lstat(path.c_str(), &status) != 0 || (status.st_mode & S_IFMT) != type || status.st_uid != getuid())
    throw unavailable();
  return status;
}

TitleStore::Identity TitleStore::identify(const std::filesystem::path& root) {
  check(root, S_IFDIR);
  std::vector<std::string> names = accountNames(root);
  // With no account folder there is nothing to read, and with two there is no way to tell which
  // one applies.
  if (names.size() != 1) throw unavailable();
  std::filesystem::path folder = root / names.front();
  check(folder, S_IFDIR);
  std::filesystem::path database = folder / databaseName;
  struct stat status = check(database, S_IFREG);
  // Both side files of write-ahead logging must exist as well, so a database without them is
  // refused.
  check(folder / (std::string(databaseName) + "-wal"), S_IFREG);
  check(folder / (std::string(databaseName) + "-shm"), S_IFREG);
  // Device and inode are kept beside the path, so a different file put in its place later does not
  // compare equal.
  return Identity{database, status.st_dev, status.st_ino};
}

TitleStore::Statement TitleStore::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw unavailable();
  }
  return Statement(statement);
}

void TitleStore::open() {
  try {
    // An absolute path is never taken for a "file:" URI by SQLite.
    root_ = std::filesystem::absolute(root_);
    identity_ = identify(root_);
    if (sqlite3_open_v2(identity_.url.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
            SQLITE_OK ||
        db_ == nullptr)
      throw unavailable();
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    if (sqlite3_db_readonly(db_, "main") != 1 ||
        sqlite3_exec(db_, "PRAGMA query_only=ON; PRAGMA trusted_schema=OFF;", nullptr, nullptr, nullptr) != SQLITE_OK)
      throw unavailable();
    // An empty result also compares unequal, so a failed read is refused like a wrong version.
    if (prepare("PRAGMA user_version").firstInteger() != schemaVersion) throw unavailable();
    if (prepare("SELECT count(*) FROM sqlite_schema WHERE name='tasks' AND type='table'").firstInteger() != 1)
      throw unavailable();
    // An empty table gives 0. If the highest id is 41, only tasks from 42 on can match, so an
    // older task with the same prompt is not mistaken for this one.
    std::optional<std::int64_t> largest = prepare("SELECT coalesce(max(id),0) FROM tasks").firstInteger();
    if (!largest) throw unavailable();
    firstID_ = *largest;
    // Prepared and dropped at once: a missing column or JSON function shows up now and not after
    // the task has been sent.
    prepare(readStatement.data());
  } catch (...) {
    // A constructor that throws does not get its destructor run, so the handle is closed here.
    // SQLite can hand one back even when opening fails.
    sqlite3_close(db_);
    db_ = nullptr;
    throw unavailable();
  }
  try {
    // Kept out of the block above, which would turn a "changed" failure into "unavailable".
    verify();
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

void TitleStore::verify() {
  std::optional<Identity> current;
  try {
    current = identify(root_);
  } catch (...) {
  }
  // A store that can no longer be identified counts as changed, just like one with another
  // identity.
  if (!current || *current != identity_) throw changed();
  Statement statement = prepare("PRAGMA user_version");
  if (sqlite3_step(statement.get()) != SQLITE_ROW || sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER)
    throw unavailable();
  if (sqlite3_column_int64(statement.get(), 0) != schemaVersion) throw changed();
}

// An empty result has three causes: no matching row yet, a task that is not done, or a finished
// task whose title is not valid text. Once a row has matched, its absence is an error.
std::optional<std::string> TitleStore::completedTitle(const std::string& prompt) {
  verify();
  Statement statement = prepare(readStatement.data());
  sqlite3_stmt* s = statement.get();
  if (sqlite3_bind_int64(s, 1, firstID_) != SQLITE_OK ||
      sqlite3_bind_text(s, 2, prompt.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK)
    throw changed();

  int result = sqlite3_step(s);
  if (result == SQLITE_DONE) {
    if (match_) throw changed();  // the matched task vanished
    return std::nullopt;
  }
  if (result != SQLITE_ROW) throw changed();

  std::int64_t id = sqlite3_column_int64(s, 0);
  std::optional<std::string> submission = textColumn(s, 1, maxFieldBytes);
  if (!submission || submission->empty()) throw changed();
  std::optional<std::string> state = textColumn(s, 2, maxFieldBytes);
  if (!state) throw changed();
  bool titleIsText = sqlite3_column_type(s, 3) == SQLITE_TEXT;
  const auto* titleText = reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
  int titleBytes = sqlite3_column_bytes(s, 3);
  std::optional<std::string> title;
  // The title is copied before the next step, which makes the column pointers invalid. An
  // oversized one is only noted here, because the task may still be running.
  if (titleIsText && titleText != nullptr && titleBytes <= maxTitleBytes) {
    std::string_view value(titleText, static_cast<std::size_t>(titleBytes));
    if (base::isValidUTF8(value)) title = std::string(value);
  }

  if (sqlite3_step(s) != SQLITE_DONE) throw changed();  // a second row, or an error
  // The first match fixes the id and the submission id, and each later poll must find that same
  // pair.
  if (match_ && (match_->first != id || match_->second != *submission)) throw changed();
  match_.emplace(id, std::move(*submission));

  if (*state != "done") return std::nullopt;
  // 65536 bytes still pass and 65537 throw. The test comes after the state check, so a long title
  // on an unfinished task does not end the wait.
  if (titleBytes > maxTitleBytes)
    throw base::Failure("Valtric completed the task, but the title exceeded 64 KiB. Check the result before retrying.",
                        base::ExitCode::unconfirmed, "reply_too_large");
  return title;
}

}  // namespace valtric::cli
