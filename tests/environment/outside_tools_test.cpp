// The outside tools the tests call by name are the ones tools/install-deps installs from
// Debian's packages, not whatever comes first on the caller's PATH.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace valtric::testing {
namespace {

// The first line a shell command prints; empty when it prints none.
std::string firstLine(const std::string& command) {
  std::string line;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    if (fgets(buffer, sizeof buffer, pipe)) line = buffer;
    pclose(pipe);
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Whether a Debian package owns `path`, under any of the names merged /usr gives it.
bool packaged(const std::filesystem::path& path) {
  std::vector<std::string> names{path.string(), std::filesystem::weakly_canonical(path).string()};
  for (std::string name : std::vector<std::string>(names)) {
    if (name.starts_with("/usr/"))
      names.push_back(name.substr(4));
    else
      names.push_back("/usr" + name);
  }
  for (const auto& name : names) {
    if (std::system(("dpkg-query -S '" + name + "' >/dev/null 2>&1").c_str()) == 0) return true;
  }
  return false;
}

TEST(OutsideTools, AreTheInstalledOnes) {
  for (const char* tool : {"python3", "openssl", "curl", "ffmpeg", "x265", "zbarimg", "nghttpd", "ip", "sqlite3", "zip",
                           "unzip", "avahi-browse", "avahi-publish", "secret-tool", "dbus-run-session",
                           "gnome-keyring-daemon", "protoc", "tinyproxy"}) {
    const std::string found = firstLine(std::string("command -v ") + tool);
    ASSERT_FALSE(found.empty()) << tool << " is not installed";
    EXPECT_TRUE(packaged(found)) << tool << " is " << found << ", which no Debian package installed";
  }
  EXPECT_EQ(std::system("python3 -c 'import cryptography'"), 0) << "python3-cryptography is missing";
}

}  // namespace
}  // namespace valtric::testing
