// The phone's media folder keeps every path the Mac names inside it: "..", absolute paths and
// symbolic links (to anywhere) never reach a file outside, whatever the operation.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tools/phone/apps/media_folder.hpp"

namespace tools::phone::apps {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Media : ::testing::Test {
  Media() {
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << "keep";
    fs::create_directories(media.root() / "PublicStaging");
    fs::create_directory_symlink(outside, media.root() / "PublicStaging" / "away");
    fs::create_symlink(outside / "secret", media.root() / "PublicStaging" / "secret");
  }
  ~Media() override { fs::remove_all(base); }

  // The status a hostile request gets; the world outside the folder must be as it was.
  std::uint64_t refusal(const std::function<void()>& request) {
    try {
      request();
    } catch (const MediaError& e) {
      EXPECT_EQ(contents(outside / "secret"), "keep");
      EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
      return e.status();
    }
    ADD_FAILURE() << "the request went through";
    return 0;
  }

  fs::path base = fs::temp_directory_path() / ("valtric-media-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path outside = base / "outside";
  MediaFolder media{base / "phone" / "Media"};
};

TEST_F(Media, PathsThatLeadOutAreRefused) {
  const std::vector<std::pair<std::string, std::function<void()>>> hostile = {
      {"make ../x", [&] { media.makeFolder("../x"); }},
      {"make a/../../x", [&] { media.makeFolder("PublicStaging/../../x"); }},
      {"make through a link", [&] { media.makeFolder("PublicStaging/away/x"); }},
      {"write through a link", [&] { media.open("PublicStaging/away/new", 3); }},
      {"truncate a linked file", [&] { media.open("PublicStaging/secret", 3); }},
      {"read a linked file", [&] { media.open("PublicStaging/secret", 1); }},
      {"read ../outside/secret", [&] { media.open("../../outside/secret", 1); }},
      {"remove ..", [&] { media.removeAll(".."); }},
      {"remove the folder", [&] { media.removeAll("/"); }},
      {"remove beyond a link", [&] { media.removeAll("PublicStaging/away/secret"); }},
      {"list through a link", [&] { media.list("PublicStaging/away"); }},
      {"a zero byte", [&] { media.makeFolder(std::string("PublicStaging/a\0b", 17)); }},
      {"not UTF-8", [&] { media.makeFolder("PublicStaging/\xff"); }},
  };
  for (const auto& [what, request] : hostile) EXPECT_NE(refusal(request), 0u) << what;
}

TEST_F(Media, AnAbsolutePathIsTheMediaFoldersOwn) {
  const std::string absolute = (outside / "secret").string();
  EXPECT_EQ(refusal([&] { media.open(absolute, 1); }), MediaFolder::kObjectNotFound);
  media.makeFolder("/Downloads");
  EXPECT_TRUE(fs::is_directory(media.root() / "Downloads"));
}

TEST_F(Media, RemovingAFolderRemovesItsLinksAndNotWhatTheyNamed) {
  media.removeAll("PublicStaging");
  EXPECT_FALSE(fs::exists(media.root() / "PublicStaging"));
  EXPECT_EQ(contents(outside / "secret"), "keep");
}

TEST_F(Media, FilesAndFoldersInsideWork) {
  media.makeFolder("PublicStaging/App.app");
  {
    UniqueFd fd = media.open("PublicStaging/App.app/Info.plist", 3);
    ASSERT_EQ(::write(fd.get(), "plist", 5), 5);
  }
  EXPECT_EQ(media.info("PublicStaging/App.app/Info.plist").size, 5u);
  EXPECT_EQ(media.info("PublicStaging/App.app").kind, "S_IFDIR");
  EXPECT_EQ(media.info("PublicStaging/secret").kind, "S_IFLNK");
  EXPECT_EQ(refusal([&] { media.makeFolder("PublicStaging/App.app"); }), MediaFolder::kObjectExists);
  EXPECT_EQ(refusal([&] { media.open("PublicStaging/App.app", 1); }), MediaFolder::kObjectIsDir);
  media.moveOut("PublicStaging/App.app", base / "App.app");
  EXPECT_EQ(contents(base / "App.app" / "Info.plist"), "plist");
}

}  // namespace
}  // namespace tools::phone::apps
