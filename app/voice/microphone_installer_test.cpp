#include "voice/microphone_installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tests/support/audio/install_root.hpp"

namespace valtric::voice {
namespace {

namespace fs = std::filesystem;
using testing::InstallRoot;

constexpr const char* kTeam = "2DE432RUZ2";
const std::string kRequirement = std::string("anchor apple generic and identifier \"") + VALTRIC_DRIVER_BUNDLE_ID +
                                 "\" and certificate leaf[subject.OU] = \"2DE432RUZ2\"";
const std::string kDeveloperIDTail =
    " and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] "
    "exists";
constexpr const char* kInvalid = "The microphone signature doesn’t match Varora Orrin. Reinstall the Mac app.";
constexpr const char* kCouldNotInstall =
    "Couldn’t install the microphone. Confirm the administrator prompt and try again.";

// Signatures as a signing service would answer them: a bundle satisfies the
// requirement it was signed for as long as its sealed files are unchanged.
class SealedSignatures final : public DriverSignatures {
 public:
  std::optional<std::string> team = kTeam;
  bool developerID = false;
  bool compiles = true;
  std::vector<std::string> asked;

  void sign(const fs::path& bundle, const std::string& requirement) { seals_[bundle] = {requirement, seal(bundle)}; }

  std::optional<std::string> ownTeam() override { return team; }
  std::optional<bool> ownSatisfies(const std::string& requirement) override {
    if (!compiles) return std::nullopt;
    return requirement == MicrophoneInstaller::developerIDRequirement && developerID;
  }
  std::optional<bool> bundleSatisfies(const fs::path& bundle, const std::string& requirement) override {
    asked.push_back(requirement);
    if (!compiles) return std::nullopt;
    auto it = seals_.find(bundle);
    return it != seals_.end() && it->second.first == requirement && it->second.second == seal(bundle);
  }

 private:
  static std::string seal(const fs::path& bundle) {
    std::string all;
    for (const char* file : {"Info.plist", "_CodeSignature/CodeResources", "MacOS/ValtricMicrophone"})
      all += InstallRoot::read(bundle / "Contents" / file);
    return all;
  }
  std::map<fs::path, std::pair<std::string, std::string>> seals_;
};

// The lower-case hexadecimal SHA-256 of a file, as coreutils' sha256sum gives it.
std::string sha256sum(const fs::path& file) {
  testing::ChildProcess child("/usr/bin/sha256sum", {file.string()});
  EXPECT_EQ(child.wait(), 0);
  return child.out().substr(0, 64);
}

std::string quotedForShell(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? "'\\''" : std::string(1, c);
  return out + "'";
}

template <class F>
std::string issueOf(F&& f) {
  try {
    f();
  } catch (const AudioBridge::Issue& issue) {
    return issue.description();
  }
  return "no issue";
}

TEST(MicrophoneInstaller, RequirementNamesTheDriverAndTheTeam) {
  EXPECT_EQ(MicrophoneInstaller::requirement(kTeam, false), kRequirement);
  EXPECT_EQ(MicrophoneInstaller::requirement(kTeam, true), kRequirement + kDeveloperIDTail);
  for (const char* team : {"2DE432RUZ", "2DE432RUZ22", "2de432ruz2", "2DE432RUZ\n", "2DE43 RUZ2", "ÄDE432RUZ",
                           "2DE432RUZ2\" or anchor apple", ""})
    EXPECT_EQ(issueOf([&] { MicrophoneInstaller::requirement(team, false); }), kInvalid) << team;
}

class Installer : public ::testing::Test {
 protected:
  InstallRoot root;
  SealedSignatures signatures;
  int pauses = 0;

  fs::path app(const std::string& folder = "Valtric") {
    const fs::path plugIns = root.placeApp(folder);
    signatures.sign(plugIns / MicrophoneInstaller::name, kRequirement);
    return plugIns;
  }
  MicrophoneInstaller::Settings settings(const fs::path& plugIns, std::function<std::optional<std::string>()> uid) {
    return {plugIns, root.prompt(), root.path(), &signatures, std::move(uid), [this](double seconds) {
              ++pauses;
              EXPECT_EQ(seconds, 0.125);
            }};
  }
  InstallRoot::Ran run(const fs::path& plugIns) {
    return root.runScript(MicrophoneInstaller::installCommand(plugIns / MicrophoneInstaller::name, signatures),
                          MicrophoneInstaller::adminScript());
  }
  void expectInstalledFrom(const fs::path& plugIns) {
    const fs::path source = plugIns / MicrophoneInstaller::name / "Contents";
    for (auto [file, mode] :
         {std::pair{"Info.plist", 0644}, {"_CodeSignature/CodeResources", 0644}, {"MacOS/ValtricMicrophone", 0755}}) {
      const fs::path copy = root.installed() / "Contents" / file;
      EXPECT_EQ(InstallRoot::read(copy), InstallRoot::read(source / file)) << file;
      struct stat s {};
      ASSERT_EQ(stat(copy.c_str(), &s), 0) << file;
      EXPECT_EQ(s.st_mode & 07777, mode) << file;
      EXPECT_TRUE(S_ISREG(s.st_mode));
    }
    EXPECT_TRUE(root.leftovers().empty());
  }
};

TEST_F(Installer, ApprovalNeedsTheProgramsTeamAndTheBundlesSignature) {
  const fs::path bundle = app() / MicrophoneInstaller::name;
  EXPECT_EQ(MicrophoneInstaller::approvedDriver(bundle, signatures), kRequirement);

  signatures.developerID = true;  // a Developer ID program wants a Developer ID driver
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::approvedDriver(bundle, signatures); }), kInvalid);
  EXPECT_EQ(signatures.asked.back(), kRequirement + kDeveloperIDTail);
  signatures.sign(bundle, kRequirement + kDeveloperIDTail);
  EXPECT_EQ(MicrophoneInstaller::approvedDriver(bundle, signatures), kRequirement + kDeveloperIDTail);

  signatures.team = std::nullopt;
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::approvedDriver(bundle, signatures); }), kInvalid);
  signatures.team = "2DE432RUZ";
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::approvedDriver(bundle, signatures); }), kInvalid);
  signatures.team = kTeam;
  signatures.compiles = false;
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::approvedDriver(bundle, signatures); }), kInvalid);
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::approvedDriver(bundle, programSignatures()); }), kInvalid);
}

TEST_F(Installer, TheScriptIsTheFixedLinesWithQuotedPathsAndDigests) {
  const fs::path plugIns = app("O'Neil");
  const fs::path contents = plugIns / MicrophoneInstaller::name / "Contents";
  std::string expected =
      "set -eu\n"
      "umask 022\n"
      "base=/Library/Audio/Plug-Ins/HAL\n"
      "dest=\"$base/ValtricMicrophone.driver\"\n"
      "test ! -e \"$dest\" && test ! -L \"$dest\" || exit 2\n"
      "tmp=$(/usr/bin/mktemp -d \"$base/.valtric.XXXXXXXX\")\n"
      "trap '/bin/rm -r \"$tmp\"' EXIT\n"
      "bundle=\"$tmp/ValtricMicrophone.driver\"\n"
      "cd \"$tmp\"\n"
      "/bin/mkdir -p \"$bundle/Contents/MacOS\" \"$bundle/Contents/_CodeSignature\"\n";
  for (auto [file, mode] :
       {std::pair{"Info.plist", "644"}, {"_CodeSignature/CodeResources", "644"}, {"MacOS/ValtricMicrophone", "755"}}) {
    const std::string target = "\"$bundle/Contents/" + std::string(file) + "\"";
    expected += "/usr/bin/install -o root -g wheel -m " + std::string(mode) + " " +
                quotedForShell((contents / file).string()) + " " + target + "\n";
    expected += "test \"$(/usr/bin/shasum -a 256 " + target + " | /usr/bin/cut -c 1-64)\" = '" +
                sha256sum(contents / file) + "'\n";
  }
  expected += "/usr/bin/codesign --verify --strict --all-architectures -R=" + quotedForShell(kRequirement) +
              " \"$bundle\"\n"
              "test ! -e \"$dest\" && test ! -L \"$dest\" || exit 2\n"
              "/bin/mv \"$bundle\" \"$dest\"\n"
              "/usr/bin/killall coreaudiod || true";
  EXPECT_EQ(MicrophoneInstaller::installCommand(plugIns / MicrophoneInstaller::name, signatures), expected);
  EXPECT_NE(expected.find("O'\\''Neil"), std::string::npos);
}

TEST_F(Installer, EachCopiedFileMustBeARegularFile) {
  const fs::path plugIns = app();
  const fs::path contents = plugIns / MicrophoneInstaller::name / "Contents";
  fs::rename(contents / "Info.plist", contents / "Info.real");
  fs::create_symlink(contents / "Info.real", contents / "Info.plist");
  signatures.sign(plugIns / MicrophoneInstaller::name, kRequirement);
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::installCommand(plugIns / MicrophoneInstaller::name, signatures); }),
            "Invalid microphone driver. Reinstall the Mac companion.");

  fs::remove(contents / "Info.plist");
  fs::rename(contents / "Info.real", contents / "Info.plist");
  fs::remove(contents / "_CodeSignature/CodeResources");
  signatures.sign(plugIns / MicrophoneInstaller::name, kRequirement);
  EXPECT_THROW(MicrophoneInstaller::installCommand(plugIns / MicrophoneInstaller::name, signatures), std::system_error);
}

// Folder names the shell would split, expand or end a quote at.
class InstallerPaths : public Installer, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallerPaths, TheScriptInstallsFromAnyFolderAndOnlyOnce) {
  const fs::path plugIns = app(GetParam());
  const std::string script = MicrophoneInstaller::installCommand(plugIns / MicrophoneInstaller::name, signatures);
  const auto first = root.runScript(script, MicrophoneInstaller::adminScript());
  ASSERT_EQ(first.status, 0) << first.errors;
  expectInstalledFrom(plugIns);
  EXPECT_EQ(root.killallArguments(), (std::vector<std::string>{"coreaudiod"}));
  const auto codesign = root.codesignArguments();
  ASSERT_EQ(codesign.size(), 5u);
  EXPECT_EQ(codesign[0], "--verify");
  EXPECT_EQ(codesign[1], "--strict");
  EXPECT_EQ(codesign[2], "--all-architectures");
  EXPECT_EQ(codesign[3], "-R=" + kRequirement);
  EXPECT_TRUE(codesign[4].starts_with("/Library/Audio/Plug-Ins/HAL/.valtric.")) << codesign[4];
  EXPECT_TRUE(codesign[4].ends_with("/ValtricMicrophone.driver")) << codesign[4];

  // Once installed, the same script stops before copying anything.
  const auto before = InstallRoot::read(root.installed() / "Contents/Info.plist");
  InstallRoot::write(plugIns / MicrophoneInstaller::name / "Contents/Info.plist", "changed");
  EXPECT_EQ(root.runScript(script, MicrophoneInstaller::adminScript()).status, 2);
  EXPECT_EQ(InstallRoot::read(root.installed() / "Contents/Info.plist"), before);
  EXPECT_TRUE(root.leftovers().empty());
  EXPECT_EQ(root.killallArguments().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Names, InstallerPaths,
                         ::testing::Values("Valtric", "My Apps", "O'Neil", "''", "say \"hi\" 'twice'",
                                           "$HOME `id` $(id) ${x:-y}", "back\\slash\\'", "semi;colon & pipe|",
                                           "tab\tand\nnewline", "-n", "* ?[a]", "~user", "a\\'\\\\'b"));

TEST_F(Installer, TheScriptRefusesAFileThatDiffersFromItsDigest) {
  const fs::path plugIns = app();
  const std::string script = MicrophoneInstaller::installCommand(plugIns / MicrophoneInstaller::name, signatures);
  std::ofstream(plugIns / MicrophoneInstaller::name / "Contents/MacOS/ValtricMicrophone", std::ios::app) << "x";
  EXPECT_NE(root.runScript(script, MicrophoneInstaller::adminScript()).status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.installed())));
  EXPECT_TRUE(root.leftovers().empty());
  EXPECT_TRUE(root.codesignArguments().empty());
  EXPECT_TRUE(root.killallArguments().empty());
}

TEST_F(Installer, TheScriptRefusesABundleThatFailsTheSignatureCheck) {
  const fs::path plugIns = app();
  root.setCodesignStatus(3);
  EXPECT_EQ(run(plugIns).status, 3);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.installed())));
  EXPECT_TRUE(root.leftovers().empty());
  EXPECT_TRUE(root.killallArguments().empty());
}

TEST_F(Installer, InstallWaitsForTheDeviceOfTheInstalledDriver) {
  const fs::path plugIns = app("My Apps");
  // The audio server that the script restarts: it hosts what it finds in
  // the root's plug-in folder.
  platform::audio::AudioServer server({.bundles = {}, .plugInFolder = root.plugInFolder(), .virtualTime = true});
  EXPECT_EQ(AudioBridge::availableUID(server), std::nullopt);
  MicrophoneInstaller::install(settings(plugIns, [&] { return AudioBridge::availableUID(server); }));
  EXPECT_EQ(pauses, 0);
  expectInstalledFrom(plugIns);
  EXPECT_EQ(root.promptedAppleScript(),
            "on run argv\n    do shell script (item 1 of argv) with administrator privileges with prompt \"Install "
            "Valtric Microphone and restart Mac audio. Calls may disconnect.\"\nend run");
  EXPECT_EQ(server.readText(server.device(testing::kMicrophoneUID), {platform::audio::kDeviceName}),
            "Valtric Microphone");

  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::install(settings(plugIns, [] { return std::nullopt; })); }),
            "Valtric Microphone is already installed. Restart the Mac and try again.");
}

struct Outcome {
  const char* name;
  std::function<void(InstallRoot&, const fs::path&)> arrange;
  int appearsAfter;   // failed checks before the device shows; -1: only the previous driver's shows
  std::string issue;  // empty: installed
  int pauses;
  bool prompted;
};

void PrintTo(const Outcome& outcome, std::ostream* os) { *os << outcome.name; }

class InstallerOutcome : public Installer, public ::testing::WithParamInterface<Outcome> {};

TEST_P(InstallerOutcome, EndsAsExpected) {
  const Outcome& c = GetParam();
  const fs::path plugIns = app();
  c.arrange(root, plugIns);
  int checks = 0;
  auto uid = [&]() -> std::optional<std::string> {
    if (c.appearsAfter < 0) return "CorvaleMicrophone_UID";
    if (checks++ < c.appearsAfter) return std::nullopt;
    return testing::kMicrophoneUID;
  };
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::install(settings(plugIns, uid)); }),
            c.issue.empty() ? "no issue" : c.issue);
  EXPECT_EQ(pauses, c.pauses);
  EXPECT_EQ(root.promptedAppleScript().has_value(), c.prompted);
}

const Outcome kOutcomes[] = {
    {"ServerBackAfter5s", [](InstallRoot&, const fs::path&) {}, 40, "", 40, true},
    {"OnlyThePreviousDriversDevice", [](InstallRoot&, const fs::path&) {}, -1,
     "The driver is installed. Restart your Mac to finish loading Valtric Microphone.", 79, true},
    {"PromptDismissed", [](InstallRoot& r, const fs::path&) { r.cancelPrompt(); }, 0, "Installation cancelled.", 0,
     true},
    {"SignatureFailsInTheScript", [](InstallRoot& r, const fs::path&) { r.setCodesignStatus(1); }, 0, kCouldNotInstall,
     0, true},
    {"DanglingLinkAtTheDestination",
     [](InstallRoot& r, const fs::path&) { fs::create_symlink("/nowhere/at/all", r.installed()); }, 0, kCouldNotInstall,
     0, true},
    {"ItemAtTheDestination", [](InstallRoot& r, const fs::path&) { fs::create_directories(r.installed()); }, 0,
     "Valtric Microphone is already installed. Restart the Mac and try again.", 0, false},
    {"NoBundledDriver", [](InstallRoot&, const fs::path& p) { fs::remove_all(p / MicrophoneInstaller::name); }, 0,
     "The microphone driver is missing. Reinstall the Mac companion.", 0, false},
    {"BundledDriverIsAFile",
     [](InstallRoot&, const fs::path& p) {
       fs::remove_all(p / MicrophoneInstaller::name);
       InstallRoot::write(p / MicrophoneInstaller::name, "not a bundle");
     },
     0, "The microphone driver is missing. Reinstall the Mac companion.", 0, false},
    {"BundledDriverIsALink",
     [](InstallRoot&, const fs::path& p) {
       fs::rename(p / MicrophoneInstaller::name, p / "elsewhere.driver");
       fs::create_symlink(p / "elsewhere.driver", p / MicrophoneInstaller::name);
     },
     0, "The microphone driver is missing. Reinstall the Mac companion.", 0, false},
    {"InfoListChangedAfterSigning",
     [](InstallRoot&, const fs::path& p) {
       std::ofstream(p / MicrophoneInstaller::name / "Contents/Info.plist", std::ios::app) << "\n";
     },
     0, kInvalid, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Install, InstallerOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installer, AMissingPromptProgramIsThrownAsIs) {
  const fs::path plugIns = app();
  auto s = settings(plugIns, [] { return std::nullopt; });
  s.adminPrompt = root.path() / "no-such-program";
  EXPECT_THROW(MicrophoneInstaller::install(s), std::system_error);
}

TEST(MicrophoneInstallerBundle, TheBundledDriverIsAFolderAndNoLink) {
  EXPECT_EQ(MicrophoneInstaller::bundledDriver(testing::builtDriverBundle().parent_path()),
            testing::builtDriverBundle());
  EXPECT_EQ(MicrophoneInstaller::bundledDriver("/nonexistent"), std::nullopt);
  EXPECT_EQ(MicrophoneInstaller::builtInPlugIns().filename(), "PlugIns");
}

}  // namespace
}  // namespace valtric::voice
