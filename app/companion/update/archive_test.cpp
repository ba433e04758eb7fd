// The checks of a downloaded archive: its signature and length, its paths, its unpacking, and the
// file it is written to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/failure.hpp"
#include "companion/update/archive_file.hpp"
#include "companion/update/archive_signature.hpp"
#include "companion/update/archive_unpack.hpp"
#include "companion/update/update_texts.hpp"
#include "tests/support/update/update_fixture.hpp"

namespace valtric::companion::update {
namespace {

using Kind = ArchiveEntry::Kind;
namespace fs = std::filesystem;

// The message of the base::Failure `act` throws; empty when it throws none.
template <typename Act>
std::string refusal(Act act) {
  // Only base::Failure is caught; another exception leaves the helper and fails the test.
  try {
    act();
  } catch (const base::Failure& failure) {
    return failure.message();
  }
  return "";
}

// The size of 1 has no data behind it: checkedPaths looks only at name, kind and target.
ArchiveEntry file(std::string name) { return {std::move(name), Kind::file, 0644, 1, ""}; }
ArchiveEntry folder(std::string name) { return {std::move(name), Kind::folder, 0755, 0, ""}; }
ArchiveEntry link(std::string name, std::string target) {
  return {std::move(name), Kind::link, 0644, 0, std::move(target)};
}

// Results are cleaned but stay in entry order: "./A//bin/p" becomes "A/bin/p". A/bin/up may use
// ".." since it starts in A/bin and climbs only to A; the lib it then names needs no entry.
TEST(ArchivePaths, PathsInsideTheOneTopFolderAreKept) {
  EXPECT_EQ(checkedPaths({folder("A/"), file("A/Info.plist"), file("./A//bin/p"), link("A/current", "bin"),
                          link("A/bin/up", "../lib"), link("A/self", "."), link("A/bin/top", "..")}),
            (std::vector<std::string>{"A", "A/Info.plist", "A/bin/p", "A/current", "A/bin/up", "A/self", "A/bin/top"}));
}

// The sentence tells the kind of refusal: outsidePath for leaving the folder, badArchive for paths
// that clash, notTheApp for a wrong shape at the top.
TEST(ArchivePaths, RefusalsOfPathsAndLinks) {
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    std::string_view sentence;
  };
  // In the zero byte case, splitting the target gives ".." and then a name of three characters,
  // which looks inside A, while the link made would be "../.." and lead from A/b out of A. In the
  // circle, p leads to q and q to p again until the limit on followed links is passed.
  const std::vector<Case> cases = {
      {"absolute", {file("/etc/passwd")}, UpdateTexts::outsidePath},
      {"absolute below the top", {folder("A/"), file("A//../../etc/x")}, UpdateTexts::outsidePath},
      {"up and back", {file("A/../A/x")}, UpdateTexts::outsidePath},
      {"up first", {file("../A/x")}, UpdateTexts::outsidePath},
      {"link to an absolute path", {file("A/x"), link("A/etc", "/etc")}, UpdateTexts::outsidePath},
      {"link above the top", {file("A/x"), link("A/out", "../B")}, UpdateTexts::outsidePath},
      {"link far above", {file("A/x"), link("A/d/out", "../../..")}, UpdateTexts::outsidePath},
      // Each target looks inside on its own; followed through the first link, the second leaves.
      {"links in a chain", {file("A/x"), link("A/d/a", ".."), link("A/d/e", "a/..")}, UpdateTexts::outsidePath},
      {"links in a circle", {file("A/x"), link("A/p", "q"), link("A/q", "p/x")}, UpdateTexts::outsidePath},
      {"empty link", {file("A/x"), link("A/l", "")}, UpdateTexts::outsidePath},
      // The link would be made with what comes before the zero byte alone.
      {"a zero byte in a link", {file("A/x"), link("A/b/l", std::string("../..\0", 6))}, UpdateTexts::outsidePath},
      {"a file below a link", {link("A/l", "lib"), file("A/l/x")}, UpdateTexts::outsidePath},
      {"a link before what lies below it", {file("A/l/x"), link("A/l", "lib")}, UpdateTexts::outsidePath},
      {"one path twice", {file("A/x"), file("A/./x")}, UpdateTexts::badArchive},
      {"a file below a file", {file("A/x"), file("A/x/y")}, UpdateTexts::badArchive},
      {"two top folders", {file("A/x"), file("B/x")}, UpdateTexts::notTheApp},
      {"a file at the top", {file("A")}, UpdateTexts::notTheApp},
      {"a link at the top", {link("A", "B"), file("B/x")}, UpdateTexts::notTheApp},
      {"nothing", {}, UpdateTexts::notTheApp},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { checkedPaths(c.entries); }), c.sentence) << c.what;
}

// Gives each test an archive path and a folder to unpack into, side by side under one root, so
// that a path climbing out of into lands where the test can look.
class ArchiveFolder : public ::testing::Test {
 protected:
  // Must stay first: members are initialised in order, and the next two are built from root.
  fs::path root = testing::freshFolder("archive");
  fs::path archive = root / "update.zip";
  fs::path into = root / "unpacked";

  void SetUp() override { fs::create_directory(into); }
  // Packs the entries and unpacks them; returns the refusal's sentence, or an empty string when it
  // all went through. The room is 1 MiB unless given.
  std::string unpack(const nlohmann::json& entries, std::uint64_t room = 1 << 20) {
    testing::zipArchive(entries, archive);
    return refusal([&] { unpackArchive(archive, into, room); });
  }
  // Counts at any depth, so 0 means that not even a folder was made.
  std::size_t count(const fs::path& folder) {
    return std::size_t(std::distance(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator()));
  }
};

TEST_F(ArchiveFolder, UnpacksFilesFoldersModesAndLinks) {
  auto entries = testing::releaseEntries("1.2.0");
  // Only the execute bits of a mode are taken from an archive, so 04755 has to come out as 0755.
  entries.push_back({{"name", "Varora Orrin/set-user"}, {"data", "x"}, {"mode", 04755}});
  entries.push_back({{"name", "Varora Orrin/current"}, {"link", "lib"}});
  // Neither deep nor deep/er is added as an entry; unpacking makes them from the file's path.
  entries.push_back({{"name", "Varora Orrin/deep/er/file"}, {"data", "implicit folders"}});
  testing::zipArchive(entries, archive);
  const fs::path top = unpackArchive(archive, into, 1 << 20);
  EXPECT_EQ(top, into / "Varora Orrin");
  EXPECT_EQ(testing::readFile(top / "valtric-companion"), testing::script("1.2.0"));
  EXPECT_EQ(testing::readFile(top / "deep/er/file"), "implicit folders");
  EXPECT_EQ(fs::status(top / "valtric-companion").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(top / "lib/notes.txt").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(top / "set-user").permissions(), fs::perms(0755)) << "no set-user-id from an archive";
  EXPECT_EQ(fs::status(top / "lib").permissions(), fs::perms(0755));
  ASSERT_TRUE(fs::is_symlink(top / "current"));
  EXPECT_EQ(fs::read_symlink(top / "current"), "lib");
}

// "Varora Orrin/../../escaped" taken from into would land at root/escaped, which is where the last
// check looks. In the case through a link, the file below lib is refused before the link's target
// is even judged.
TEST_F(ArchiveFolder, NothingIsWrittenForAPathOutOfTheFolder) {
  const auto with = [](nlohmann::json extra) {
    auto entries = testing::releaseEntries("1.2.0");
    entries.push_back(std::move(extra));
    return entries;
  };
  for (const auto& [name, entries] : std::vector<std::pair<const char*, nlohmann::json>>{
           {"up", with({{"name", "Varora Orrin/../../escaped"}, {"data", "x"}})},
           {"absolute", with({{"name", (root / "escaped").string()}, {"data", "x"}})},
           {"link", with({{"name", "Varora Orrin/out"}, {"link", root.string()}})},
           {"through a link", nlohmann::json::array({{{"name", "Varora Orrin/lib"}, {"link", "../.."}},
                                                     {{"name", "Varora Orrin/lib/x"}, {"data", "x"}}})},
       }) {
    EXPECT_EQ(unpack(entries), UpdateTexts::outsidePath) << name;
    EXPECT_EQ(count(into), 0u) << name;
    EXPECT_FALSE(fs::exists(root / "escaped")) << name;
  }
}

// Two depths of damage: the first file cannot be opened as a ZIP at all, while the second opens
// and fails only when its payload is read.
TEST_F(ArchiveFolder, ArchivesThatCannotBeUnpacked) {
  testing::writeFile(archive, "PK\x03\x04 this is not a zip archive");
  EXPECT_EQ(refusal([&] { unpackArchive(archive, into, 1 << 20); }), UpdateTexts::badArchive);

  // A damaged byte of a stored file: its checksum no longer matches.
  auto entries = testing::releaseEntries("1.2.0");
  // Stored without compression, so the text can be found and changed in the archive's own bytes.
  entries.push_back({{"name", "Varora Orrin/payload"}, {"data", "stored as it is"}, {"stored", true}});
  testing::zipArchive(entries, archive);
  std::string bytes = testing::readFile(archive);
  const auto at = bytes.find("stored as it is");
  ASSERT_NE(at, std::string::npos);
  // The length stays the same, so the size check in copyEntry still holds and only the checksum
  // can tell.
  bytes[at] = 'S';
  testing::writeFile(archive, bytes);
  EXPECT_EQ(refusal([&] { unpackArchive(archive, into, 1 << 20); }), UpdateTexts::badArchive);
}

// The unpacked sizes the archive declares are summed before writing: 100000 for this file alone is
// over the 50000 given, so into stays empty.
TEST_F(ArchiveFolder, MoreThanTheRoomLeftIsRefusedBeforeWriting) {
  auto entries = testing::releaseEntries("1.2.0");
  entries.push_back({{"name", "Varora Orrin/large"}, {"data", std::string(100000, 'x')}});
  EXPECT_EQ(unpack(entries, 50000), UpdateTexts::diskFull);
  EXPECT_EQ(count(into), 0u);
}

// The two signers are made once for all tests of the suite and deleted by hand after the last;
// other supplies signatures that do not fit the key of publisher.
class ArchiveSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new fs::path(testing::freshFolder("signature"));
    publisher = new testing::Publisher(*folder);
    other = new testing::Publisher(testing::freshFolder("other-publisher"));
  }
  static void TearDownTestSuite() {
    delete publisher;
    delete other;
    delete folder;
  }
  static inline fs::path* folder = nullptr;
  static inline testing::Publisher* publisher = nullptr;
  static inline testing::Publisher* other = nullptr;
};

// Up to the changed file at the end, each refused call differs from the passing one in a single
// argument, so the sentence shows which check refused it. The length is 5000 + 3 = 5003.
TEST_F(ArchiveSignature, OnlyTheWholeArchiveSignedWithTheBuildsKeyPasses) {
  const fs::path archive = *folder / "update.zip";
  testing::writeFile(archive, std::string(5000, 'a') + "end");
  const std::string good = publisher->sign(archive), foreign = other->sign(archive);
  const std::uint64_t length = 5003;
  auto verify = [&](std::optional<std::string> signature, std::uint64_t claimed, const std::string& key) {
    return refusal([&] {
      verifyArchive(archive, claimed, signature ? std::optional<std::string_view>(*signature) : std::nullopt, key);
    });
  };
  EXPECT_EQ(verify(good, length, publisher->publicKey), "");
  EXPECT_EQ(verify(std::nullopt, length, publisher->publicKey), UpdateTexts::unsigned_);
  EXPECT_EQ(verify("", length, publisher->publicKey), UpdateTexts::unsigned_);
  EXPECT_EQ(verify(foreign, length, publisher->publicKey), UpdateTexts::badSignature);
  // 64 bytes make 88 characters of Base64; the first 84 still decode, but to 63 bytes.
  EXPECT_EQ(verify(good.substr(0, 84), length, publisher->publicKey), UpdateTexts::badSignature);
  EXPECT_EQ(verify("not Base64!", length, publisher->publicKey), UpdateTexts::badSignature);
  // The signature itself is good here: the length is compared first and refuses alone.
  EXPECT_EQ(verify(good, length + 1, publisher->publicKey), UpdateTexts::wrongLength);
  // Eight characters of Base64 hold at most six bytes, far from the 32 of a key.
  EXPECT_EQ(verify(good, length, "c2hvcnQ="), UpdateTexts::badKey);
  EXPECT_EQ(verify(good, length, ""), UpdateTexts::badKey);

  // One byte changed after signing.
  testing::writeFile(archive, std::string(5000, 'a') + "End");
  // "End" keeps the length at 5003, so this call gets as far as the signature check.
  EXPECT_EQ(verify(good, length, publisher->publicKey), UpdateTexts::badSignature);
}

// A folder opens read-only without error, so it is the file type from fstat that refuses it, and
// the constructor must then close the descriptor itself.
TEST_F(ArchiveSignature, AFolderInPlaceOfTheArchiveIsRefusedAndLeftClosed) {
  // Listing the folder opens a descriptor too, counted alike in both calls, so the two counts can
  // be compared. Needs Linux's /proc.
  const auto open = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  const fs::path archive = *folder / "a-folder.zip";
  fs::create_directory(archive);
  const auto before = open();
  // 86 letters and two pads decode to 64 bytes, enough to pass the size check and reach the file.
  EXPECT_EQ(refusal([&] { verifyArchive(archive, 0, std::string(86, 'A') + "==", publisher->publicKey); }),
            UpdateTexts::badArchive);
  EXPECT_EQ(open(), before) << "no descriptor left open";
}

// Linux's /dev/full fails each write with ENOSPC. size counts only appends that went through, so
// it stays 0.
TEST(ArchiveFileTest, AFullDiskIsToldApart) {
  ArchiveFile full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  EXPECT_EQ(full.append("bytes"), TransferFailure::diskFull);
  EXPECT_EQ(full.size(), 0u);
}

TEST(ArchiveFileTest, WritesANewFileOfItsOwnerOnly) {
  const auto folder = testing::freshFolder("archive-file");
  {
    ArchiveFile archive(folder / "a.zip");
    EXPECT_EQ(archive.append("abc"), std::nullopt);
    EXPECT_EQ(archive.append("de"), std::nullopt);
    EXPECT_EQ(archive.size(), 5u);
    // Closes the file before the block ends; the destructor then finds -1 and does nothing.
    EXPECT_EQ(archive.finish(), std::nullopt);
  }
  EXPECT_EQ(testing::readFile(folder / "a.zip"), "abcde");
  EXPECT_EQ(fs::status(folder / "a.zip").permissions(), fs::perms(0600));
  EXPECT_THROW(ArchiveFile(folder / "a.zip"), std::system_error) << "an older file is never reused";
  // The link's target does not exist, and an open that followed the link would create it, hence
  // the last check.
  fs::create_symlink(folder / "elsewhere", folder / "b.zip");
  EXPECT_THROW(ArchiveFile(folder / "b.zip"), std::system_error) << "nor a link";
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

TEST(PrivateFolder, EachDownloadGetsAFolderOfItsOwnInAPrivateRoot) {
  const auto base = testing::freshFolder("downloads");
  // cache is made as a plain parent; only Updates and the folders in it are held to 0700.
  const auto root = base / "cache" / "Updates";
  const auto first = privateFolder(root), second = privateFolder(root);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), root);
  for (const auto& f : {root, first, second}) EXPECT_EQ(fs::status(f).permissions(), fs::perms(0700)) << f;
  // 0755 & 077 is 055, not zero, so the next call sets the root back to 0700.
  fs::permissions(root, fs::perms(0755));
  privateFolder(root);
  EXPECT_EQ(fs::status(root).permissions(), fs::perms(0700)) << "a root opened up is closed again";
  testing::writeFile(first / "part.zip", "left by a run that ended");
  testing::writeFile(root / "other", "not an update's");
  removePrivateFolders(root);
  // Three folders were made under root, counting the call whose result was dropped. All go,
  // part.zip with them, and only other, which lacks the prefix, stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << "only the update folders go";
  EXPECT_TRUE(fs::exists(root / "other"));

  fs::create_directory(base / "real");
  fs::create_directory_symlink(base / "real", base / "linked");
  // mkdir finds the name taken, and lstat then sees a link instead of a folder, so nothing is made
  // in real.
  EXPECT_THROW(privateFolder(base / "linked"), std::system_error);
  EXPECT_TRUE(fs::is_empty(base / "real"));
}

}  // namespace
}  // namespace valtric::companion::update
