// Installation against the tests' own AFC, installation and app services, through the export.
#include "apps/install_body.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "apps/app_frame.hpp"
#include "brindle_device.h"
#include "frame/operation_failure.hpp"
#include "tools/phone/afc/installation_proxy_server.hpp"
#include "tests/support/brindle/app_service_peer.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tests/support/brindle/packages.hpp"
#include "tests/support/brindle/service_pipes.hpp"

namespace brindle_device::apps {

using namespace frame;

namespace {

using namespace std::chrono_literals;
using pelorus::plist::Dictionary;
using pelorus::services::app_service::ExecutableUrl;
using pelorus::services::app_service::ProcessToken;
using testing::AppServicePeer;
using testing::info_plist;
using testing::OwnDevice;
using testing::PackageFolder;
using testing::ServedPorts;
using testing::ServicePipes;
using testing::ShortTimes;
using testing::take;
using tools::phone::afc::AfcServer;
using tools::phone::afc::InstallScript;
using tools::phone::afc::PhoneFiles;

constexpr std::uint16_t kAfcPort = 53301, kInstallPort = 53302, kAppPort = 53303;
constexpr const char* kAppPath = "/private/var/containers/Bundle/Application/0C1E/A.app";

TEST(EarlierUpload, IsTheFoldersPlaceInPublicStagingAndNothingElse) {
  PackageFolder folder;
  const std::string app = folder.folder("A.app");
  const std::string file = folder.file("A.ipa", std::string_view("zip"));
  const std::string odd = folder.folder("\xff.app");
  EXPECT_EQ(earlier_upload(app), "PublicStaging/A.app");
  EXPECT_EQ(earlier_upload(app + "/"), "PublicStaging/A.app");
  EXPECT_EQ(earlier_upload(app + "//"), "PublicStaging/A.app");
  EXPECT_EQ(earlier_upload(file), std::nullopt);
  EXPECT_EQ(earlier_upload(odd), std::nullopt);
  EXPECT_EQ(earlier_upload(folder.path().string() + "/missing.app"), std::nullopt);
  // Each of these would clear the staging area itself or the folder above it.
  for (const std::string& refused :
       {app + "/.", app + "/..", app + "/../", std::string("/"), std::string("."), std::string("..")}) {
    try {
      earlier_upload(refused);
      ADD_FAILURE() << refused << " was not refused";
    } catch (const OperationFailure& failure) {
      EXPECT_TRUE(failure.text().starts_with("install: " + refused + " ends in ")) << failure.text();
    }
  }
}

ProcessToken process(std::uint32_t pid, std::optional<std::string> url) {
  ProcessToken token;
  token.process_identifier = pid;
  if (url) token.executable_url = ExecutableUrl{*url};
  return token;
}

TEST(ProcessesUnder, AreThoseWhoseExecutableLiesInsideTheAppFolder) {
  const std::string app = std::string("file://") + kAppPath;
  const std::vector<ProcessToken> processes = {
      process(10, app + "/A"),
      process(11, "file:///private/var/containers/Bundle/Application/0C1E/A.app2/A"),
      process(12, std::nullopt),
      process(13, app + "/../../../../../usr/libexec/backboardd"),
      process(14, app + "/Plug%49ns/E.appex/E"),
      process(15, "file:///usr/libexec/backboardd"),
      process(16, std::string(kAppPath) + "/A"),
      process(17, app + "/%zz"),
      process(18, app),
      process(19, app + "%2F..%2F..%2Fx"),
      process(20, app + "/./A"),
  };
  const std::vector<std::uint32_t> expected = {10, 14};
  EXPECT_EQ(processes_under(processes, kAppPath), expected);
  EXPECT_EQ(processes_under(processes, std::string(kAppPath) + "///"), expected);
  EXPECT_TRUE(processes_under(processes, "").empty());
  EXPECT_TRUE(processes_under(processes, "///").empty());
}

class DeviceInstall : public ::testing::Test {
 protected:
  DeviceInstall() {
    ports->serve(kAfcPort, [this](pelorus::ReadWritePtr phone) -> asio::awaitable<void> {
      auto server = std::make_shared<AfcServer>(files);
      afc.push_back(server);
      try {
        co_await server->serve(*phone);
      } catch (const std::exception&) {
      }
    });
    ports->serve(kInstallPort, [this](pelorus::ReadWritePtr phone) {
      return tools::phone::afc::serve_installation(std::move(phone), files, script);
    });
    ports->serve(kAppPort, apps->serving());
    script->progress = {Dictionary{{"PercentComplete", 50}}, Dictionary{{"Status", "Complete"}}};
    script->lookup_reply = Dictionary{{"LookupResult", Dictionary{{"com.example.a", Dictionary{{"Path", kAppPath}}}}},
                                      {"Status", "Complete"}};
    const std::string app = std::string("file://") + kAppPath;
    apps->processes = {{10, app + "/A"}, {11, "file:///usr/libexec/backboardd"}, {12, app + "/../../../x"}};
  }

  static Link link() {
    Link l;
    l.services = ServicePipes::table({{"com.apple.afc.shim.remote", kAfcPort},
                                      {"com.apple.dirizi.installation_proxy.shim.remote", kInstallPort},
                                      {"com.apple.coredevice.appservice", kAppPort}});
    return l;
  }

  std::string install(const std::string& path) {
    OwnDevice device(link());
    return take(br_device_install(device, path.c_str()));
  }

  // The paths the AFC service was asked to remove, in order.
  std::vector<std::string> removed() const {
    std::vector<std::string> paths;
    for (const auto& server : afc)
      for (const auto& request : server->requests)
        if (request.operation == 34) paths.emplace_back(pelorus::as_text(request.header_payload));
    return paths;
  }

  int connections() {
    return ports->connections(kAfcPort) + ports->connections(kInstallPort) + ports->connections(kAppPort);
  }

  const std::string* staged() const {
    return script->requests.empty() ? nullptr : script->requests.back().get_string("PackagePath");
  }

  ShortTimes<AppTimes> times_{app_times(), AppTimes{1'000ms, 1'000ms, 2'000ms, 0ms, 500ms}};
  ServedPorts ports;
  std::shared_ptr<PhoneFiles> files = std::make_shared<PhoneFiles>();
  std::shared_ptr<InstallScript> script = std::make_shared<InstallScript>();
  std::shared_ptr<AppServicePeer> apps = std::make_shared<AppServicePeer>();
  std::vector<std::shared_ptr<AfcServer>> afc;
  PackageFolder folder;
};

TEST_F(DeviceInstall, AFolderClearsItsEarlierUploadStopsTheAppAndInstalls) {
  folder.file("A.app/Info.plist", info_plist("com.example.a"));
  folder.file("A.app/A", std::string_view("binary"));
  for (const std::string& path : {folder.path().string() + "/A.app", folder.path().string() + "/A.app/"}) {
    afc.clear();
    apps->signals.clear();
    EXPECT_EQ(install(path), R"({"ok":true})") << path;
    EXPECT_EQ(removed(), std::vector<std::string>{"PublicStaging/A.app"}) << path;
    ASSERT_NE(staged(), nullptr);
    EXPECT_EQ(*staged(), "PublicStaging/A.app");
    EXPECT_TRUE(script->package_present.back()) << "the folder was uploaded before the install request";
    EXPECT_EQ(apps->signals, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10, 9}})) << path;
  }
  const Dictionary& lookup = script->requests.front();
  EXPECT_EQ(*lookup.get_string("Command"), "Lookup");
  const Dictionary* options = lookup.get_dictionary("ClientOptions");
  EXPECT_EQ(*options->get_string("ApplicationType"), "User");
}

TEST_F(DeviceInstall, AFolderNamedLikeTheStagingAreaOrItsParentIsRefusedBeforeAnythingIsSent) {
  folder.file("A.app/Info.plist", info_plist("com.example.a"));
  for (const std::string& path : {folder.path().string() + "/A.app/.", folder.path().string() + "/A.app/.."}) {
    const std::string reply = install(path);
    EXPECT_TRUE(reply.starts_with(R"({"ok":false,"error":"install: )")) << reply;
    EXPECT_NE(reply.find("which names no folder to upload"), std::string::npos) << reply;
  }
  EXPECT_EQ(connections(), 0);
}

TEST_F(DeviceInstall, AnIpaIsInstalledAfterTheAppItNamesIsStopped) {
  const std::string ipa =
      folder.file("A.ipa", testing::python_zip("put('Payload/A.app/Info.plist', plist('com.example.a'))"));
  EXPECT_EQ(install(ipa), R"({"ok":true})");
  EXPECT_TRUE(removed().empty());
  EXPECT_EQ(apps->signals, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10, 9}}));
  ASSERT_NE(staged(), nullptr);
  EXPECT_TRUE(staged()->starts_with("PublicStaging/"));
}

TEST_F(DeviceInstall, StoppingTheAppNeverHoldsUpOrFailsTheInstall) {
  folder.file("A.app/Info.plist", info_plist("com.example.a"));
  apps->silent = true;
  EXPECT_EQ(install(folder.path().string() + "/A.app"), R"({"ok":true})");
  // An app the phone doesn't know: its processes are not even listed.
  apps->silent = false;
  script->lookup_reply = Dictionary{{"LookupResult", Dictionary{}}, {"Status", "Complete"}};
  EXPECT_EQ(install(folder.path().string() + "/A.app"), R"({"ok":true})");
  EXPECT_TRUE(apps->signals.empty());
  // A folder without a bundle: nothing is looked up.
  folder.folder("Bare.app");
  const std::size_t asked = script->requests.size();
  EXPECT_EQ(install(folder.path().string() + "/Bare.app"), R"({"ok":true})");
  EXPECT_EQ(script->requests.size(), asked + 1) << "only the install request";
}

TEST_F(DeviceInstall, FailuresOfTheInstallerAndItsLimitReachTheCaller) {
  folder.file("A.app/Info.plist", info_plist("com.example.a"));
  script->progress = {
      Dictionary{{"Error", "ApplicationVerificationFailed"}, {"ErrorDescription", "Failed to verify code signature"}}};
  const std::string refused = install(folder.path().string() + "/A.app");
  EXPECT_TRUE(refused.starts_with(R"({"ok":false,"error":"install: )")) << refused;
  EXPECT_NE(refused.find("Failed to verify code signature"), std::string::npos) << refused;

  script->progress = {Dictionary{{"PercentComplete", 10}}};
  EXPECT_EQ(install(folder.path().string() + "/A.app"), R"({"ok":false,"error":"timed out"})");
}

TEST_F(DeviceInstall, APackageThatFailsItsCheckIsNeverSent) {
  const std::string stray = folder.file("B.ipa", testing::python_zip("put('Payload/README')"));
  EXPECT_EQ(install(stray), R"({"ok":false,"invalid":true,"error":")" + stray +
                                R"( isn't an app's .ipa: Payload/README: it holds one app (.app) and nothing else"})");
  OwnDevice device(link());
  EXPECT_EQ(take(br_device_install(nullptr, stray.c_str())), R"({"ok":false,"error":"bad arguments"})");
  EXPECT_EQ(take(br_device_install(device, nullptr)), R"({"ok":false,"error":"bad arguments"})");
  EXPECT_EQ(connections(), 0);
}

}  // namespace
}  // namespace brindle_device::apps
