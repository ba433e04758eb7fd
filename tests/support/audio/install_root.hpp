// A temporary root in which the driver installer's administrator script runs
// as the super-user would run it: /bin/sh is the system's dash, and mktemp,
// mkdir, install, cut, sha256sum, printf, mv, rm and openssl are copies of
// the system's own.
// An administrator prompt stands in for pkexec: it records what it is asked
// to run and runs the script in the root with chroot.
// The root reaches itself under its own path, so a path of the host below
// the root names the same file inside.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/audio/microphone_host.hpp"
#include "tests/support/cli/child_process.hpp"

namespace valtric::testing {

class InstallRoot {
 public:
  struct Ran {
    int status;
    std::string errors;
  };

  InstallRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "valtric-root.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    build();
  }
  ~InstallRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  InstallRoot(const InstallRoot&) = delete;
  InstallRoot& operator=(const InstallRoot&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path prompt() const { return root_ / "prompt"; }
  std::filesystem::path plugInFolder() const { return root_ / "Library/Audio/Plug-Ins/HAL"; }
  std::filesystem::path installed() const { return plugInFolder() / "ValtricMicrophone.driver"; }

  // A copy of the built driver in an app bundle in a folder of that name;
  // the app's built-in plug-ins folder.
  std::filesystem::path placeApp(const std::string& folder) const {
    const auto plugIns = root_ / "Apps" / folder / "Valtric.app/Contents/PlugIns";
    std::filesystem::create_directories(plugIns);
    std::filesystem::copy(builtDriverBundle(), plugIns / "ValtricMicrophone.driver",
                          std::filesystem::copy_options::recursive);
    return plugIns;
  }

  // Runs the script through the administrator prompt.
  Ran runScript(const std::string& script) const {
    ChildProcess child(prompt(), {"/bin/sh", "-c", script});
    const auto status = child.wait(std::chrono::seconds(8));
    return {status.value_or(-1), child.err()};
  }

  void cancelPrompt() const { write(root_ / "cancel", ""); }

  // The words the prompt was asked to run, the script last; none before it was asked.
  std::optional<std::vector<std::string>> prompted() const {
    if (!std::filesystem::exists(root_ / "prompted.count")) return std::nullopt;
    std::vector<std::string> words;
    const int count = std::stoi(read(root_ / "prompted.count"));
    for (int i = 1; i <= count; ++i) words.push_back(read(root_ / ("prompted." + std::to_string(i))));
    return words;
  }
  // What the script left in the plug-in folder besides the driver.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(plugInFolder())) return names;
    for (const auto& e : std::filesystem::directory_iterator(plugInFolder()))
      if (e.path().filename() != "ValtricMicrophone.driver") names.push_back(e.path().filename().string());
    return names;
  }

  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const std::filesystem::path& file, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    if (executable) std::filesystem::permissions(file, std::filesystem::perms(0755));
  }

 private:
  // The shared objects a program loads, as `ldd` lists them.
  static std::vector<std::filesystem::path> libraries(const std::filesystem::path& program) {
    std::vector<std::filesystem::path> found;
    FILE* pipe = popen(("ldd " + program.string()).c_str(), "r");
    if (!pipe) throw std::runtime_error("ldd failed");
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
      std::istringstream words(line);
      for (std::string word; words >> word;)
        if (word.starts_with("/")) found.emplace_back(word);
    }
    pclose(pipe);
    return found;
  }

  void copyIn(const std::filesystem::path& file, const std::filesystem::path& inside) const {
    const auto target = root_ / inside.relative_path();
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
  }

  void link(const std::string& inside, const std::string& to) const {
    const auto at = root_ / std::filesystem::path(inside).relative_path();
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(to, at);
  }

  // A copy of a program of the system at the same place in the root, with
  // the shared objects it loads.
  void copyProgram(const std::filesystem::path& program, const std::filesystem::path& inside) const {
    copyIn(program, inside);
    for (const auto& library : libraries(program)) copyIn(library, library);
  }

  void build() const {
    copyProgram("/usr/bin/dash", "/bin/sh");
    for (const char* tool : {"/bin/mv", "/bin/rm", "/bin/mkdir", "/bin/cat", "/usr/bin/mktemp", "/usr/bin/install",
                             "/usr/bin/cut", "/usr/bin/sha256sum", "/usr/bin/printf", "/usr/bin/openssl"})
      copyProgram(tool, tool);
    write(root_ / "etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    write(root_ / "etc/group", "root:x:0:\n");
    std::filesystem::create_directories(root_ / "dev");

    // The root under its own path, as a relative link back to itself.
    const std::filesystem::path below = root_.relative_path();
    const auto parts = std::distance(below.begin(), below.end());
    std::string up = "..";
    for (long i = 2; i < parts; ++i) up += "/..";
    link(root_.string(), up);

    const std::string chroot =
        geteuid() == 0 ? "/usr/sbin/chroot" : "/usr/bin/unshare --map-root-user /usr/sbin/chroot";
    // The root's path is a temporary folder's: no quote or dollar sign in it.
    const std::string at = "\"" + root_.string() + "/";
    write(prompt(),
          "#!/bin/sh\nn=0\nfor word in \"$@\"; do\n  n=$((n + 1))\n  printf '%s' \"$word\" > " + at +
              "prompted.$n\"\ndone\nprintf '%s' \"$n\" > " + at +
              "prompted.count\"\n"
              "if [ -e " +
              at +
              "cancel\" ]; then\n  echo 'Error executing command as another user: Request dismissed' >&2\n  exit 126\n"
              "fi\n"
              "[ \"$#\" -eq 3 ] && [ \"$1\" = /bin/sh ] && [ \"$2\" = -c ] || exit 127\n"
              "exec " +
              chroot + " \"" + root_.string() + "\" /bin/sh -c \"$3\"\n",
          true);
  }

  std::filesystem::path root_;
};

}  // namespace valtric::testing
