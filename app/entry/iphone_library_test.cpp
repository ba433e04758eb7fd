// Loading the library of the "iphone" words: every way it cannot be had names the reason.
#include "entry/iphone_library.hpp"

#include <gtest/gtest.h>

namespace valtric::entry {
namespace {

std::string failureOf(const std::filesystem::path& path) {
  auto loaded = IphoneLibrary::load(path);
  const auto* text = std::get_if<std::string>(&loaded);
  return text ? *text : "loaded";
}

TEST(IphoneLibrary, IsLookedForBesideTheProgram) {
  EXPECT_EQ(IphoneLibrary::location(),
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "valtric-iphone.so");
}

TEST(IphoneLibrary, AFileThatCannotBeLoadedIsNamed) {
  EXPECT_EQ(failureOf("/nonexistent/valtric-iphone.so"),
            "The iPhone commands cannot be loaded: /nonexistent/valtric-iphone.so: cannot open shared object file: "
            "No such file or directory");
  // This test program is no shared object.
  const std::string notLibrary = failureOf("/proc/self/exe");
  EXPECT_TRUE(notLibrary.starts_with("The iPhone commands cannot be loaded: /proc/self/exe: ")) << notLibrary;
}

TEST(IphoneLibrary, ALibraryWithoutTheEntryIsNamed) {
  const std::string text = failureOf("libm.so.6");
  EXPECT_TRUE(text.starts_with("The iPhone commands cannot be loaded: ")) << text;
  EXPECT_NE(text.find("valtric_iphone_main"), std::string::npos) << text;
}

}  // namespace
}  // namespace valtric::entry
