#include "services/installation_proxy/package_install.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/log.hpp"
#include "plist/codec.hpp"
#include "services/installation_proxy/installation_proxy_error.hpp"
#include "tools/phone/afc/installation_proxy_server.hpp"
#include "tests/support/dvt/expect_error.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::services::installation_proxy {
namespace {

namespace fs = std::filesystem;
using dvt_testing::expect_error;
using tools::phone::afc::InstallScript;
using tools::phone::afc::PhoneFiles;
using tools::phone::afc::PipeProvider;
using Kind = PelorusError::Kind;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string info_plist(const std::string& id) {
  return plist::to_xml(plist::Value(plist::Dictionary{{"CFBundleIdentifier", plist::Value(id)}}));
}

plist::Dictionary message(std::initializer_list<plist::Dictionary::Entry> entries) {
  return plist::Dictionary(entries);
}

struct Install : pelorus::testing::AsyncTest {
  Install()
      : dir(fs::temp_directory_path() / ("install_test_" + std::to_string(::getpid()) + "_" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    fs::create_directories(dir);
    script->progress = {message({{"PercentComplete", std::uint64_t{10}}, {"Status", "CreatingStagingDirectory"}}),
                        message({{"PercentComplete", std::uint64_t{50}}}), message({{"Status", "Complete"}})};
  }
  ~Install() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void sh(const std::string& command) {
    ASSERT_EQ(std::system(("cd " + dir.string() + " && " + command).c_str()), 0) << command;
  }

  // Runs an install with a callback that records every percentage.
  void install(const fs::path& local, std::optional<plist::Value> options = std::nullopt) {
    run(install_package_with_callback_rsd(local, provider, handshake, std::move(options),
                                          [this](std::uint64_t p) -> asio::awaitable<void> {
                                            percents.push_back(p);
                                            co_return;
                                          }));
  }

  // Nothing outside the staging folder was made, written or removed.
  void expect_only_staging_touched() {
    for (const auto& p : files->changed) {
      EXPECT_TRUE(p == "PublicStaging" || p.rfind("PublicStaging/", 0) == 0) << p;
      EXPECT_EQ(p.find("/.."), std::string::npos) << p;
    }
  }

  const plist::Dictionary& install_request() {
    EXPECT_EQ(script->requests.size(), 1u);
    return script->requests.front();
  }

  fs::path dir;
  LogCapture logs;
  std::shared_ptr<PhoneFiles> files = std::make_shared<PhoneFiles>();
  std::shared_ptr<InstallScript> script = std::make_shared<InstallScript>();
  PipeProvider provider{executor(), files, script};
  rsd::RsdHandshake handshake = tools::phone::afc::pipe_handshake();
  std::vector<std::uint64_t> percents;
};

TEST_F(Install, AppArchiveMadeByInfoZip) {
  write_file(dir / "src/Payload/Demo.app/Info.plist", info_plist("com.example.demo"));
  write_file(dir / "src/Payload/Demo.app/Demo", std::string(3000, 'x'));
  sh("cd src && zip -qr ../Demo.ipa Payload");
  install(dir / "Demo.ipa");
  EXPECT_EQ(files->files.at("PublicStaging/pelorus.ipa"), read_file(dir / "Demo.ipa"));
  const auto& request = install_request();
  EXPECT_EQ(*request.get_string("Command"), "Install");
  EXPECT_EQ(*request.get_string("PackagePath"), "PublicStaging/pelorus.ipa");
  EXPECT_EQ(*request.get_dictionary("ClientOptions"),
            plist::Dictionary({{"CFBundleIdentifier", plist::Value("com.example.demo")}}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : request) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Command", "ClientOptions", "PackagePath"}));
  EXPECT_EQ(percents, (std::vector<std::uint64_t>{10, 50}));
  EXPECT_EQ(script->package_present, std::vector<bool>{true});
  EXPECT_TRUE(files->has_folder("PublicStaging"));
  expect_only_staging_touched();
}

TEST_F(Install, CarrierBundleMadeByPythonZipfileKeepsOtherOptions) {
  sh("python3 -c \"import zipfile\nz = zipfile.ZipFile('c.zip', 'w', zipfile.ZIP_DEFLATED)\n"
     "z.writestr('Payload/Carrier.bundle/carrier.plist', 'x' * 500)\nz.writestr('Payload/Other.app/Info.plist', 'y')\n"
     "z.close()\"");
  files->folders.push_back("PublicStaging");
  install(dir / "c.zip", plist::Value(plist::Dictionary{{"PackageType", "Customer"}, {"Keep", true}}));
  const auto& request = install_request();
  EXPECT_EQ(*request.get_string("PackagePath"), "PublicStaging/pelorus.ipcc");
  EXPECT_EQ(*request.get_dictionary("ClientOptions"),
            plist::Dictionary({{"PackageType", plist::Value("CarrierBundle")}, {"Keep", true}}));
  EXPECT_TRUE(files->files.count("PublicStaging/pelorus.ipcc"));
  // The staging folder existed: it is not made again.
  EXPECT_EQ(files->changed, std::vector<std::string>{"PublicStaging/pelorus.ipcc"});
}

TEST_F(Install, ArchivesThatAreNotPackages) {
  sh("mkdir -p junk && echo hi > junk/readme && zip -qr nopayload.zip junk");
  expect_error([&] { install(dir / "nopayload.zip"); }, Kind::InstallationProxy,
               "installation proxy operation failed: invalid package");
  EXPECT_TRUE(files->has_folder("PublicStaging"));
  EXPECT_TRUE(files->files.empty());
  EXPECT_TRUE(script->requests.empty());

  write_file(dir / "broken.ipa", "PK\x03\x04 not really a zip archive");
  expect_error([&] { install(dir / "broken.ipa"); }, Kind::InstallationProxy,
               "malformed package archive: Not a zip archive");

  // An .app folder whose Info.plist has no identifier.
  write_file(dir / "src/Payload/X.app/Info.plist",
             plist::to_xml(plist::Value(plist::Dictionary{{"CFBundleName", plist::Value("X")}})));
  sh("cd src && zip -qr ../noid.ipa Payload");
  expect_error([&] { install(dir / "noid.ipa"); }, Kind::NotFound, "not found");
  EXPECT_TRUE(files->files.empty());
}

TEST_F(Install, EntryNamesMustBeUtf8) {
  sh("python3 -c \"import zipfile\nz = zipfile.ZipFile('n.zip', 'w')\nz.writestr('Payload/QQQQ.app/Info.plist', 'x')\n"
     "z.close()\nb = open('n.zip', 'rb').read().replace(b'QQQQ', b'\\xff\\xfeQQ')\nopen('n.zip', 'wb').write(b)\"");
  expect_error([&] { determine_package_type(read_file(dir / "n.zip")); }, Kind::Utf8Error,
               "failed to parse bytes as valid utf8");
}

TEST_F(Install, AppFolderUploadedBreadthFirst) {
  write_file(dir / "Demo.app/Info.plist", info_plist("com.example.demo"));
  write_file(dir / "Demo.app/Frameworks/A.framework/A", "a");
  write_file(dir / "Demo.app/Base.lproj/Main.nib", "nib");
  install(dir / "Demo.app", plist::Value(plist::Dictionary{{"PackageType", "Customer"}}));
  const auto& request = install_request();
  EXPECT_EQ(*request.get_string("Command"), "Upgrade");
  EXPECT_EQ(*request.get_string("PackagePath"), "PublicStaging/Demo.app");
  EXPECT_EQ(*request.get_dictionary("ClientOptions"), plist::Dictionary({{"PackageType", plist::Value("Developer")}}));
  EXPECT_EQ(files->files.at("PublicStaging/Demo.app/Frameworks/A.framework/A"), to_bytes("a"));
  EXPECT_EQ(files->files.at("PublicStaging/Demo.app/Base.lproj/Main.nib"), to_bytes("nib"));
  // Every folder of one level is made before any folder of the next.
  auto at = [&](const std::string& p) {
    return std::find(files->changed.begin(), files->changed.end(), p) - files->changed.begin();
  };
  EXPECT_LT(at("PublicStaging/Demo.app"), at("PublicStaging/Demo.app/Frameworks"));
  EXPECT_LT(at("PublicStaging/Demo.app/Frameworks"), at("PublicStaging/Demo.app/Frameworks/A.framework"));
  EXPECT_LT(at("PublicStaging/Demo.app/Base.lproj"), at("PublicStaging/Demo.app/Frameworks/A.framework"));
  expect_only_staging_touched();
}

TEST_F(Install, FoldersThatCannotBeStagedAreRefusedBeforeAnythingIsWritten) {
  write_file(dir / "Demo.app/Info.plist", info_plist("a"));
  write_file(dir / "secret", "do not upload");
  fs::create_symlink(dir / "secret", dir / "Demo.app/link");
  expect_error(
      [&] { install(dir / "Demo.app"); }, Kind::InstallationProxy,
      "installation proxy operation failed: symbolic link in package folder: " + (dir / "Demo.app/link").string());
  write_file(dir / "Dir.app/sub/x", "x");
  fs::create_directory_symlink(dir, dir / "Dir.app/sub/up");
  expect_error(
      [&] { install(dir / "Dir.app"); }, Kind::InstallationProxy,
      "installation proxy operation failed: symbolic link in package folder: " + (dir / "Dir.app/sub/up").string());
  for (const fs::path& p : {fs::path("/"), dir / ".", dir / "..", dir / "Demo.app/.."}) {
    SCOPED_TRACE(p.string());
    try {
      install(p);
      ADD_FAILURE() << "installed";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), Kind::InstallationProxy) << e.debug();
    }
  }
  EXPECT_TRUE(files->files.empty());
  for (const auto& p : files->changed) EXPECT_EQ(p, "PublicStaging");
  EXPECT_TRUE(script->requests.empty());
}

TEST_F(Install, ProgressErrorsEndTheInstall) {
  write_file(dir / "src/Payload/Demo.app/Info.plist", info_plist("com.example.demo"));
  sh("cd src && zip -qr ../Demo.ipa Payload");
  script->progress = {
      message({{"PercentComplete", std::uint64_t{20}}}),
      message({{"PercentComplete", std::uint64_t{40}}, {"ErrorDescription", "Failed to verify code signature"}})};
  expect_error([&] { install(dir / "Demo.ipa"); }, Kind::InstallationProxy,
               "installation proxy operation failed: Failed to verify code signature");
  EXPECT_EQ(percents, std::vector<std::uint64_t>{20});

  script->requests.clear();
  script->progress = {message({{"Error", "ApplicationVerificationFailed"}, {"ErrorDescription", "no"}})};
  expect_error([&] { install(dir / "Demo.ipa"); }, Kind::ApplicationVerificationFailed,
               "Application verification failed: no");
}

TEST_F(Install, LooksAppsUp) {
  script->lookup_reply =
      message({{"LookupResult", plist::Dictionary{{"com.a", plist::Dictionary{{"CFBundleVersion", "1"}}}}},
               {"Status", "Complete"}});
  auto client = run(handshake.connect<InstallationProxyClient>(provider));
  plist::Dictionary apps = run(client.get_apps(std::nullopt, std::nullopt));
  EXPECT_EQ(apps, plist::Dictionary({{"com.a", plist::Dictionary{{"CFBundleVersion", "1"}}}}));
  EXPECT_EQ(script->requests.back(),
            message({{"Command", "Lookup"}, {"ClientOptions", plist::Dictionary{{"ApplicationType", "Any"}}}}));

  apps = run(client.get_apps("User", std::vector<std::string>{"com.a", "com.b"}));
  EXPECT_EQ(*script->requests.back().get_dictionary("ClientOptions"),
            plist::Dictionary({{"ApplicationType", "User"},
                               {"BundleIDs", plist::Array{plist::Value("com.a"), plist::Value("com.b")}}}));

  script->lookup_reply = message({{"Status", "Complete"}});
  expect_error([&] { run(client.get_apps(std::nullopt, std::nullopt)); }, Kind::UnexpectedResponse,
               "unexpected response from device: missing LookupResult dictionary in response");
}

TEST_F(Install, ServicesMissingFromTheDirectory) {
  handshake.services.erase("com.apple.afc.shim.remote");
  write_file(dir / "Demo.app/Info.plist", info_plist("a"));
  expect_error([&] { install(dir / "Demo.app"); }, Kind::ServiceNotFound, "service not found");
  expect_error([&] { install(dir / "missing.ipa"); }, Kind::Socket, "device socket io failed");
}

TEST(StagedName, LastComponent) {
  EXPECT_EQ(staged_name("/tmp/Demo.app"), "Demo.app");
  EXPECT_EQ(staged_name("/tmp/Demo.app/"), "Demo.app");
  EXPECT_EQ(staged_name("Demo.app"), "Demo.app");
  EXPECT_EQ(staged_name(""), "pelorus.ipa");
  for (const char* bad : {"/", "//", ".", "..", "a/..", "a/."})
    expect_error([&] { staged_name(bad); }, Kind::InstallationProxy,
                 std::string("installation proxy operation failed: invalid package folder name: ") +
                     (std::string_view(bad).find("..") != std::string_view::npos ? ".."
                      : std::string_view(bad).back() == '.'                      ? "."
                                                                                 : "/"));
}

}  // namespace
}  // namespace pelorus::services::installation_proxy
