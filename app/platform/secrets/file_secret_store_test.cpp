/*
 * Tests the file-backed store on a real folder: its status codes, file modes, handling of damaged
 * files, and behaviour with concurrent or killed writers. Each test gets a new root under /tmp
 * that is removed afterwards. The store's folder lies two missing levels below it, so the first
 * write has to create both. Tests often read through a second store object or one made before the
 * change, which works because the file holds all the state.
 */
#include "platform/secrets/file_secret_store.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace valtric::platform::secrets {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

const SecretQuery kItem{"dev.valtric.valtric-mac-cli.iphone", "Valtric iPhone"};

class FileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the real name into it.
    char pattern[] = "/tmp/valtric-secrets-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    folder = root / "share" / "Valtric Phone";
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  static mode_t modeOf(const std::filesystem::path& path) {
    struct stat seen {};
    EXPECT_EQ(::lstat(path.c_str(), &seen), 0) << path;
    return seen.st_mode & 07777;
  }

  std::filesystem::path root, folder;
};

TEST_F(FileStore, KeepsItemsAsTheKeychainDoes) {
  FileSecretStore store(folder);
  std::vector<std::uint8_t> data;
  EXPECT_EQ(store.find(kItem, data), kSecretItemNotFound);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "looking made the folder";
  // update makes the folder and the lock file before it looks for the item, but stores nothing
  // when the item is missing.
  EXPECT_EQ(store.update(kItem, bytes("new")), kSecretItemNotFound);

  EXPECT_EQ(store.add(kItem, "Valtric iPhone", bytes("first")), kSecretSuccess);
  EXPECT_EQ(store.add(kItem, "Valtric iPhone", bytes("second")), kSecretDuplicateItem);
  ASSERT_EQ(store.find(kItem, data), kSecretSuccess);
  // The refused second add must leave the first bytes in place.
  EXPECT_EQ(data, bytes("first"));

  const SecretQuery other{kItem.service, "Another"};
  EXPECT_EQ(store.find(other, data), kSecretItemNotFound);
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end. The 0xff byte is not valid UTF-8 and tests that data survives the JSON form.
  EXPECT_EQ(store.add(other, "Another", bytes(std::string_view("\x00\xff binary", 9))), kSecretSuccess);
  EXPECT_EQ(store.update(kItem, bytes("replaced")), kSecretSuccess);

  // A new object has only the file to read from, so this shows the changes reached the disk.
  FileSecretStore again(folder);
  ASSERT_EQ(again.find(kItem, data), kSecretSuccess);
  EXPECT_EQ(data, bytes("replaced"));
  ASSERT_EQ(again.find(other, data), kSecretSuccess);
  EXPECT_EQ(data, bytes(std::string_view("\x00\xff binary", 9)));
}

TEST_F(FileStore, NothingItWritesIsOpenToOthers) {
  // With a umask of 0 nothing is filtered, so the modes seen below are those the store asks for
  // itself.
  const mode_t saved = ::umask(0);
  FileSecretStore store(folder);
  // A temporary file a killed writer left behind, open to everyone.
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  // Opening an existing file keeps its mode, so the final file would be 0666 if the store did not
  // set the mode again.
  std::ofstream(folder / "secrets.json.tmp") << "left over";
  ::chmod((folder / "secrets.json.tmp").c_str(), 0666);
  EXPECT_EQ(store.add(kItem, "Valtric iPhone", bytes("secret")), kSecretSuccess);
  ::umask(saved);
  EXPECT_EQ(modeOf(folder / FileSecretStore::fileName), 0600u);
  EXPECT_EQ(modeOf(folder / ".secrets.lock"), 0600u);
  // The rename turned the temporary file into the final one, so its old name is gone.
  EXPECT_FALSE(std::filesystem::exists(folder / "secrets.json.tmp"));

  // The test made the folders itself above; removing them lets the store create them, so that
  // their modes can be checked.
  std::filesystem::remove_all(root);
  ::umask(0);
  EXPECT_EQ(store.add(kItem, "Valtric iPhone", bytes("secret")), kSecretSuccess);
  ::umask(saved);
  for (const auto& made : {root / "share", folder}) EXPECT_EQ(modeOf(made), 0700u) << made;
}

TEST_F(FileStore, AnUnreadableFileHoldsNoItemAndIsReplaced) {
  // In turn: no JSON at all, an item whose service is not a string, items that are not an array, a
  // document that is not an object, and an empty file.
  for (const char* content : {"not json", "{\"items\":[{\"service\":1}]}", "{\"items\":{}}", "[]", ""}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / FileSecretStore::fileName, std::ios::trunc) << content;
    FileSecretStore store(folder);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(store.find(kItem, data), kSecretItemNotFound) << content;
    EXPECT_EQ(store.add(kItem, "Valtric iPhone", bytes("fresh")), kSecretSuccess) << content;
    ASSERT_EQ(store.find(kItem, data), kSecretSuccess) << content;
    EXPECT_EQ(data, bytes("fresh"));
  }
}

TEST_F(FileStore, ConcurrentAddsMakeOneItem) {
  constexpr int kWriters = 8;
  std::vector<std::int32_t> results(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      // Each thread opens the lock file for itself. flock works per opened file, so the threads
      // exclude each other as separate processes would.
      FileSecretStore own(folder);
      // Each thread writes only its own element, so the results need no lock.
      results[i] = own.add(kItem, "Valtric iPhone", bytes("writer " + std::to_string(i)));
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(std::count(results.begin(), results.end(), kSecretSuccess), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), kSecretDuplicateItem), kWriters - 1);
}

// A writer killed at any moment leaves one of the records it wrote, whole.
TEST_F(FileStore, AKilledWriterLeavesAWholeRecord) {
  // The records differ in length and letter, so a mixture or a shortened one would equal neither.
  const auto first = bytes(std::string(3000, 'a'));
  const auto second = bytes(std::string(5000, 'b'));
  FileSecretStore store(folder);
  ASSERT_EQ(store.add(kItem, "Valtric iPhone", first), kSecretSuccess);
  for (int round = 1; round <= 12; ++round) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child stays in its loop until it is killed or its write fails, and _exit keeps it from
    // running the rest of the tests.
    if (writer == 0) {
      ::close(progress[0]);
      FileSecretStore own(folder);
      for (int i = 0;; ++i) {
        // The store starts with `first`, so beginning with `second` makes each successful update
        // change the content.
        own.update(kItem, i % 2 ? first : second);
        if (::write(progress[1], "x", 1) != 1) ::_exit(1);
      }
    }
    ::close(progress[1]);
    char seen;
    // One byte arrives per finished update, so round 3 kills the writer after at least three, at
    // whatever point it has then reached.
    for (int i = 0; i < round; ++i) ASSERT_EQ(::read(progress[0], &seen, 1), 1);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(progress[0]);
    std::vector<std::uint8_t> data;
    // The system drops a dead process's lock, so this lookup is not held up by the killed writer.
    ASSERT_EQ(store.find(kItem, data), kSecretSuccess) << "round " << round;
    EXPECT_TRUE(data == first || data == second) << "round " << round << ": " << data.size() << " bytes";
  }
}

}  // namespace
}  // namespace valtric::platform::secrets
