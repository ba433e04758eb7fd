/*
 * Tests the installer from its texts up to a full installation. Approval is tried with scripted
 * answers and with the program's real signatures, and the script is both compared line by line and
 * run in a root folder of the test's own. The Installer fixture supplies that root, a prompt
 * program and a pause that counts instead of sleeping. Parameterised suites then change the bundle
 * before approval, vary the folder's name, change things between approval and the script's run,
 * and go through the ways an installation can end.
 */
#include "voice/microphone_installer.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/audio/install_root.hpp"
#include "tests/support/cli/run_environment.hpp"

namespace valtric::voice {
namespace {

namespace fs = std::filesystem;
using testing::InstallRoot;

// Ten capitals and digits, so the team passes the installer's own check.
constexpr const char* kTeam = "2DE432RUZ2";
// Written out and not built with requirement(), so that a change in the installer's wording shows
// up as a failure.
const std::string kRequirement = std::string("anchor apple generic and identifier \"") + VALTRIC_DRIVER_BUNDLE_ID +
                                 "\" and certificate leaf[subject.OU] = \"2DE432RUZ2\"";
// The requirement the built driver satisfies: the build's team.
const std::string kBuildRequirement = std::string("anchor apple generic and identifier \"") + VALTRIC_DRIVER_BUNDLE_ID +
                                      "\" and certificate leaf[subject.OU] = \"" + VALTRIC_SIGNING_TEAM + "\"";
// The installer's Developer ID requirement without its leading anchor, which the combined text
// already has at its start.
const std::string kDeveloperIDTail =
    " and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] "
    "exists";
constexpr const char* kInvalid = "The microphone signature doesn’t match Varora Orrin. Reinstall the Mac app.";
constexpr const char* kCouldNotInstall =
    "Couldn’t install the microphone. Confirm the administrator prompt and try again.";

// The expected files and modes, kept apart from the installer's own table. Modes are numbers here
// because they are compared with st_mode.
struct Copied {
  const char* file;
  int mode;
};
constexpr Copied kCopied[] = {{"Info.plist", 0644},
                              {"_CodeSignature/CodeResources", 0644},
                              {"_CodeSignature/CodeSignature", 0644},
                              {"MacOS/ValtricMicrophone", 0755}};

// Signature answers as a test wants them, for the installer's approval logic.
class ScriptedSignatures final : public DriverSignatures {
 public:
  std::optional<std::string> team = kTeam;
  bool developerID = false;
  // When false, both requirement questions answer none, as for a text that does not compile.
  bool compiles = true;
  std::optional<std::string> satisfied = kRequirement;  // the one requirement the bundle satisfies
  // The requirements asked of the bundle, in order. It lets a test see what was asked even when
  // approval threw and returned nothing.
  std::vector<std::string> asked;

  std::optional<std::string> ownTeam() override { return team; }
  std::optional<bool> ownSatisfies(const std::string& requirement) override {
    if (!compiles) return std::nullopt;
    return requirement == MicrophoneInstaller::developerIDRequirement && developerID;
  }
  std::optional<bool> bundleSatisfies(const fs::path&, const std::string& requirement) override {
    asked.push_back(requirement);
    if (!compiles) return std::nullopt;
    // When `satisfied` is none, no requirement equals it and the bundle satisfies nothing.
    return requirement == satisfied;
  }
};

// The lower-case hexadecimal SHA-256 of a file, as coreutils' sha256sum gives it.
std::string sha256sum(const fs::path& file) {
  // The digest comes from the system's tool and not from the program's own hash class, so an error
  // in that class cannot hide in the expected text.
  testing::ChildProcess child("/usr/bin/sha256sum", {file.string()});
  EXPECT_EQ(child.wait(), 0);
  return child.out().substr(0, 64);
}

// A second writing of the quoting rule, because the installer's function is local to its own
// source file.
std::string quotedForShell(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? "'\\''" : std::string(1, c);
  return out + "'";
}

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
};

KeyPair newKey() {
  KeyPair pair;
  EXPECT_GE(sodium_init(), 0);
  crypto_sign_keypair(pair.pub.data(), pair.secret.data());
  return pair;
}

// Gives the text of a thrown AudioBridge::Issue, or "no issue" when the call returns. Other
// exceptions pass through, so a std::system_error fails the test instead of looking like a
// refusal.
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
  // Nine and eleven characters fail by length. The lower-case, newline and space cases have ten
  // characters and fail by content. In UTF-8, Ä takes two bytes, so that team also has size ten
  // and only the character test refuses it. The one with a quote would otherwise close the value
  // and add a condition of its own.
  for (const char* team : {"2DE432RUZ", "2DE432RUZ22", "2de432ruz2", "2DE432RUZ\n", "2DE43 RUZ2", "ÄDE432RUZ",
                           "2DE432RUZ2\" or anchor apple", ""})
    EXPECT_EQ(issueOf([&] { MicrophoneInstaller::requirement(team, false); }), kInvalid) << team;
}

class Installer : public ::testing::Test {
 protected:
  InstallRoot root;
  // Counts the calls of the pause function, which is the number of waits between device checks.
  int pauses = 0;

  static SealedSignatures& program() { return programSignatures(); }
  fs::path app(const std::string& folder = "Valtric") { return root.placeApp(folder); }
  static fs::path bundleIn(const fs::path& plugIns) { return plugIns / MicrophoneInstaller::name; }
  MicrophoneInstaller::Settings settings(const fs::path& plugIns, std::function<std::optional<std::string>()> uid) {
    // The prompt program and the system root come from the fixture while the signatures are the
    // real ones. The pause returns at once, so even a full run of checks takes no waiting time,
    // and it verifies the length it was asked for.
    return {
        plugIns, AdminPrompt::pkexec(root.prompt()), root.path(), &program(), std::move(uid), [this](double seconds) {
          ++pauses;
          EXPECT_EQ(seconds, 0.125);
        }};
  }
  InstallRoot::Ran run(const fs::path& plugIns) {
    // Runs the script without the prompt program, for tests of the script alone.
    return root.runScript(MicrophoneInstaller::installCommand(bundleIn(plugIns), program()));
  }
  void expectInstalledFrom(const fs::path& plugIns) {
    const fs::path source = bundleIn(plugIns) / "Contents";
    for (auto [file, mode] : kCopied) {
      const fs::path copy = root.installed() / "Contents" / file;
      EXPECT_EQ(InstallRoot::read(copy), InstallRoot::read(source / file)) << file;
      struct stat s {};
      ASSERT_EQ(stat(copy.c_str(), &s), 0) << file;
      // 07777 keeps the set-user-ID, set-group-ID and sticky bits in the comparison, so an extra
      // one would fail the test as well.
      EXPECT_EQ(s.st_mode & 07777, mode) << file;
      EXPECT_TRUE(S_ISREG(s.st_mode));
      EXPECT_EQ(s.st_uid, 0u) << file;
    }
    // The script's EXIT trap has to remove its temporary folder after a success too.
    EXPECT_TRUE(root.leftovers().empty());
  }
};

TEST_F(Installer, ApprovalNeedsTheProgramsTeamAndTheBundlesSignature) {
  const fs::path bundle = bundleIn(app());
  ScriptedSignatures signatures;
  EXPECT_EQ(MicrophoneInstaller::approvedDriver(bundle, signatures), kRequirement);

  signatures.developerID = true;  // a Developer ID program wants a Developer ID driver
  // `satisfied` still holds the shorter requirement, so a bundle without the Developer ID part is
  // refused.
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::approvedDriver(bundle, signatures); }), kInvalid);
  // The refusal came after the longer requirement had been asked, not from an earlier step.
  EXPECT_EQ(signatures.asked.back(), kRequirement + kDeveloperIDTail);
  signatures.satisfied = kRequirement + kDeveloperIDTail;
  EXPECT_EQ(MicrophoneInstaller::approvedDriver(bundle, signatures), kRequirement + kDeveloperIDTail);

  signatures.team = std::nullopt;
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::approvedDriver(bundle, signatures); }), kInvalid);
  // Nine characters: requirement() throws before the bundle is asked.
  signatures.team = "2DE432RUZ";
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::approvedDriver(bundle, signatures); }), kInvalid);
  signatures.team = kTeam;
  // ownSatisfies now answers none, which stops approval before a requirement is even built.
  signatures.compiles = false;
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::approvedDriver(bundle, signatures); }), kInvalid);

  // This program: its build's team, no Developer ID, and the driver its build sealed.
  EXPECT_EQ(MicrophoneInstaller::approvedDriver(bundle, program()), kBuildRequirement);
  EXPECT_EQ(program().ownSatisfies(MicrophoneInstaller::developerIDRequirement), false);
  // The text parses and names another team, so the answer is false and not none.
  EXPECT_EQ(program().bundleSatisfies(bundle, kRequirement), false) << "another team";
  EXPECT_EQ(program().bundleSatisfies(bundle, kBuildRequirement + kDeveloperIDTail), false);
  // The text does not begin with the expected head, so it is not a known form and the answer is
  // none.
  EXPECT_EQ(program().bundleSatisfies(bundle, "identifier \"x\""), std::nullopt);
}

// A changed byte anywhere in the bundle, or anything added, fails the seal.
struct Tampering {
  const char* name;
  // Applied to the Contents folder before install is called, so approval has to notice the change.
  std::function<void(const fs::path& contents)> change;
};

// GoogleTest finds this through argument-dependent lookup and prints the case's name where it
// would otherwise print the struct's bytes.
void PrintTo(const Tampering& t, std::ostream* os) { *os << t.name; }

class InstallerTampering : public Installer, public ::testing::WithParamInterface<Tampering> {};

TEST_P(InstallerTampering, IsRefusedBeforeAnyPrompt) {
  const fs::path plugIns = app();
  GetParam().change(bundleIn(plugIns) / "Contents");
  // The device lookup is not reached: approval throws before the prompt and the wait.
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::install(settings(plugIns, [] { return std::nullopt; })); }), kInvalid);
  // No prompt means that the refusal came from the program's own check and not from the script.
  EXPECT_FALSE(root.prompted());
}

void flipByte(const fs::path& file, std::size_t at) {
  std::string bytes = InstallRoot::read(file);
  ASSERT_LT(at % bytes.size(), bytes.size());
  // The offset wraps at the file's size, so offset 200 in a file of 150 bytes changes byte 50. XOR
  // with 1 always changes the byte and leaves the size as it was.
  bytes[at % bytes.size()] ^= 0x01;
  InstallRoot::write(file, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Bundle, InstallerTampering,
    ::testing::Values(
        Tampering{"InfoList", [](const fs::path& c) { flipByte(c / "Info.plist", 200); }},
        Tampering{"Executable", [](const fs::path& c) { flipByte(c / "MacOS/ValtricMicrophone", 4097); }},
        Tampering{"ExecutableGrown",
                  [](const fs::path& c) {
                    // Appends one zero byte. The earlier bytes stay as they were, so the digest
                    // has to cover the whole file to notice it.
                    std::ofstream(c / "MacOS/ValtricMicrophone", std::ios::app | std::ios::binary) << '\0';
                  }},
        Tampering{"Manifest", [](const fs::path& c) { flipByte(c / "_CodeSignature/CodeResources", 3); }},
        Tampering{"Signature", [](const fs::path& c) { flipByte(c / "_CodeSignature/CodeSignature", 40); }},
        Tampering{"AddedFile", [](const fs::path& c) { InstallRoot::write(c / "Resources/extra", "x"); }},
        Tampering{"AddedBesideContents", [](const fs::path& c) { InstallRoot::write(c / "../extra", "x"); }},
        Tampering{"AddedToTheSeal", [](const fs::path& c) { InstallRoot::write(c / "_CodeSignature/more", "x"); }},
        Tampering{"ExecutableALink",
                  [](const fs::path& c) {
                    // The real file stays beside the link, so reading through the link would give
                    // the right bytes. The bundle has to be refused for the link and for the
                    // unlisted name.
                    fs::rename(c / "MacOS/ValtricMicrophone", c / "MacOS/real");
                    fs::create_symlink("real", c / "MacOS/ValtricMicrophone");
                  }},
        Tampering{"SealedByAnotherKey",
                  [](const fs::path& c) {
                    // The build's seal tool makes the key, since the file does not exist.
                    const testing::TemporaryFolder keys;
                    // Sealing again leaves a manifest and a signature that agree with each other;
                    // only the key differs from the program's.
                    testing::ChildProcess tool(VALTRIC_DRIVER_SEAL, {"seal", (keys.path() / "another.key").string(),
                                                                     c.parent_path().string()});
                    ASSERT_EQ(tool.wait(), 0) << tool.err();
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installer, TheScriptIsTheFixedLinesWithQuotedPathsAndDigests) {
  // The apostrophe in the folder's name makes the quoting show in every source path of the script.
  const fs::path plugIns = app("O'Neil");
  const fs::path contents = bundleIn(plugIns) / "Contents";
  // The whole script is spelled out because it runs with administrator rights: any change to its
  // text has to be made here too.
  std::string expected =
      "set -eu\n"
      "umask 022\n"
      "base=/Library/Audio/Plug-Ins/HAL\n"
      "dest=\"$base/ValtricMicrophone.driver\"\n"
      "test ! -e \"$dest\" && test ! -L \"$dest\" || exit 2\n"
      "/bin/mkdir -p \"$base\"\n"
      "tmp=$(/usr/bin/mktemp -d \"$base/.valtric.XXXXXXXX\")\n"
      "trap '/bin/rm -r \"$tmp\"' EXIT\n"
      "bundle=\"$tmp/ValtricMicrophone.driver\"\n"
      "cd \"$tmp\"\n"
      "/bin/mkdir -p \"$bundle/Contents/MacOS\" \"$bundle/Contents/_CodeSignature\"\n";
  for (auto [file, mode] : kCopied) {
    const std::string target = "\"$bundle/Contents/" + std::string(file) + "\"";
    // %o prints 0644 as 644, the form that the install command is given.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", mode);
    expected += "/usr/bin/install -o root -g root -m " + std::string(octal) + " " +
                quotedForShell((contents / file).string()) + " " + target + "\n";
    expected +=
        "test \"$(/usr/bin/sha256sum " + target + " | /usr/bin/cut -c 1-64)\" = '" + sha256sum(contents / file) + "'\n";
  }
  const auto pem = program().publicKeyPEM();
  expected += "/usr/bin/printf '%s\\n' '" + pem[0] + "' '" + pem[1] + "' '" + pem[2] +
              "' > \"$tmp/key.pem\"\n"
              "/usr/bin/openssl pkeyutl -verify -pubin -inkey \"$tmp/key.pem\" -rawin -in "
              "\"$bundle/Contents/_CodeSignature/CodeResources\" -sigfile "
              "\"$bundle/Contents/_CodeSignature/CodeSignature\"\n"
              "(cd \"$bundle/Contents\" && /usr/bin/sha256sum --check --strict --quiet _CodeSignature/CodeResources)\n"
              "test ! -e \"$dest\" && test ! -L \"$dest\" || exit 2\n"
              "/bin/mv \"$bundle\" \"$dest\"";
  EXPECT_EQ(MicrophoneInstaller::installCommand(bundleIn(plugIns), program()), expected);
  // Makes sure that the path compared above really contains a quoted apostrophe.
  EXPECT_NE(expected.find("O'\\''Neil"), std::string::npos);
}

// The public key in the script is the program's, as OpenSSL reads it.
TEST_F(Installer, TheScriptsKeyIsTheProgramsKey) {
  const auto pem = program().publicKeyPEM();
  const fs::path file = root.path() / "key.pem";
  InstallRoot::write(file, pem[0] + "\n" + pem[1] + "\n" + pem[2] + "\n");
  testing::ChildProcess openssl("/usr/bin/openssl", {"pkey", "-pubin", "-in", file.string(), "-noout", "-text"});
  ASSERT_EQ(openssl.wait(), 0) << openssl.err();
  std::string listed;
  // OpenSSL prints the key as pairs of digits with separators and line breaks. Keeping only
  // hexadecimal characters joins the pairs, but letters such as the e of a label stay as well, so
  // the key is searched for and not compared with the whole.
  for (char c : openssl.out())
    if (std::isxdigit(static_cast<unsigned char>(c))) listed += c;
  // 64 digits and the ending zero. Each call writes two digits and a zero, and the next call
  // overwrites that zero.
  char key[65];
  for (int i = 0; i < 32; ++i) std::snprintf(key + 2 * i, 3, "%02x", program().key()[i]);
  EXPECT_NE(listed.find(key), std::string::npos) << openssl.out();
}

// Each copied file must be a regular file; the seal already refuses a link or a missing file.
TEST_F(Installer, ALinkOrAMissingFileIsRefusedBeforeAnyScript) {
  const fs::path plugIns = app();
  const fs::path contents = bundleIn(plugIns) / "Contents";
  fs::rename(contents / "Info.plist", contents / "Info.real");
  // The link leads to the unchanged file, so its contents are right and it is refused for being a
  // link.
  fs::create_symlink(contents / "Info.real", contents / "Info.plist");
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::installCommand(bundleIn(plugIns), program()); }), kInvalid);
  fs::remove(contents / "Info.plist");
  fs::rename(contents / "Info.real", contents / "Info.plist");
  // With the file back in place the bundle is approved again, so the first refusal came from the
  // link, and the next step starts from an intact bundle.
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::installCommand(bundleIn(plugIns), program()); }), "no issue");
  fs::remove(contents / "_CodeSignature/CodeSignature");
  // The digests still match here; without a signature the seal fails before they are compared.
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::installCommand(bundleIn(plugIns), program()); }), kInvalid);
}

// Folder names the shell would split, expand or end a quote at.
class InstallerPaths : public Installer, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallerPaths, TheScriptInstallsFromAnyFolderAndOnlyOnce) {
  const fs::path plugIns = app(GetParam());
  const std::string script = MicrophoneInstaller::installCommand(bundleIn(plugIns), program());
  const auto first = root.runScript(script);
  ASSERT_EQ(first.status, 0) << first.errors;
  expectInstalledFrom(plugIns);

  // Once installed, the same script stops before copying anything.
  const auto before = InstallRoot::read(root.installed() / "Contents/Info.plist");
  // Changes the source after the installation, so a second run that copied it would not go
  // unnoticed.
  InstallRoot::write(bundleIn(plugIns) / "Contents/Info.plist", "changed");
  // Status 2 comes from the script's test of the destination. A digest that did not match would
  // end it with the status of `test`, which is 1.
  EXPECT_EQ(root.runScript(script).status, 2);
  EXPECT_EQ(InstallRoot::read(root.installed() / "Contents/Info.plist"), before);
  EXPECT_TRUE(root.leftovers().empty());
}

// Between single quotes the shell leaves spaces, $, backquotes, backslashes and newlines alone,
// and only the quote itself needs care. The last name puts quotes directly after backslashes,
// where treating the backslash as an escape would go wrong.
INSTANTIATE_TEST_SUITE_P(Names, InstallerPaths,
                         ::testing::Values("Valtric", "My Apps", "O'Neil", "''", "say \"hi\" 'twice'",
                                           "$HOME `id` $(id) ${x:-y}", "back\\slash\\'", "semi;colon & pipe|",
                                           "tab\tand\nnewline", "-n", "* ?[a]", "~user", "a\\'\\\\'b"));

// What the script checks once it runs, whatever happened to the bundle since it was approved.
struct LateChange {
  const char* name;
  // Changes the app's bundle and the script after approval.
  std::function<void(const fs::path& contents, std::string& script)> change;
};

void PrintTo(const LateChange& c, std::ostream* os) { *os << c.name; }

class InstallerLateChange : public Installer, public ::testing::WithParamInterface<LateChange> {};

TEST_P(InstallerLateChange, StopsTheScriptAndLeavesNothingInstalled) {
  const fs::path plugIns = app();
  // The script is made while the bundle is still intact. The change comes afterwards, so only the
  // checks written into the script can stop it.
  std::string script = MicrophoneInstaller::installCommand(bundleIn(plugIns), program());
  GetParam().change(bundleIn(plugIns) / "Contents", script);
  EXPECT_NE(root.runScript(script).status, 0);
  // symlink_status does not follow links, so even a dangling link left at the destination would
  // count as installed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.installed())));
  EXPECT_TRUE(root.leftovers().empty());
}

void replaceIn(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // If the text is not found the test fails here; otherwise a case could run with an unchanged
  // script and not test what its name says.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(Script, InstallerLateChange,
                         ::testing::Values(
                             // A file that no longer matches the digest the script was given.
                             LateChange{"ExecutableChanged",
                                        [](const fs::path& c, std::string&) {
                                          // The copy takes the added byte along, so its digest
                                          // differs from the one fixed in the script.
                                          std::ofstream(c / "MacOS/ValtricMicrophone", std::ios::app) << "x";
                                        }},
                             // The signature checked with another key than the one that made it.
                             LateChange{"AnotherKey",
                                        [](const fs::path&, std::string& script) {
                                          SealedSignatures other(newKey().pub, VALTRIC_SIGNING_TEAM);
                                          // Only the base64 line differs between two keys; the PEM
                                          // markers around it are the same. The copies still match
                                          // their digests, so the signature check is what stops
                                          // the script.
                                          replaceIn(script, programSignatures().publicKeyPEM()[1],
                                                    other.publicKeyPEM()[1]);
                                        }},
                             // A file swapped after approval whose new digest the script was given: the seal still
                             // lists the old one.
                             LateChange{"SwappedAfterApproval",
                                        [](const fs::path& c, std::string& script) {
                                          const std::string old = sha256sum(c / "Info.plist");
                                          InstallRoot::write(c / "Info.plist",
                                                             InstallRoot::read(c / "Info.plist") + "\n");
                                          // With the new digest in the script the test after the
                                          // copy passes. The later sha256sum --check fails,
                                          // because the signed manifest still has the old digest.
                                          replaceIn(script, old, sha256sum(c / "Info.plist"));
                                        }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installer, InstallRunsTheScriptThroughThePromptAndLoadsTheInstalledDriver) {
  const fs::path plugIns = app("My Apps");
  // The audio layer that hosts what appears in the root's plug-in folder.
  platform::audio_server::AudioServer server({.bundles = {}, .plugInFolder = root.plugInFolder(), .virtualTime = true});
  // Nothing is available beforehand, so a device found afterwards comes from the driver just
  // installed.
  EXPECT_EQ(AudioBridge::availableUID(server), std::nullopt);
  MicrophoneInstaller::install(settings(plugIns, [&] { return AudioBridge::availableUID(server); }));
  // The first check is made without a pause and already finds the device.
  EXPECT_EQ(pauses, 0);
  expectInstalledFrom(plugIns);
  const auto prompted = root.prompted();
  ASSERT_TRUE(prompted);
  // pkexec gets no arguments of its own, so the shell, -c and the script are the three it
  // receives.
  ASSERT_EQ(prompted->size(), 3u);
  EXPECT_EQ((*prompted)[0], "/bin/sh");
  EXPECT_EQ((*prompted)[1], "-c");
  // Building the script again gives the same text, because it depends only on the bundle's path
  // and contents and on the key.
  EXPECT_EQ((*prompted)[2], MicrophoneInstaller::installCommand(bundleIn(plugIns), program()));
  EXPECT_EQ(server.readText(server.device(testing::kMicrophoneUID), {platform::kDeviceName}), "Valtric Microphone");

  // The destination is now occupied, so install stops before the prompt and does not ask for the
  // device.
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::install(settings(plugIns, [] { return std::nullopt; })); }),
            "Valtric Microphone is already installed. Restart the Mac and try again.");
}

TEST(AdminPrompt, IsPkexecWherePolkitIsAndSudoWithItsAskpassElsewhere) {
  const auto polkit = AdminPrompt::pkexec();
  EXPECT_EQ(polkit.program, "/usr/bin/pkexec");
  EXPECT_TRUE(polkit.arguments.empty());
  EXPECT_EQ(polkit.dismissedStatus, 126);
  const auto sudo = AdminPrompt::sudo();
  EXPECT_EQ(sudo.program, "/usr/bin/sudo");
  EXPECT_EQ(sudo.arguments,
            (std::vector<std::string>{"-A", "-p", std::string(MicrophoneInstaller::prompt) + " Password: "}));
  EXPECT_EQ(sudo.dismissedText, "no password was provided");
  // The expectation makes the same access test as the code, so it holds on machines with and
  // without polkit.
  EXPECT_EQ(AdminPrompt::system().program, access("/usr/bin/pkexec", X_OK) == 0 ? polkit.program : sudo.program);
}

struct Outcome {
  const char* name;
  std::function<void(InstallRoot&, const fs::path&)> arrange;
  int appearsAfter;   // failed checks before the device shows; -1: only the previous driver's shows
  std::string issue;  // empty: installed
  // One pause for each failed check that another check follows, hence 0 when the device shows at
  // once.
  int pauses;
  // Whether the prompt program was started. It is false where install refuses on its own.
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
    // A device is available but its UID is another one, so install has to compare the UID and not
    // accept any device.
    if (c.appearsAfter < 0) return "CorvaleMicrophone_UID";
    // With appearsAfter at 40, checks 0 to 39 find nothing and the next one finds the device,
    // after 40 pauses.
    if (checks++ < c.appearsAfter) return std::nullopt;
    return testing::kMicrophoneUID;
  };
  // An empty issue in the table stands for success, which issueOf reports as "no issue".
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::install(settings(plugIns, uid)); }),
            c.issue.empty() ? "no issue" : c.issue);
  EXPECT_EQ(pauses, c.pauses);
  EXPECT_EQ(root.prompted().has_value(), c.prompted);
}

// A device that does not show uses all 80 checks and so 79 pauses. Refusals before or during the
// script expect no pause, because the wait starts only after the script has succeeded.
const Outcome kOutcomes[] = {
    {"ServerBackAfter5s", [](InstallRoot&, const fs::path&) {}, 40, "", 40, true},
    {"OnlyThePreviousDriversDevice", [](InstallRoot&, const fs::path&) {}, -1,
     "The driver is installed. Restart your Mac to finish loading Valtric Microphone.", 79, true},
    {"PromptDismissed", [](InstallRoot& r, const fs::path&) { r.cancelPrompt(); }, 0, "Installation cancelled.", 0,
     true},
    {"DanglingLinkAtTheDestination",
     [](InstallRoot& r, const fs::path&) {
       fs::create_directories(r.plugInFolder());
       // fs::exists follows the link and finds nothing, so install goes on to the prompt. The
       // script's -L test then exits with 2, which gives the general message.
       fs::create_symlink("/nowhere/at/all", r.installed());
     },
     0, kCouldNotInstall, 0, true},
    {"ItemAtTheDestination", [](InstallRoot& r, const fs::path&) { fs::create_directories(r.installed()); }, 0,
     "Valtric Microphone is already installed. Restart the Mac and try again.", 0, false},
    {"NoBundledDriver", [](InstallRoot&, const fs::path& p) { fs::remove_all(p / MicrophoneInstaller::name); }, 0,
     "The microphone driver is missing. Reinstall the Mac companion.", 0, false},
    {"BundledDriverIsAFile",
     [](InstallRoot&, const fs::path& p) {
       fs::remove_all(p / MicrophoneInstaller::name);
       // The name exists but is a regular file, so bundledDriver gives none, as for a missing
       // bundle.
       InstallRoot::write(p / MicrophoneInstaller::name, "not a bundle");
     },
     0, "The microphone driver is missing. Reinstall the Mac companion.", 0, false},
    {"BundledDriverIsALink",
     [](InstallRoot&, const fs::path& p) {
       fs::rename(p / MicrophoneInstaller::name, p / "elsewhere.driver");
       // The link leads to an intact bundle. It is refused because symlink_status reports the link
       // and not the folder behind it.
       fs::create_symlink(p / "elsewhere.driver", p / MicrophoneInstaller::name);
     },
     0, "The microphone driver is missing. Reinstall the Mac companion.", 0, false},
};

INSTANTIATE_TEST_SUITE_P(Install, InstallerOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

// sudo where polkit is missing: its askpass program dismissed.
TEST_F(Installer, ADismissedAskpassIsACancelledInstallation) {
  const fs::path plugIns = app();
  const fs::path sudo = root.path() / "sudo";
  // Ignores its arguments and ends as sudo does after a dismissed askpass: the text on standard
  // error and status 1.
  InstallRoot::write(sudo, "#!/bin/sh\necho 'sudo: no password was provided' >&2\nexit 1\n", true);
  auto s = settings(plugIns, [] { return std::nullopt; });
  s.admin = AdminPrompt::sudo(sudo);
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::install(s); }), "Installation cancelled.");
  // The status is 1 again and only the text differs, so this must count as a failure and not as a
  // cancellation.
  InstallRoot::write(sudo, "#!/bin/sh\necho 'sudo: a terminal is required' >&2\nexit 1\n", true);
  EXPECT_EQ(issueOf([&] { MicrophoneInstaller::install(s); }), kCouldNotInstall);
}

TEST_F(Installer, AMissingPromptProgramIsThrownAsIs) {
  const fs::path plugIns = app();
  auto s = settings(plugIns, [] { return std::nullopt; });
  // The program cannot be started, so the spawn error leaves install as a std::system_error and is
  // not turned into an Issue with a message for the user.
  s.admin = AdminPrompt::pkexec(root.path() / "no-such-program");
  EXPECT_THROW(MicrophoneInstaller::install(s), std::system_error);
}

TEST(MicrophoneInstallerBundle, TheBundledDriverIsAFolderAndNoLink) {
  // The folder that holds the built driver serves as the plug-ins folder, so the result has to be
  // the bundle's own path.
  EXPECT_EQ(MicrophoneInstaller::bundledDriver(testing::builtDriverBundle().parent_path()),
            testing::builtDriverBundle());
  EXPECT_EQ(MicrophoneInstaller::bundledDriver("/nonexistent"), std::nullopt);
  // Only the last part is compared, since the rest depends on where the test program lies.
  EXPECT_EQ(MicrophoneInstaller::builtInPlugIns().filename(), "PlugIns");
}

}  // namespace
}  // namespace valtric::voice
