/*
 * Installs the bundled microphone driver by building a shell script and running it with
 * administrator rights. install finds the bundle, refuses an occupied destination, and has
 * installCommand approve the signature and write the script with each file's digest fixed in it.
 * The script copies into a temporary folder, checks the copies and not the sources, and moves the
 * finished bundle into place as its last step. install then polls until the driver's device shows.
 * Refusals are thrown as AudioBridge::Issue with a message to show, failed system calls as
 * std::system_error.
 */
#include "voice/microphone_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "base/sha256_digest.hpp"
#include "platform/spawn_setup.hpp"

namespace valtric::voice {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDriverUID = "ValtricLiveMicrophone_UID";
constexpr const char* kAnchor = "anchor apple generic and ";
// With no pause before the first check, 80 checks mean 79 pauses of 0.125 s, 9.875 s at most
// besides the checks themselves.
constexpr int kDeviceChecks = 80;
constexpr double kDeviceCheckPause = 0.125;

struct CopiedFile {
  const char* path;  // below the bundle's Contents folder
  const char* mode;
};
// The files the script copies, in this order. It makes only the MacOS and _CodeSignature folders,
// so an entry in another folder needs that folder made too. A file that the manifest lists but
// this table lacks makes the script's last digest check fail.
constexpr CopiedFile kCopied[] = {{"Info.plist", "644"},
                                  {"_CodeSignature/CodeResources", "644"},
                                  {"_CodeSignature/CodeSignature", "644"},
                                  {"MacOS/ValtricMicrophone", "755"}};

// Exactly ten characters from A-Z and 0-9. The team is placed between quotes in the requirement
// text, so a quote in it could otherwise end the value early.
bool validTeam(const std::string& team) {
  return team.size() == 10 &&
         std::all_of(team.begin(), team.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// The shell's single-quoted form of any text.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // A quote closes the string, adds an escaped quote and opens it again: O'Neil becomes
  // 'O'\''Neil'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string contentsDigest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + file.string());
  return base::SHA256Digest::hash(bytes).hex();
}

// The two lines that copy one file into the staged bundle and check it.
std::string copyLines(const fs::path& bundle, const CopiedFile& file) {
  const fs::path source = bundle / "Contents" / file.path;
  struct stat s {};
  // lstat does not follow links, so a link in place of the file reaches the test below as a link
  // and is refused.
  if (lstat(source.c_str(), &s) != 0) throw std::system_error(errno, std::generic_category(), source.string());
  if (!S_ISREG(s.st_mode)) throw AudioBridge::Issue("Invalid microphone driver. Reinstall the Mac companion.");
  const std::string target = "\"$bundle/Contents/" + std::string(file.path) + "\"";
  // The digest is taken now, before the prompt, and compared in the script with the root-owned
  // copy. A source that changes in between makes the test fail and ends the script.
  return "/usr/bin/install -o root -g root -m " + std::string(file.mode) + " " + quoted(source.string()) + " " +
         target + "\n" + "test \"$(/usr/bin/sha256sum " + target + " | /usr/bin/cut -c 1-64)\" = '" +
         contentsDigest(source) + "'";
}

// The staged bundle checked against its seal once more, with the program's public key: the
// signature of CodeResources, then every digest it lists.
std::string verifyLines(const SealedSignatures& signatures) {
  // printf repeats its format for each argument, so the three PEM lines come out as three lines.
  // Plain quotes are enough because neither base64 nor the PEM markers contain a single quote.
  std::string key = "/usr/bin/printf '%s\\n'";
  for (const auto& line : signatures.publicKeyPEM()) key += " '" + line + "'";
  // -rawin passes the manifest itself, since Ed25519 signs the message and not a digest made
  // beforehand. The digest check runs in a subshell inside Contents because the manifest's paths
  // are relative to that folder.
  return key +
         " > \"$tmp/key.pem\"\n"
         "/usr/bin/openssl pkeyutl -verify -pubin -inkey \"$tmp/key.pem\" -rawin -in "
         "\"$bundle/Contents/_CodeSignature/CodeResources\" -sigfile "
         "\"$bundle/Contents/_CodeSignature/CodeSignature\"\n"
         "(cd \"$bundle/Contents\" && /usr/bin/sha256sum --check --strict --quiet _CodeSignature/CodeResources)";
}

struct Finished {
  int status;  // the exit status; -1 when ended by a signal
  std::string errors;
};

// Runs the program with standard input and output on the null device and
// reads its standard error to the end. A failure to start is thrown.
Finished run(const fs::path& program, const std::vector<std::string>& args) {
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  platform::SpawnSetup setup;
  setup.toNull(0);
  setup.toNull(1);
  setup.copy(pipe[1], 2);
  pid_t pid = 0;
  const int spawned = setup.spawn(pid, program.string(), args);
  // The parent's write end must be closed before reading; while it is open, read would not report
  // the end when the child exits.
  close(pipe[1]);
  if (spawned != 0) {
    close(pipe[0]);
    throw std::system_error(spawned, std::generic_category(), "cannot start " + program.string());
  }
  Finished finished{-1, {}};
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(pipe[0], chunk, sizeof chunk);
    if (n > 0) {
      finished.errors.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe[0]);
  int status = 0;
  // Waiting comes after the pipe has been read to its end. The other way round, a child that
  // writes more than the pipe holds would block and not exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
  return finished;
}

}  // namespace

AudioBridge::Issue MicrophoneInstaller::invalid() {
  return AudioBridge::Issue("The microphone signature doesn’t match Varora Orrin. Reinstall the Mac app.");
}

AdminPrompt AdminPrompt::pkexec(fs::path program) { return {std::move(program), {}, 126, ""}; }

AdminPrompt AdminPrompt::sudo(fs::path program) {
  // -A makes sudo ask through the askpass program and -p sets the prompt's text. Status 1 also
  // stands for other failures of sudo, so the text on standard error has to tell a dismissal
  // apart.
  return {std::move(program),
          {"-A", "-p", std::string(MicrophoneInstaller::prompt) + " Password: "},
          1,
          "no password was provided"};
}

AdminPrompt AdminPrompt::system() {
  const AdminPrompt polkit = pkexec();
  return ::access(polkit.program.c_str(), X_OK) == 0 ? polkit : sudo();
}

MicrophoneInstaller::Settings MicrophoneInstaller::systemSettings() {
  return {builtInPlugIns(),
          AdminPrompt::system(),
          "/",
          &programSignatures(),
          [] { return AudioBridge::availableUID(); },
          [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }};
}

fs::path MicrophoneInstaller::builtInPlugIns() {
  std::error_code error;
  // For a program at /opt/app/bin/tool the result is /opt/app/PlugIns.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return program.parent_path().parent_path() / "PlugIns";
}

std::optional<fs::path> MicrophoneInstaller::bundledDriver(const fs::path& plugIns) {
  const fs::path bundle = plugIns / name;
  std::error_code error;
  const auto status = fs::symlink_status(bundle, error);
  if (error || status.type() != fs::file_type::directory) return std::nullopt;
  return bundle;
}

std::string MicrophoneInstaller::requirement(const std::string& team, bool developerID) {
  if (!validTeam(team)) throw invalid();
  std::string text = std::string(kAnchor) + "identifier \"" + VALTRIC_DRIVER_BUNDLE_ID +
                     "\" and certificate leaf[subject.OU] = \"" + team + "\"";
  // Both texts begin with the anchor, so it is cut from the second one. This needs
  // developerIDRequirement to keep starting with kAnchor, and the whole text has to stay in the
  // form that SealedSignatures parses.
  if (developerID) text += " and " + std::string(developerIDRequirement).substr(std::string(kAnchor).size());
  return text;
}

std::string MicrophoneInstaller::approvedDriver(const fs::path& bundle, DriverSignatures& signatures) {
  const auto team = signatures.ownTeam();
  if (!team) throw invalid();
  // False is a valid answer here and selects the shorter requirement; only none, where the
  // question could not be answered, is refused.
  const auto developerID = signatures.ownSatisfies(developerIDRequirement);
  if (!developerID) throw invalid();
  const std::string text = requirement(*team, *developerID);
  // Comparing with true refuses both false and none.
  if (signatures.bundleSatisfies(bundle, text) != true) throw invalid();
  return text;
}

std::string MicrophoneInstaller::installCommand(const fs::path& bundle, SealedSignatures& signatures) {
  approvedDriver(bundle, signatures);
  // -e follows links and is false for a dangling one, so -L is tested too. The check runs before
  // anything is made and again just before the move, because mv would put the bundle inside a
  // folder that had appeared there.
  const std::string stillAbsent = "test ! -e \"$dest\" && test ! -L \"$dest\" || exit 2";
  // With set -e a failing command ends the script, and the EXIT trap then removes the temporary
  // folder, staged files and key included. That folder lies inside $base, so the final mv stays
  // within one directory tree and does not copy from a separate temporary area.
  std::string script =
      "set -eu\n"
      "umask 022\n"
      "base=/Library/Audio/Plug-Ins/HAL\n"
      "dest=\"$base/ValtricMicrophone.driver\"\n" +
      stillAbsent +
      "\n"
      "/bin/mkdir -p \"$base\"\n"
      "tmp=$(/usr/bin/mktemp -d \"$base/.valtric.XXXXXXXX\")\n"
      "trap '/bin/rm -r \"$tmp\"' EXIT\n"
      "bundle=\"$tmp/ValtricMicrophone.driver\"\n"
      "cd \"$tmp\"\n"
      "/bin/mkdir -p \"$bundle/Contents/MacOS\" \"$bundle/Contents/_CodeSignature\"\n";
  for (const auto& file : kCopied) script += copyLines(bundle, file) + "\n";
  script += verifyLines(signatures) + "\n" + stillAbsent + "\n/bin/mv \"$bundle\" \"$dest\"";
  return script;
}

void MicrophoneInstaller::install(const Settings& settings) {
  const auto bundle = bundledDriver(settings.plugIns);
  if (!bundle) throw AudioBridge::Issue("The microphone driver is missing. Reinstall the Mac companion.");
  std::error_code error;
  // relative_path drops the leading slash; joined as it stands, the absolute destination would
  // replace systemRoot. exists follows links, so a dangling link passes here and is stopped by the
  // script's -L test.
  if (fs::exists(settings.systemRoot / fs::path(destination).relative_path(), error))
    throw AudioBridge::Issue("Valtric Microphone is already installed. Restart the Mac and try again.");
  const std::string script = installCommand(*bundle, *settings.signatures);

  std::vector<std::string> arguments = settings.admin.arguments;
  arguments.insert(arguments.end(), {"/bin/sh", "-c", script});
  const Finished finished = run(settings.admin.program, arguments);
  if (finished.status != 0) {
    const auto& admin = settings.admin;
    // Both the status and the text must match before a failure counts as a cancellation.
    if (finished.status == admin.dismissedStatus && finished.errors.find(admin.dismissedText) != std::string::npos)
      throw AudioBridge::Issue("Installation cancelled.");
    throw AudioBridge::Issue("Couldn’t install the microphone. Confirm the administrator prompt and try again.");
  }
  for (int check = 0; check < kDeviceChecks; ++check) {
    if (check > 0) settings.pause(kDeviceCheckPause);
    // Another device's UID does not end the wait, and neither does none.
    if (settings.availableUID() == kDriverUID) return;
  }
  // Thrown although the files are in place: the script succeeded, but the device did not show in
  // time.
  throw AudioBridge::Issue("The driver is installed. Restart your Mac to finish loading Valtric Microphone.");
}

}  // namespace valtric::voice
