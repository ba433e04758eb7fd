// A temporary root in which the driver installer's administrator script runs
// as the super-user would run it: /bin/sh is the system's dash, mktemp,
// mkdir, install, cut, mv and rm are copies of the system's own (coreutils),
// shasum is coreutils' sha256sum behind shasum's arguments, and codesign and
// killall record what they are asked.
// An administrator prompt stands in for the AppleScript runner: it records
// the AppleScript it is given and runs the script in the root with chroot.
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
  Ran runScript(const std::string& script, const std::string& appleScript) const {
    ChildProcess child(prompt(), {"-e", appleScript, script});
    const auto status = child.wait(std::chrono::seconds(8));
    return {status.value_or(-1), child.err()};
  }

  void setCodesignStatus(int status) const { write(root_ / "codesign.status", std::to_string(status)); }
  void cancelPrompt() const { write(root_ / "cancel", ""); }

  std::vector<std::string> codesignArguments() const { return lines(root_ / "codesign.args"); }
  std::vector<std::string> killallArguments() const { return lines(root_ / "killall.args"); }
  std::optional<std::string> promptedAppleScript() const {
    if (!std::filesystem::exists(root_ / "prompted.applescript")) return std::nullopt;
    return read(root_ / "prompted.applescript");
  }
  // What the script left in the plug-in folder besides the driver.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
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
  static std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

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
                             "/usr/bin/cut", "/usr/bin/sha256sum"})
      copyProgram(tool, tool);
    write(root_ / "usr/bin/shasum",
          "#!/bin/sh\n[ \"$1\" = -a ] && [ \"$2\" = 256 ] || exit 64\nshift 2\nexec /usr/bin/sha256sum \"$@\"\n", true);
    write(root_ / "usr/bin/codesign",
          "#!/bin/sh\nprintf '%s\\n' \"$@\" > /codesign.args\n"
          "if [ -f /codesign.status ]; then exit \"$(/bin/cat /codesign.status)\"; fi\n",
          true);
    write(root_ / "usr/bin/killall", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> /killall.args\n", true);
    write(root_ / "etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    write(root_ / "etc/group", "root:x:0:\nwheel:x:0:\n");
    std::filesystem::create_directories(plugInFolder());
    std::filesystem::create_directories(root_ / "dev");

    // The root under its own path, as a relative link back to itself.
    const std::filesystem::path below = root_.relative_path();
    const auto parts = std::distance(below.begin(), below.end());
    std::string up = "..";
    for (long i = 2; i < parts; ++i) up += "/..";
    link(root_.string(), up);

    const std::string chroot =
        geteuid() == 0 ? "/usr/sbin/chroot" : "/usr/bin/unshare --map-root-user /usr/sbin/chroot";
    write(prompt(),
          "#!/bin/sh\n[ \"$#\" -eq 3 ] && [ \"$1\" = -e ] || exit 64\n"
          "printf '%s' \"$2\" > '" +
              root_.string() +
              "/prompted.applescript'\n"
              "if [ -e '" +
              root_.string() +
              "/cancel' ]; then echo 'execution error: User canceled. (-128)' >&2; exit 1; fi\n"
              "exec " +
              chroot + " '" + root_.string() + "' /bin/sh -c \"$3\"\n",
          true);
  }

  std::filesystem::path root_;
};

}  // namespace valtric::testing
