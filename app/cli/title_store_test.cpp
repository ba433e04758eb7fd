/*
 * Exercises TitleStore against real SQLite files that TaskStoreFixture writes into temporary
 * folders. Most tests build a store, open a reader on it, change the store through the fixture and
 * then look at the returned title or the kind of failure. The order matters: rows added before the
 * reader opens do not count, and a refusal at open has the kind "title_store" while one after it
 * has "title_unconfirmed". The fixture has to stay alive while the reader works, because its open
 * connection keeps the two log files in place.
 */
#include "cli/title_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/cli/run_environment.hpp"
#include "tests/support/cli/task_store_fixture.hpp"

namespace valtric::cli {
namespace {

namespace fs = std::filesystem;
using testing::TaskStoreFixture;

// A private folder whose path holds no symbolic link, as SQLite's no-follow
// open demands of the whole path.
class TemporaryFolder {
 public:
  const fs::path& path() const { return path_; }

 private:
  // Declared before path_, whose initialiser asks it for the folder; members are initialised in
  // the order of declaration.
  testing::TemporaryFolder folder_;
  fs::path path_ = fs::canonical(folder_.path());
};

const std::string prompt = "Task: What is 6 x 7? Put the answer in the task title.";

// Turns the outcome of an action into text, so that tables can compare success and failure alike.
// Only base::Failure is caught; another exception escapes and fails the test by itself.
std::string kindOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const base::Failure& failure) {
    return failure.kind();
  }
  return "(none)";
}

class TitleStoreTest : public ::testing::Test {
 protected:
  TemporaryFolder temp;
  // Only a path at this point: the folder comes into being when a test builds a TaskStoreFixture
  // on it, and it goes away with temp.
  fs::path tasks = temp.path() / "Tasks";
};

TEST_F(TitleStoreTest, ReturnsTheTitleOnceTheTypedTaskIsDone) {
  TaskStoreFixture store(tasks);
  TitleStore reader(tasks);
  // With no rows at open the mark is 0, so the first task added afterwards already counts as new.
  EXPECT_EQ(reader.firstID(), 0);
  EXPECT_EQ(reader.completedTitle(prompt), std::nullopt);

  auto id = store.addTask(TaskStoreFixture::record(prompt, "running", "sub-1"));
  EXPECT_EQ(reader.completedTitle(prompt), std::nullopt);
  auto record = TaskStoreFixture::record(prompt, "running", "sub-1");
  record["title"] = "Thinking";
  store.updateTask(id, record);
  EXPECT_EQ(reader.completedTitle(prompt), std::nullopt);  // a title before done is not the answer
  record["state"] = "done";
  record["title"] = "42";
  store.updateTask(id, record);
  EXPECT_EQ(reader.completedTitle(prompt), "42");
  // A second read of a finished task gives the same title; reading does not use up the match.
  EXPECT_EQ(reader.completedTitle(prompt), "42");
  EXPECT_NO_THROW(reader.verify());
}

// Each stored row misses a match by one property: its age, its source, letter case, a trailing
// space or the Unicode form of its text. The later rows are all done and titled, so an empty
// result can only mean that no row matched.
TEST_F(TitleStoreTest, OnlyNewTypedTasksWithTheExactRequestMatch) {
  TaskStoreFixture store(tasks);
  auto old = TaskStoreFixture::record(prompt, "done", "old");
  old["title"] = "stale";
  auto oldID = store.addTask(old);
  TitleStore reader(tasks);
  // The mark is the id of the row that was there at open. That row has the exact request and is
  // done, yet its title "stale" must not come back.
  EXPECT_EQ(reader.firstID(), oldID);

  // Builds a finished row titled "wrong", so a false match shows up as a value. The submission id
  // is made from the request and the source, which keeps it different from row to row.
  auto done = [](std::string request, std::string source) {
    auto r = TaskStoreFixture::record(request, "done", "s-" + request + source, source);
    r["title"] = "wrong";
    return r;
  };
  store.addTask(done(prompt, "voice"));
  store.addTask(done("task: what is 6 x 7? put the answer in the task title.", "typed"));
  store.addTask(done(prompt + " ", "typed"));
  store.addTask(done("Caf\u00E9", "typed"));  // precomposed; the prompt below is decomposed
  EXPECT_EQ(reader.completedTitle(prompt), std::nullopt);
  // Both spellings look alike and are canonically equivalent, but their bytes differ: the stored
  // one ends in U+00E9, this one in "e" and U+0301. Exact means equal bytes here.
  EXPECT_EQ(reader.completedTitle("Cafe\u0301"), std::nullopt);
}

// The reader must find one account folder, neither none nor several. The cases show which names
// count: 64 times "A" does, even as a plain file, while a name of 63 or 65 letters or one with a
// "g" in it is passed over.
TEST_F(TitleStoreTest, FindsExactlyOneAccountFolder) {
  const std::string other(64, 'A');
  struct Case {
    const char* name;
    bool store;  // a real store in the default account folder
    std::function<void(const fs::path& root)> arrange;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"no tasks folder", false, [](const fs::path&) {}, false},
      {"empty tasks folder", false, [](const fs::path& root) { fs::create_directories(root); }, false},
      {"two accounts", true, [&](const fs::path& root) { fs::create_directories(root / other); }, false},
      {"an account name that is a file", true, [&](const fs::path& root) { std::ofstream(root / other) << "x"; },
       false},
      {"names that are no account are ignored", true,
       [](const fs::path& root) {
         fs::create_directories(root / (std::string(63, 'a') + "g"));
         fs::create_directories(root / std::string(63, 'a'));
         fs::create_directories(root / std::string(65, 'a'));
         fs::create_directories(root / (std::string(62, 'a') + "\xC3\xA9"));  // 64 bytes, 63 characters
       },
       true},
  };
  for (const Case& c : cases) {
    TemporaryFolder folder;
    fs::path root = folder.path() / "Tasks";
    // Lives outside the if so that the store's connection, and with it the log files, is still
    // there when the reader opens below.
    std::optional<TaskStoreFixture> store;
    if (c.store) store.emplace(root);
    c.arrange(root);
    EXPECT_EQ(kindOf([&] { TitleStore reader(root); }), c.opens ? "(none)" : "title_store") << c.name;
  }
}

// Each case puts a link at another level of the path, from a parent folder down to one log file.
// The store behind the link is sound, so the link alone must cause the refusal.
TEST_F(TitleStoreTest, RefusesSymbolicLinksAnywhereOnThePath) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& real)> link;  // returns the root to open
  };
  const std::vector<Case> cases = {
      {"tasks folder",
       [&](const fs::path& real) {
         fs::create_directory_symlink(real, temp.path() / "linked");
         return temp.path() / "linked";
       }},
      {"a folder above the tasks folder",
       [&](const fs::path& real) {
         // The last part of this root is a real folder and only its parent is a link, so looking
         // at the root itself would not find it.
         fs::create_directory_symlink(real.parent_path(), temp.path() / "above");
         return temp.path() / "above" / real.filename();
       }},
      {"account folder",
       [&](const fs::path& real) {
         fs::path root = temp.path() / "root";
         fs::create_directories(root);
         fs::create_directory_symlink(real / TaskStoreFixture::defaultAccount, root / TaskStoreFixture::defaultAccount);
         return root;
       }},
      {"database file",
       [&](const fs::path& real) {
         fs::path account = temp.path() / "root" / TaskStoreFixture::defaultAccount;
         fs::create_directories(account);
         // The account folder is real here and the three files are links, so a check that stops at
         // folders would let this through.
         for (const char* name : {"primary.sqlite3", "primary.sqlite3-wal", "primary.sqlite3-shm"})
           fs::create_symlink(real / TaskStoreFixture::defaultAccount / name, account / name);
         return temp.path() / "root";
       }},
      {"log file",
       [&](const fs::path& real) {
         fs::path account = real / TaskStoreFixture::defaultAccount;
         // The file moves out and is linked back under its old name. Its content and inode stay
         // the same, and only the link differs from a good store.
         fs::rename(account / "primary.sqlite3-shm", temp.path() / "shm");
         fs::create_symlink(temp.path() / "shm", account / "primary.sqlite3-shm");
         return real;
       }},
  };
  for (const Case& c : cases) {
    // The cases share these names, and creating a link fails where one exists. For a link,
    // remove_all deletes the link and leaves its target alone.
    fs::remove_all(temp.path() / "linked");
    fs::remove_all(temp.path() / "above");
    fs::remove_all(temp.path() / "root");
    // Each case has its own real folder, named after the case, so the changes made for one do not
    // reach the next.
    fs::path real = temp.path() / c.name / "Tasks";
    TaskStoreFixture store(real);
    fs::path root = c.link(real);
    EXPECT_EQ(kindOf([&] { TitleStore reader(root); }), "title_store") << c.name;
  }
}

// Ownership is checked on the tasks folder, the account folder, the database and both log files.
// Each path is handed over alone and given back before the next, so every refusal belongs to one
// path.
TEST_F(TitleStoreTest, RefusesFilesOwnedByAnotherUser) {
  if (getuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const uid_t stranger = 4242;
  TaskStoreFixture store(tasks);
  for (const fs::path& path : {store.root(), store.accountFolder(), store.database(), store.wal(), store.shm()}) {
    // A group of -1 leaves the group as it is. lchown acts on the name itself and would not follow
    // a link.
    ASSERT_EQ(lchown(path.c_str(), stranger, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(kindOf([&] { TitleStore reader(tasks); }), "title_store") << path;
    ASSERT_EQ(lchown(path.c_str(), getuid(), static_cast<gid_t>(-1)), 0);
  }
  TitleStore reader(tasks);
  // Changing the owner keeps the device and inode, so the identity taken at open still fits;
  // verify() has to look at the owner again.
  ASSERT_EQ(lchown(store.database().c_str(), stranger, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(kindOf([&] { reader.verify(); }), "title_unconfirmed");
}

// A store without its log files is refused at open, and one that loses a log file later is refused
// at the next read.
TEST_F(TitleStoreTest, NeedsBothLogFiles) {
  {
    TaskStoreFixture store(tasks);
    store.closeWriter();  // the last connection removes both log files
    ASSERT_FALSE(fs::exists(store.wal()));
    EXPECT_EQ(kindOf([&] { TitleStore reader(tasks); }), "title_store");
  }
  // The block above has ended, so its fixture is gone before the folder is deleted and built anew.
  fs::remove_all(tasks);
  TaskStoreFixture store(tasks);
  TitleStore reader(tasks);
  // Deleting the name does not disturb connections that already have the file open, so the loss
  // shows only when the path is checked again.
  fs::remove(store.shm());
  EXPECT_EQ(kindOf([&] { reader.completedTitle(prompt); }), "title_unconfirmed");
}

// The accepted schema has user version 4, a real table named tasks, a record column and integer
// ids. Each case breaks one of these, or the file format itself, before the reader opens.
TEST_F(TitleStoreTest, SchemaChecksAtOpen) {
  struct Case {
    const char* name;
    std::function<void(TaskStoreFixture&)> alter;
  };
  const std::vector<Case> cases = {
      {"version 3", [](TaskStoreFixture& s) { s.setUserVersion(3); }},
      {"version 5", [](TaskStoreFixture& s) { s.setUserVersion(5); }},
      {"no tasks table", [](TaskStoreFixture& s) { s.execute("DROP TABLE tasks"); }},
      {"tasks is a view",
       [](TaskStoreFixture& s) {
         // The view offers the same columns and rows under the same name, so only the kind of
         // schema object gives it away.
         s.execute("ALTER TABLE tasks RENAME TO t");
         s.execute("CREATE VIEW tasks AS SELECT * FROM t");
       }},
      {"no record column", [](TaskStoreFixture& s) { s.execute("ALTER TABLE tasks RENAME COLUMN record TO r"); }},
      {"ids that are not integers",
       [](TaskStoreFixture& s) {
         // Columns without a declared type keep the value as given, so the id 'x' stays text.
         s.execute("CREATE TABLE t2 (id, record)");
         s.execute("INSERT INTO t2 VALUES ('x', '{}')");
         s.execute("DROP TABLE tasks");
         s.execute("ALTER TABLE t2 RENAME TO tasks");
       }},
      {"not a database",
       [](TaskStoreFixture& s) {
         // Closing the writer removes the log files. They are put back empty below, so that the
         // refusal comes from the database's content and not from absent logs.
         s.closeWriter();
         std::ofstream(s.database(), std::ios::trunc) << "not a database";
         std::ofstream(s.wal()) << "";
         std::ofstream(s.shm()) << "";
       }},
  };
  for (const Case& c : cases) {
    TemporaryFolder folder;
    fs::path root = folder.path() / "Tasks";
    TaskStoreFixture store(root);
    c.alter(store);
    EXPECT_EQ(kindOf([&] { TitleStore reader(root); }), "title_store") << c.name;
  }
}

// The same kinds of fault as at open, but arriving under a reader that opened well, now give
// "title_unconfirmed".
TEST_F(TitleStoreTest, ChangesAfterOpenAreRefused) {
  struct Case {
    const char* name;
    std::function<void(TaskStoreFixture&)> change;
  };
  const std::vector<Case> cases = {
      {"schema version", [](TaskStoreFixture& s) { s.setUserVersion(5); }},
      {"database replaced",
       [](TaskStoreFixture& s) {
         // Renaming a copy over the database keeps the path but brings a new inode, which is what
         // Identity records beside the device.
         fs::copy_file(s.database(), s.accountFolder() / "copy");
         fs::rename(s.accountFolder() / "copy", s.database());
       }},
      {"second account", [](TaskStoreFixture& s) { fs::create_directory(s.root() / std::string(64, 'b')); }},
      {"write-ahead log gone", [](TaskStoreFixture& s) { fs::remove(s.wal()); }},
  };
  for (const Case& c : cases) {
    TemporaryFolder folder;
    fs::path root = folder.path() / "Tasks";
    TaskStoreFixture store(root);
    TitleStore reader(root);
    c.change(store);
    EXPECT_EQ(kindOf([&] { reader.verify(); }), "title_unconfirmed") << c.name;
    // The reader has already failed once in verify(). The read must fail as well, so a refusal
    // does not clear the way for the next call.
    EXPECT_EQ(kindOf([&] { reader.completedTitle(prompt); }), "title_unconfirmed") << c.name;
  }
}

// Once a row has matched, later reads must find that row with the same submission id and no other
// match beside it. Otherwise the title could belong to a different request.
TEST_F(TitleStoreTest, TheMatchedRowMustStayTheOnlyMatch) {
  struct Case {
    const char* name;
    std::function<void(TaskStoreFixture&, std::int64_t id)> change;
  };
  const std::vector<Case> cases = {
      {"row removed", [](TaskStoreFixture& s, std::int64_t id) { s.removeTask(id); }},
      {"second row",
       [](TaskStoreFixture& s, std::int64_t) { s.addTask(TaskStoreFixture::record(prompt, "running", "sub-2")); }},
      {"submission changed",
       [](TaskStoreFixture& s, std::int64_t id) {
         s.updateTask(id, TaskStoreFixture::record(prompt, "done", "sub-other"));
       }},
      {"another row instead",
       [](TaskStoreFixture& s, std::int64_t id) {
         // The new row carries the same submission id "sub-1", so comparing submissions alone
         // would accept it; the row itself has to be the same.
         s.removeTask(id);
         s.addTask(TaskStoreFixture::record(prompt, "done", "sub-1"));
       }},
      {"submission emptied",
       [](TaskStoreFixture& s, std::int64_t id) { s.updateTask(id, TaskStoreFixture::record(prompt, "done", "")); }},
  };
  for (const Case& c : cases) {
    TemporaryFolder folder;
    fs::path root = folder.path() / "Tasks";
    TaskStoreFixture store(root);
    TitleStore reader(root);
    auto id = store.addTask(TaskStoreFixture::record(prompt, "running", "sub-1"));
    // The task is still running, so there is no title yet, but this read fixes which row is the
    // match. Without it the changed row would count as the first one seen.
    ASSERT_EQ(reader.completedTitle(prompt), std::nullopt) << c.name;
    c.change(store, id);
    EXPECT_EQ(kindOf([&] { reader.completedTitle(prompt); }), "title_unconfirmed") << c.name;
  }
}

// The lone rows match the request "P" and the source, so each must be judged rather than skipped.
// A bad submission id or state is a failure here, unlike a bad title, which merely gives no title.
TEST_F(TitleStoreTest, UnreadableRowsAreRefused) {
  const std::vector<std::pair<const char*, std::string>> records = {
      {"two new rows", ""},
      {"empty submission", R"({"request":"P","source":"typed","state":"done","submission_id":""})"},
      {"numeric submission", R"({"request":"P","source":"typed","state":"done","submission_id":7})"},
      {"no submission", R"({"request":"P","source":"typed","state":"done"})"},
      {"submission too long",
       R"({"request":"P","source":"typed","state":"done","submission_id":")" + std::string(4097, 's') + "\"}"},
      {"submission not UTF-8",
       "{\"request\":\"P\",\"source\":\"typed\",\"state\":\"done\",\"submission_id\":\"\xFF\"}"},
      {"no state", R"({"request":"P","source":"typed","submission_id":"s"})"},
      {"state not text", R"({"request":"P","source":"typed","state":1,"submission_id":"s"})"},
  };
  for (const auto& [name, record] : records) {
    TemporaryFolder folder;
    fs::path root = folder.path() / "Tasks";
    TaskStoreFixture store(root);
    TitleStore reader(root);
    // An empty record text marks the case with two matching rows. They differ in submission id,
    // and the reader must refuse rather than pick one.
    if (record.empty()) {
      store.addTask(TaskStoreFixture::record("P", "running", "a"));
      store.addTask(TaskStoreFixture::record("P", "running", "b"));
    } else {
      // Written as raw text, since these records include JSON that is not valid UTF-8.
      store.addRawTask(record);
    }
    EXPECT_EQ(kindOf([&] { reader.completedTitle("P"); }), "title_unconfirmed") << name;
  }
}

// A finished task whose title is absent, not text or not decodable yields no title and no failure.
// A title of 65536 bytes passes and one more byte fails, but only once the task is done: the same
// long title on a running task is ignored.
TEST_F(TitleStoreTest, Titles) {
  const std::string big(65536, 't');
  struct Case {
    const char* name;
    std::string recordTail;  // the title member, or nothing
    std::string state;
    std::optional<std::string> title;
    std::string kind = "(none)";
  };
  const std::vector<Case> cases = {
      {"no title", "", "done", std::nullopt},
      {"null title", R"(,"title":null)", "done", std::nullopt},
      {"numeric title", R"(,"title":42)", "done", std::nullopt},
      {"not UTF-8", ",\"title\":\"a\xC3(\"", "done", std::nullopt},
      {"lone surrogate", R"(,"title":"\ud800")", "done", std::nullopt},
      {"escaped text", R"(,"title":"a\/b \u00e9")", "done", "a/b \u00E9"},
      {"64 KiB", R"(,"title":")" + big + "\"", "done", big},
      {"past 64 KiB", R"(,"title":")" + big + "x\"", "done", std::nullopt, "reply_too_large"},
      {"past 64 KiB, not done", R"(,"title":")" + big + "x\"", "running", std::nullopt},
  };
  for (const Case& c : cases) {
    TemporaryFolder folder;
    fs::path root = folder.path() / "Tasks";
    TaskStoreFixture store(root);
    TitleStore reader(root);
    // The tail starts with its own comma, so an empty tail still gives valid JSON. For the null
    // title the end reads "state":"done","title":null}.
    store.addRawTask(R"({"request":"P","source":"typed","submission_id":"s","state":")" + c.state + "\"" +
                     c.recordTail + "}");
    // Stays empty when the call throws, which is why the "reply_too_large" case also expects no
    // title.
    std::optional<std::string> title;
    EXPECT_EQ(kindOf([&] { title = reader.completedTitle("P"); }), c.kind) << c.name;
    EXPECT_EQ(title, c.title) << c.name;
  }
}

TEST_F(TitleStoreTest, TooLargeTitleMessage) {
  TaskStoreFixture store(tasks);
  TitleStore reader(tasks);
  auto record = TaskStoreFixture::record(prompt, "done", "s");
  record["title"] = std::string(65537, 'x');
  store.addTask(record);
  // Caught by hand, because kindOf() would drop the message and the exit code that this test
  // compares.
  try {
    reader.completedTitle(prompt);
    FAIL() << "accepted";
  } catch (const base::Failure& failure) {
    EXPECT_EQ(failure.message(),
              "Valtric completed the task, but the title exceeded 64 KiB. Check the result before retrying.");
    EXPECT_EQ(failure.code(), 2);
  }
}

// The two failures tell the user different things. The one at open, code 69, points to another way
// to make a request; the one after it, code 2, asks for a look before retrying, since the task may
// already have run.
TEST_F(TitleStoreTest, FailureValues) {
  EXPECT_EQ(TitleStore::unavailable().message(),
            "Cannot verify a single local Valtric task store (schema 4). Use --panel for a new request.");
  EXPECT_EQ(TitleStore::unavailable().code(), 69);
  EXPECT_EQ(TitleStore::changed().message(), "Cannot verify the task record. Inspect Valtric before retrying.");
  EXPECT_EQ(TitleStore::changed().code(), 2);
}

TEST_F(TitleStoreTest, DefaultRootIsUnderApplicationSupport) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied into a string, because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
  TaskStoreFixture store(temp.path() / "vor.avovud.ude.zoze" / "Tasks");
  EXPECT_EQ(TitleStore::defaultRoot(), store.root());
  EXPECT_EQ(kindOf([] { TitleStore reader; }), "(none)");
  // The environment belongs to the whole process, so later tests would see the temporary folder. A
  // variable that was unset is unset again, which differs from being empty.
  if (restore)
    setenv("XDG_DATA_HOME", restore->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace valtric::cli
