// The updater's roads: releases served over HTTPS by Python's server, signed by Python's
// cryptography, installed into a folder of the test's own; the schedule on virtual time.
#include "companion/update/updater.hpp"

#include <gtest/gtest.h>

#include "base/virtual_run_loop.hpp"
#include "companion/update/archive_file.hpp"
#include "companion/update/bundle_information.hpp"
#include "companion/update/installation.hpp"
#include "companion/update/qt_transport.hpp"
#include "companion/update/update_texts.hpp"
#include "tests/support/update/update_fixture.hpp"

namespace valtric::companion::update {
namespace {

namespace fs = std::filesystem;
using testing::FeedItem;

using testing::RecordingUser;

// The base of the suites here. The updater's environment is made of callbacks that point back into
// this object: time comes from the virtual loop, free space can be overridden, and relaunches,
// quits and log lines are recorded instead of carried out, so a test can count them.
class UpdaterTest : public ::testing::Test {
 public:
  // Added to the loop's clock to make a wall time: after an hour of virtual time the updater reads
  // 1767229200.
  static constexpr double epoch = 1767225600;  // seconds since 1970 when the loop's clock reads 0

  // Version 1.1.0 is the baseline that the feeds are measured against and that
  // expectNothingInstalled looks for afterwards.
  void SetUp() override { testing::installRelease(installed, "1.1.0"); }
  // The updater's callbacks capture this fixture, and some fields they use are declared after
  // `updater`, so they would be destroyed before it. Resetting it here ends it while all of them
  // still exist.
  void TearDown() override { updater.reset(); }

  // Takes the transport so that one set-up serves both the HTTPS and the in-memory suites. A
  // second call in the same test replaces the updater, while the recorded counts and the files
  // under `root` stay.
  void start(UpdateSettings s, std::unique_ptr<Transport> transport) {
    Updater::Environment env;
    env.loop = &loop;
    env.transport = std::move(transport);
    env.preferences = root / "updates.json";
    env.downloads = root / "cache" / "Updates";
    env.installation = installed;
    // Wall time and timers share one source, so running the loop forward moves the saved check
    // times along with the schedule.
    env.wallClock = [this] { return epoch + loop.clock().now(); };
    // `room` is read on every call, so a test may set it before or after start; while it is empty
    // the real disk answers.
    env.freeSpace = [this](const fs::path& folder) { return room ? *room : freeSpace(folder); };
    // Work meant for the background runs inline, which keeps the tests on one thread. With
    // holdChecks set it is parked instead, so that a test can act, for instance cancel, before the
    // task has run.
    env.background = [this](std::function<void()> task) {
      if (holdChecks) {
        held.push_back(std::move(task));
      } else {
        task();
      }
    };
    env.relaunch = [this](const Installation& installation, const std::string& program) {
      relaunched.push_back((installation.folder() / program).string());
    };
    env.log = [this](const std::string& line) { logged.push_back(line); };
    updater = std::make_unique<Updater>(std::move(s), std::move(env));
    // The first callback answers whether the program may be relaunched now and counts how often it
    // was asked; the second counts requests to quit.
    updater->start(user, {[this] {
                            ++asked;
                            return may;
                          },
                          [this] { ++quits; }});
  }
  // The download folders the updater left behind.
  std::size_t downloadsLeft() {
    // With the error code, a folder that was never created gives the end iterator and a count of 0
    // instead of an exception.
    std::error_code ignored;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(root / "cache" / "Updates", ignored); it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  }
  // A refusal or a cancel must leave no trace: the old version in place, no kept copy, no
  // relaunch, no quit, no leftover download, and no file named "escaped", the name that the
  // archives with outside paths try to write. `what` names the case in the failure output.
  void expectNothingInstalled(const std::string& what) {
    EXPECT_EQ(testing::installedVersion(installed), "1.1.0") << what;
    EXPECT_FALSE(fs::exists(Installation(installed).kept())) << what;
    EXPECT_TRUE(relaunched.empty()) << what;
    EXPECT_EQ(quits, 0) << what;
    EXPECT_EQ(downloadsLeft(), 0u) << what;
    EXPECT_FALSE(fs::exists(root / "escaped")) << what;
  }

  fs::path root = testing::freshFolder("updater");
  fs::path installed = root / "Applications" / "Varora Orrin";
  base::VirtualRunLoop loop{0};
  RecordingUser user;
  std::unique_ptr<Updater> updater;
  bool may = true;
  int asked = 0, quits = 0;
  // Free bytes to report; empty means the disk's real figure.
  std::optional<std::uint64_t> room;
  std::vector<std::string> relaunched, logged;
  bool holdChecks = false;  // the checks of archives wait in `held`
  std::vector<std::function<void()>> held;
};

// Against Python's HTTPS server, with releases signed by Python's cryptography.
class UpdaterRoad : public UpdaterTest {
 public:
  // The server and the keys are made once per suite and shared by its tests. UpdaterRefusals
  // inherits these functions, so they run again for that suite and the pointers are set anew.
  static void SetUpTestSuite() {
    testing::application();
    server = new testing::HttpsFiles(testing::freshFolder("served"));
    publisher = new testing::Publisher(testing::freshFolder("publisher"));
  }
  static void TearDownTestSuite() {
    delete server;
    delete publisher;
  }

  // Publishes a signed archive of `entries` and gives its feed item.
  FeedItem publish(const std::string& version, const nlohmann::json& entries) {
    // The counter keeps names apart within a test: publishing 1.2.0 twice gives names ending in
    // "-1.2.0-1.zip" and "-1.2.0-2.zip", so a second archive does not overwrite the first.
    const std::string name = "Varora-Orrin-" + version + "-" + std::to_string(++published) + ".zip";
    const fs::path archive = server->folder() / name;
    testing::zipArchive(entries, archive);
    // Length and signature are taken from the finished file, so the item is consistent as
    // returned; a test that wants a mismatch changes the item afterwards.
    return FeedItem{version, server->url(name), fs::file_size(archive), publisher->sign(archive)};
  }
  FeedItem publish(const std::string& version) { return publish(version, testing::releaseEntries(version)); }
  void serveFeed(const std::string& text) {
    const std::string name = "appcast-" + std::to_string(++published) + ".xml";
    testing::writeFile(server->folder() / name, text);
    // The feed's address is given in the settings, so the feed file has to be written before the
    // updater starts. The transport gets the test server's own authority for its HTTPS connection.
    start(testing::settingsAt(server->url(name), publisher->publicKey),
          std::make_unique<QtTransport>(QByteArray::fromStdString(server->authority())));
  }
  void serveFeed(const std::vector<FeedItem>& items) { serveFeed(testing::appcast(items)); }
  // Asks for a check and waits until the person is told something.
  void checkNow() {
    // Counted before the call, because an answer may come during it and because messages from
    // earlier steps must not end the wait.
    const std::size_t before = user.told.size();
    updater->checkForUpdates();
    // A failed ASSERT leaves only this helper, not the test that called it; the expectations after
    // it still run.
    ASSERT_TRUE(testing::until(loop, [&] { return user.told.size() > before; }));
  }
  void installNow() {
    const std::size_t before = user.told.size();
    updater->install();
    // An install that succeeds tells the person nothing and ends in a quit, while a refused or
    // postponed one ends in a message, so either one ends the wait.
    ASSERT_TRUE(testing::until(loop, [&] { return user.told.size() > before || quits > 0; }));
  }

  static inline testing::HttpsFiles* server = nullptr;
  static inline testing::Publisher* publisher = nullptr;
  int published = 0;
};

TEST_F(UpdaterRoad, NothingNewerIsUpToDate) {
  // One item is older and one equals the installed version, so treating "same" as "newer" would
  // fail here.
  auto older = publish("1.0.9"), same = publish("1.1.0");
  serveFeed({older, same});
  checkNow();
  EXPECT_EQ(user.told, (std::vector<std::string>{"up to date 1.1.0"}));
  EXPECT_EQ(updater->phase(), Updater::Phase::idle);
  // A check that finds nothing still counts as a check: its wall time is saved, and the schedule
  // later starts from it.
  EXPECT_EQ(UpdatePreferences::load(root / "updates.json").lastCheck, epoch + loop.clock().now());
  expectNothingInstalled("up to date");
}

TEST_F(UpdaterRoad, ANewerReleaseIsOfferedInstalledAndRelaunchedOnceAsked) {
  testing::writeFile(server->folder() / "notes-1.2.0.html", "<h1>Calls that reconnect</h1>");
  auto release = publish("1.2.0");
  // The feed carries only the address of the notes; the offer must arrive with the text behind it.
  release.notes = server->url("notes-1.2.0.html");
  // The newest release stands between two others, so taking simply the first or the last item
  // would offer the wrong one.
  serveFeed({publish("1.1.5"), release, publish("1.1.9")});
  checkNow();
  ASSERT_EQ(user.told, (std::vector<std::string>{"found 1.2.0"}));
  EXPECT_EQ(user.offer->current, "1.1.0");
  EXPECT_EQ(user.offer->notes, "<h1>Calls that reconnect</h1>");
  EXPECT_EQ(testing::installedVersion(installed), "1.1.0") << "nothing happens before the person chooses";

  installNow();
  EXPECT_EQ(user.told, (std::vector<std::string>{"found 1.2.0"})) << "no window in between";
  // Progress ends with all bytes received, and both numbers equal the length stated in the feed.
  EXPECT_EQ(user.received, *release.length);
  EXPECT_EQ(user.total, *release.length);
  EXPECT_EQ(asked, 1) << "the companion is asked before the relaunch";
  EXPECT_EQ(testing::installedVersion(installed), "1.2.0");
  EXPECT_EQ(testing::readFile(installed / "lib/notes.txt"), "release 1.2.0");
  // kept() is where the replaced copy goes; it must still be a readable 1.1.0 release after the
  // new one is in place.
  EXPECT_EQ(BundleInformation::read(Installation(installed).kept())->version, "1.1.0")
      << "the old files stay until the new program starts";
  EXPECT_EQ(relaunched, (std::vector<std::string>{(installed / "valtric-companion").string()}));
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(downloadsLeft(), 0u);
}

// One row of the refusal table. `change` receives an item already published as a valid 1.2.0, so
// whatever it alters is the only thing wrong; returning nullopt serves the item as it then stands.
struct Refusal {
  const char* what;
  // Changes the published release or the feed; the text of the feed when it is not the items'.
  std::function<std::optional<std::string>(UpdaterRoad&, FeedItem&)> change;
  // Compared in full after the prefix "failed ", so the row fixes the reason for the refusal and
  // not merely that there was one.
  std::string_view sentence;
  bool atCheck;  // refused before anything is offered
};

// UpdaterRoad already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class UpdaterRefusals : public UpdaterRoad, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UpdaterRefusals, EachIsOneSentenceAndNothingIsInstalled) {
  const auto& refusal = GetParam();
  auto item = publish("1.2.0");
  // Runs before the feed is written and the updater started, since both depend on what it changes.
  const auto text = refusal.change(*this, item);
  if (text) {
    serveFeed(*text);
  } else {
    serveFeed({item});
  }
  checkNow();
  // A fault visible in the feed is the answer to the check itself. The others must first be
  // offered like any release and fail only once the install is asked for.
  if (!refusal.atCheck) {
    ASSERT_EQ(user.told, (std::vector<std::string>{"found 1.2.0"})) << refusal.what;
    installNow();
  }
  EXPECT_EQ(user.told.back(), "failed " + std::string(refusal.sentence)) << refusal.what;
  EXPECT_EQ(updater->phase(), Updater::Phase::idle);
  EXPECT_EQ(asked, 0) << "nothing to relaunch";
  expectNothingInstalled(refusal.what);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal; without it a failing case would print the struct as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.what; }

// Rows marked true are refused from the feed alone: text cut after 300 characters, no signature,
// or a plain HTTP address. Rows marked false pass the check and are refused during the install.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterRefusals,
    ::testing::Values(Refusal{"a feed that does not parse",
                              [](UpdaterRoad&, FeedItem& item) { return testing::appcast({item}).substr(0, 300); },
                              UpdateTexts::feedUnreadable, true},
                      Refusal{"an item without a signature",
                              [](UpdaterRoad&, FeedItem& item) {
                                item.signature.reset();
                                return std::nullopt;
                              },
                              UpdateTexts::unsigned_, true},
                      Refusal{"a wrong signature",
                              [](UpdaterRoad& road, FeedItem& item) {
                                // The other archive is signed with the same key but has different
                                // contents, since its entries are those of 1.2.9. The signature is
                                // therefore genuine, just not for the file at this item's address.
                                item.signature =
                                    road.publish("1.2.0", testing::releaseEntries("1.2.9")).signature;  // another's
                                return std::nullopt;
                              },
                              UpdateTexts::badSignature, false},
                      Refusal{"a wrong length",
                              [](UpdaterRoad&, FeedItem& item) {
                                *item.length += 1;
                                // Only the stated length is off by one; the file and its signature
                                // still match, so the length check alone must catch it.
                                return std::nullopt;
                              },
                              UpdateTexts::wrongLength, false},
                      Refusal{"a download cut short",
                              [](UpdaterRoad&, FeedItem& item) {
                                // Inserts a folder before the file name, turning ".../name.zip"
                                // into ".../cut/name.zip", the address under which the server
                                // breaks off the transfer.
                                item.url.insert(item.url.rfind('/') + 1, "cut/");
                                return std::nullopt;
                              },
                              UpdateTexts::cutShort, false},
                      Refusal{"a path out of the archive's folder",
                              [](UpdaterRoad& road, FeedItem& item) {
                                auto entries = testing::releaseEntries("1.2.0");
                                // The first ".." cancels "Varora Orrin"; the other two climb above
                                // the folder the archive is unpacked into.
                                entries.push_back({{"name", "Varora Orrin/../../../escaped"}, {"data", "x"}});
                                // Published anew so that length and signature fit the altered
                                // archive, which leaves the path as the only reason to refuse it.
                                item = road.publish("1.2.0", entries);
                                return std::nullopt;
                              },
                              UpdateTexts::outsidePath, false},
                      Refusal{"a link out of the archive's folder",
                              [](UpdaterRoad& road, FeedItem& item) {
                                auto entries = testing::releaseEntries("1.2.0");
                                // A link's target counts from the folder holding the link: one
                                // ".." leaves "Varora Orrin" and three more go above the unpacking
                                // folder. The entry's own path is harmless, so the target has to
                                // be examined too.
                                entries.push_back({{"name", "Varora Orrin/escaped"}, {"link", "../../../../escaped"}});
                                item = road.publish("1.2.0", entries);
                                return std::nullopt;
                              },
                              UpdateTexts::outsidePath, false},
                      Refusal{"no space left on the disk",
                              [](UpdaterRoad& road, FeedItem&) {
                                // 100 bytes are fewer than the release needs; the archive itself
                                // is left untouched.
                                road.room = 100;
                                return std::nullopt;
                              },
                              UpdateTexts::diskFull, false},
                      Refusal{"a downgrade in a newer item's clothes",
                              [](UpdaterRoad& road, FeedItem& item) {
                                // The feed says 1.2.0 while the files inside say 1.0.0, and length
                                // and signature are right for that archive. Only the version read
                                // from the unpacked release can reveal the difference.
                                auto older = road.publish("1.2.0", testing::releaseEntries("1.0.0"));
                                item = older;
                                return std::nullopt;
                              },
                              UpdateTexts::downgrade, false},
                      Refusal{"an archive without the program",
                              [](UpdaterRoad& road, FeedItem& item) {
                                auto entries = testing::releaseEntries("1.2.0");
                                // Removes the third entry, which has to be the program; this
                                // depends on the order in which releaseEntries lists them.
                                entries.erase(2);
                                item = road.publish("1.2.0", entries);
                                return std::nullopt;
                              },
                              UpdateTexts::notTheApp, false},
                      Refusal{"a download over plain HTTP",
                              [](UpdaterRoad&, FeedItem& item) {
                                // Names under ".invalid" never resolve, so the refusal has to come
                                // from the scheme and not from a failed connection.
                                item.url = "http://updates.invalid/Varora-Orrin-1.2.0.zip";
                                return std::nullopt;
                              },
                              UpdateTexts::insecure, true},
                      Refusal{"a download redirected to plain HTTP",
                              [](UpdaterRoad&, FeedItem& item) {
                                // The feed's address is still HTTPS and passes the check; the
                                // server's redirect shows only while downloading.
                                item.url.insert(item.url.rfind('/') + 1, "away/");
                                return std::nullopt;
                              },
                              UpdateTexts::insecure, false}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "a wrong
      // length" becomes "a_wrong_length". Two rows whose texts turn into the same name would
      // clash.
      std::string name;
      for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST_F(UpdaterRoad, WhileTheCompanionMayNotRelaunchTheUpdateWaitsAndIsOfferedAgain) {
  serveFeed({publish("1.2.0")});
  checkNow();
  // Set only after the offer, so the release is downloaded and checked and then stops at the
  // question before the relaunch.
  may = false;
  installNow();
  EXPECT_EQ(user.told, (std::vector<std::string>{"found 1.2.0", "waiting"}));
  EXPECT_EQ(updater->phase(), Updater::Phase::waiting);
  loop.runFor(30);
  EXPECT_EQ(user.told.size(), 2u) << "not offered while the answer stays no";
  // At least 30 questions in 30 seconds: the updater keeps asking about once a second, but
  // silently.
  EXPECT_GE(asked, 30);
  EXPECT_EQ(testing::installedVersion(installed), "1.1.0") << "nothing is replaced while the old program runs on";

  may = true;
  // One retry period after the answer turns to yes is enough for the offer to return, now marked
  // "ready".
  loop.runFor(Updater::relaunchRetry);
  EXPECT_EQ(user.told.back(), "found 1.2.0 ready");
  loop.runFor(10);
  EXPECT_EQ(user.told.size(), 3u) << "offered once";
  // The second install uses the release that is already waiting, and this time it goes through to
  // the quit.
  installNow();
  EXPECT_EQ(testing::installedVersion(installed), "1.2.0");
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(relaunched.size(), 1u);
}

TEST_F(UpdaterRoad, CancelStopsTheDownloadOrDropsTheCheckedRelease) {
  serveFeed({publish("1.2.0")});
  checkNow();
  // Called directly and not through installNow, which waits for a message or a quit; a cancelled
  // download brings neither.
  updater->install();
  EXPECT_EQ(updater->phase(), Updater::Phase::downloading);
  updater->cancel();
  ASSERT_TRUE(testing::until(loop, [&] { return updater->phase() == Updater::Phase::idle; }));
  EXPECT_EQ(user.told, (std::vector<std::string>{"found 1.2.0"})) << "a cancel is no failure";
  expectNothingInstalled("cancelled download");

  checkNow();
  // From here the check of the archive is parked, which holds the updater in the unpacking phase
  // long enough to cancel it there.
  holdChecks = true;
  updater->install();
  ASSERT_TRUE(testing::until(loop, [&] { return !held.empty(); }));
  EXPECT_EQ(updater->phase(), Updater::Phase::unpacking);
  updater->cancel();
  // The parked check finishes after the cancel. Its late result, delivered when the loop runs,
  // must not revive the dropped release.
  held.front()();
  loop.runFor(0);
  EXPECT_EQ(updater->phase(), Updater::Phase::idle);
  EXPECT_EQ(asked, 0) << "a dropped release asks nothing";
  // The two messages are the offers of the two checks; neither cancel added one.
  EXPECT_EQ(user.told.size(), 2u);
  expectNothingInstalled("cancelled check");
}

TEST_F(UpdaterRoad, ACopyThatIsNoInstalledReleaseOffersButDoesNotDownload) {
  // Without this file the folder no longer counts as an installed release. The check works all the
  // same, but the install is refused before any byte is fetched.
  fs::remove(installed / "Info.plist");
  serveFeed({publish("1.2.0")});
  checkNow();
  installNow();
  EXPECT_EQ(user.told, (std::vector<std::string>{"found 1.2.0", "failed " + std::string(UpdateTexts::notInstalled)}));
  EXPECT_EQ(user.total, 0u) << "nothing was downloaded";
}

// The schedule and the build's settings, with a transport that serves from memory at once.
class UpdaterSchedule : public UpdaterTest {
 protected:
  // The preferences must be on disk before the start, because the updater takes its schedule from
  // them. The default feed is valid and empty, so a check succeeds and finds nothing.
  void startWith(UpdatePreferences preferences, const std::string& feed = "<rss><channel/></rss>") {
    ASSERT_TRUE(preferences.save(root / "updates.json"));
    auto transport = std::make_unique<testing::MemoryTransport>();
    // The updater takes ownership of the transport; this pointer is good only as long as that
    // updater lives.
    served = transport.get();
    served->files["https://orrin.test/appcast.xml"] = feed;
    start(testing::settingsAt("https://orrin.test/appcast.xml", key), std::move(transport));
  }
  static constexpr double hour = 3600, day = 24 * hour;
  const std::string key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  testing::MemoryTransport* served = nullptr;
};

TEST_F(UpdaterSchedule, ChecksOnceAnIntervalWhileAutomaticChecksAreOn) {
  UpdatePreferences preferences;
  preferences.lastCheck = epoch - hour;
  startWith(preferences);
  // The last check lies 3600 s back, so the next is due 82800 s from now. This runs to 82799 with
  // no fetch, and the next two seconds cross the mark.
  loop.runFor(day - hour - 1);
  EXPECT_EQ(served->fetches, 0) << "the last check was an hour before the start";
  loop.runFor(2);
  EXPECT_EQ(served->fetches, 1);
  loop.runFor(day);
  EXPECT_EQ(served->fetches, 2);
  EXPECT_TRUE(user.told.empty()) << "checks nobody asked for tell nothing when nothing is new";

  updater->setAutomaticallyChecks(false);
  // Three intervals pass unused while checks are off, which also makes the next one overdue when
  // they are switched on again.
  loop.runFor(3 * day);
  EXPECT_EQ(served->fetches, 2);
  EXPECT_FALSE(UpdatePreferences::load(root / "updates.json").automaticChecks);
  updater->setAutomaticallyChecks(true);
  loop.runFor(Updater::startDelay + 0.1);
  EXPECT_EQ(served->fetches, 3) << "overdue, so soon after being switched on";
}

TEST_F(UpdaterSchedule, TheIntervalIsASettingAndAFirstStartChecksSoon) {
  UpdatePreferences preferences;
  preferences.checkInterval = 2 * hour;
  startWith(preferences);
  // With no earlier check saved, the first is due at once but still waits for the start delay. The
  // two runs stop 0.1 s before and after it.
  loop.runFor(Updater::startDelay - 0.1);
  EXPECT_EQ(served->fetches, 0);
  loop.runFor(0.2);
  EXPECT_EQ(served->fetches, 1);
  loop.runFor(2 * hour);
  EXPECT_EQ(served->fetches, 2);
  EXPECT_EQ(updater->checkInterval(), 2 * hour);
}

TEST_F(UpdaterSchedule, AClockSetBackDoesNotPutTheCheckOffPastOneInterval) {
  UpdatePreferences preferences;
  // A last check 30 days ahead, as left behind when the clock is set back. Counted from that time
  // the next would come after 31 days, yet it must come within one.
  preferences.lastCheck = epoch + 30 * day;
  startWith(preferences);
  loop.runFor(day + 1);
  EXPECT_EQ(served->fetches, 1);
}

TEST_F(UpdaterSchedule, AScheduledCheckThatFailsTellsNobody) {
  UpdatePreferences preferences;
  // The unclosed element makes the feed unreadable.
  startWith(preferences, "<rss>");
  loop.runFor(Updater::startDelay + 1);
  EXPECT_EQ(served->fetches, 1);
  EXPECT_TRUE(user.told.empty());
  // The scheduled failure goes to the log only; the same failure after checkForUpdates is told to
  // the person.
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Update refused: " + std::string(UpdateTexts::feedUnreadable)),
            logged.end());
  updater->checkForUpdates();
  EXPECT_EQ(user.told, (std::vector<std::string>{"failed " + std::string(UpdateTexts::feedUnreadable)}));
}

TEST_F(UpdaterSchedule, BuildsWithoutAFeedOrAKeySaySo) {
  struct Case {
    std::string feed, key;
    std::string_view sentence;
  };
  // Each turn starts a new updater on the same fixture, so the earlier message is cleared first.
  // The cases are no feed address, an empty key and a malformed key.
  for (const auto& c :
       {Case{"", key, UpdateTexts::noFeed}, Case{"https://orrin.test/appcast.xml", "", UpdateTexts::badKey},
        Case{"https://orrin.test/appcast.xml", "AAAA", UpdateTexts::badKey}}) {
    user.told.clear();
    start(testing::settingsAt(c.feed, c.key), std::make_unique<testing::MemoryTransport>());
    updater->checkForUpdates();
    EXPECT_EQ(user.told, (std::vector<std::string>{"failed " + std::string(c.sentence)})) << c.feed << " " << c.key;
  }
}

TEST_F(UpdaterSchedule, WithAutomaticDownloadsAScheduledCheckOffersTheUpdateReady) {
  const auto folder = testing::freshFolder("memory-release");
  const testing::Publisher publisher(folder);
  UpdatePreferences preferences;
  // With this setting the scheduled check goes on to download and verify by itself, so the first
  // message is already the "ready" offer.
  preferences.automaticDownloads = true;
  ASSERT_TRUE(preferences.save(root / "updates.json"));
  auto transport = std::make_unique<testing::MemoryTransport>();
  testing::serveRelease(*transport, publisher, folder, "1.2.0", "https://orrin.test/appcast.xml");
  start(testing::settingsAt("https://orrin.test/appcast.xml", publisher.publicKey), std::move(transport));
  loop.runFor(Updater::startDelay + 1);
  EXPECT_EQ(user.told, (std::vector<std::string>{"found 1.2.0 ready"}));
  EXPECT_EQ(user.total, 0u) << "downloaded without a window";
  // No waiting is needed: the release is already downloaded, and background work runs inline.
  updater->install();
  EXPECT_EQ(testing::installedVersion(installed), "1.2.0");
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace valtric::companion::update
