/*
 * Checks the pairing link, its QR picture and the developer hand-over against helpers outside the
 * program. Python rebuilds or decodes the link, zbarimg reads the picture back, and a shell script
 * takes the place of the device tool. The link tests loop over the shared `configs`. The hand-over
 * tests share a fixture that gives each test a new folder; the script leaves its records there
 * while `install` runs, and the test reads them afterwards.
 */
#include "live/live_pairing.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/failure.hpp"
#include "tests/support/pelorus/command_output.hpp"
#include "tests/support/pelorus/python.hpp"

namespace valtric::live {
namespace {

namespace fs = std::filesystem;

// A secret whose Base64 and JSON carry "+", "/" and "=".
const LiveConfig config{"100.64.0.1", "100.100.7.9", "Ana\u2019s Mac", "+/+/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGw=="};
// JSON texts whose Base64 ends without "=", with "==" and with "=".
const LiveConfig configs[] = {config,
                              {config.host, config.phone, "Ana\u2019s Macs", config.secret},
                              {config.host, config.phone, "Ana\u2019s Mac 2", config.secret}};

// The link as Python writes it: the compact JSON of the four fields in their order, URL-safe Base64
// with every "=" removed.
std::string pythonLink(const LiveConfig& c) {
  // The script splits on newlines into exactly four names, so no field may contain one; a fifth
  // part would make the unpacking fail.
  const std::string fields = c.host + "\n" + c.phone + "\n" + c.name + "\n" + c.secret;
  const pelorus::Bytes link = pelorus::testing::run_python(
      "import base64,json,sys\n"
      "h,p,n,s=open(sys.argv[1],encoding='utf-8').read().split('\\n')\n"
      "j=json.dumps({'host':h,'phone':p,'name':n,'secret':s},separators=(',',':'),ensure_ascii=False)\n"
      "sys.stdout.write('valtric-live://pair?v=1#'+base64.urlsafe_b64encode(j.encode()).decode().replace('=',''))",
      pelorus::ByteView(reinterpret_cast<const std::uint8_t*>(fields.data()), fields.size()));
  return std::string(link.begin(), link.end());
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LivePairing, LinkIsUrlSafeBase64OfTheCompactJson) {
  for (const LiveConfig& c : configs) {
    std::string link = LivePairing::link(c);
    ASSERT_TRUE(link.starts_with("valtric-live://pair?v=1#"));
    std::string tail = link.substr(link.find('#') + 1);
    EXPECT_EQ(tail.find_first_of("+/="), std::string::npos) << tail;
    // Python's decoder needs the removed padding back. `-len(t)%4` gives the count of "=" to add:
    // 2 for a length of 6, 1 for 7 and 0 for 8.
    auto decoded = pelorus::testing::run_python(
        "import base64,sys\n"
        "t=open(sys.argv[1]).read()\n"
        "sys.stdout.buffer.write(base64.urlsafe_b64decode(t+'='*(-len(t)%4)))",
        pelorus::ByteView(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.json());
  }
}

// The picture as a binary PGM file, which zbarimg reads.
void writePgm(const platform::Image& image, const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << image.width << " " << image.height << "\n255\n";
  for (int y = 0; y < image.height; ++y) {
    // The picture has four bytes per pixel and PGM takes one, so the second byte of each pixel
    // stands for its grey value.
    for (int x = 0; x < image.width; ++x) out.put(static_cast<char>(image.row(y)[x * 4 + 1]));
  }
}

// The payload zbarimg reads is, byte for byte, the link Python writes.
TEST(LivePairing, ZbarReadsTheCodeBackToTheExactLink) {
  for (const LiveConfig& c : configs) {
    auto image = LivePairing::code(c);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, image->height);
    EXPECT_EQ(image->width % 6, 0);
    // The process id keeps test processes that run at the same time from overwriting each other's
    // picture.
    auto file = fs::path(::testing::TempDir()) / ("live_pairing_code-" + std::to_string(::getpid()) + ".pgm");
    writePgm(*image, file);
    std::string read = pelorus::testing::command_output("zbarimg --raw -q " + file.string() + " 2>/dev/null");
    // zbarimg ends each code it reads with a newline, so the expected text needs one too. A
    // picture it can't read gives empty output and fails here.
    EXPECT_EQ(read, pythonLink(c) + "\n") << c.name;
    fs::remove(file);
  }
}

TEST(LivePairing, TextBeyondQrCapacityGivesNoImage) {
  EXPECT_TRUE(LivePairing::qrImage("https://example.invalid/welcome"));
  // The largest QR code holds 2953 bytes in byte mode, which lowercase letters need, so 3000 can't
  // fit at any error correction level.
  EXPECT_FALSE(LivePairing::qrImage(std::string(3000, 'x')));
}

// Runs `install` against a scripted device tool in a folder of its own. The settings start out
// valid, so each test changes just the one it is about.
class DeveloperHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/live-handover-XXXXXX";
    // `mkdtemp` fills in the X's inside `pattern` and returns that same buffer; `root` copies the
    // text before the array goes out of scope.
    root = ::mkdtemp(pattern);
    // The source file gets a folder apart from the script and its records, so that
    // `temporaryFolderEmpty` sees only what `install` leaves behind.
    fs::create_directory(root / "tmp");
    settings.temporaryFolder = (root / "tmp").string();
    settings.appIdentifier = "app.example.orrin";
    settings.developmentTarget = hexDigest(target);
    settings.deviceTool = tool(0).string();
  }
  void TearDown() override { fs::remove_all(root); }

  // A stand-in for the device tool: records its arguments and what the
  // source file held, then exits with `status`.
  fs::path tool(int status) {
    auto path = root / ("xcrun-" + std::to_string(status));
    // The stream is a temporary that closes at the end of this statement, so the script is fully
    // written before it is made executable and run. `${12}` is the path after `--source`: four
    // command words, three option pairs up to argument 10, then `--source` as argument 11.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > '" << (root / "arguments").string() << "'\n"
                        << "cp \"${12}\" '" << (root / "copied").string() << "'\n"
                        << "stat -c %a \"${12}\" > '" << (root / "mode").string() << "'\n"
                        << "exit " << status << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  static std::string hexDigest(const std::string& text) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    char hex[65];
    // Each step writes two digits and a terminating zero, which the next step overwrites. The last
    // one starts at 62 and ends at 64, the final place in `hex`.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
  }

  bool temporaryFolderEmpty() { return fs::is_empty(root / "tmp"); }

  // Returns the message of a `base::Failure`, or a text that matches no expected message when
  // `install` succeeds. Other exceptions pass through and fail the test.
  std::string failure(const std::string& device) {
    try {
      LivePairing::install(config, device, settings);
    } catch (const base::Failure& failure) {
      return failure.message();
    }
    return "(no failure)";
  }

  fs::path root;
  std::string target = "6F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
  LivePairing::Settings settings;
};

TEST_F(DeveloperHandOver, CopiesTheJsonIntoTheAppContainerAndRemovesIt) {
  LivePairing::install(config, target, settings);
  std::string expected = "devicectl\ndevice\ncopy\nto\n--device\n" + target +
                         "\n--domain-type\nappDataContainer\n--domain-identifier\napp.example.orrin\n--source\n";
  std::string arguments = slurp(root / "arguments");
  // The path of the source file differs from run to run, so the arguments are compared only before
  // and after it.
  EXPECT_TRUE(arguments.starts_with(expected)) << arguments;
  EXPECT_TRUE(arguments.ends_with("/live.json\n--destination\nDocuments/live.json\n--timeout\n15\n")) << arguments;
  EXPECT_EQ(slurp(root / "copied"), config.json());
  // The script reads the mode while the file still exists: 600 lets only the owner read and write
  // the secret.
  EXPECT_EQ(slurp(root / "mode"), "600\n");
  EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(DeveloperHandOver, RefusesUnlessTheTargetIsTheBuildsOwn) {
  struct Case {
    std::string device;
    std::optional<std::string> developmentTarget;
    const char* what;
  };
  // The first case carries the matching digest of its own text, so only the UUID check can refuse
  // it. The third differs from the target in its last digit alone.
  const Case cases[] = {
      {"not-a-uuid", hexDigest("not-a-uuid"), "not a UUID"},
      {target, std::nullopt, "a build without the setting"},
      {"6F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F1", hexDigest(target), "another device"},
  };
  for (const auto& c : cases) {
    settings.developmentTarget = c.developmentTarget;
    EXPECT_EQ(failure(c.device), "Use QR pairing.") << c.what;
    // Writing `arguments` is the first thing the script does, so its absence shows that the tool
    // never started.
    EXPECT_FALSE(fs::exists(root / "arguments")) << c.what << ": the tool ran";
    EXPECT_TRUE(temporaryFolderEmpty()) << c.what;
  }
}

TEST_F(DeveloperHandOver, FailingOrMissingToolLeavesNothingBehind) {
  settings.deviceTool = tool(1).string();
  EXPECT_EQ(failure(target), "Pairing transfer failed.");
  EXPECT_TRUE(temporaryFolderEmpty());
  settings.deviceTool = (root / "no-such-tool").string();
  // A tool that can't be started gives a `std::system_error`, unlike one that runs and exits with
  // 1, which gives a `base::Failure`.
  EXPECT_THROW(LivePairing::install(config, target, settings), std::system_error);
  EXPECT_TRUE(temporaryFolderEmpty());
  settings.temporaryFolder = (root / "missing").string();
  EXPECT_THROW(LivePairing::install(config, target, settings), std::system_error);
}

}  // namespace
}  // namespace valtric::live
