// The update rows of the menu, "Automatic Updates", and the update window in each of its states,
// reached through the menu with an updater serving from memory.
#include "companion/qt/update_window.hpp"

#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QTextBrowser>

#include "base/virtual_run_loop.hpp"
#include "companion/qt/companion_shell.hpp"
#include "companion/update/installation.hpp"
#include "companion/update/update_texts.hpp"
#include "phone/viewer/phone_canvas.hpp"
#include "tests/support/companion/companion_fakes.hpp"
#include "tests/support/phone/canvas_session.hpp"
#include "tests/support/phone/fake_canvas_window.hpp"
#include "tests/support/phone/scripted_library.hpp"
#include "tests/support/qt/qt_test_support.hpp"
#include "tests/support/update/update_fixture.hpp"

namespace valtric::companion::qt {
namespace {

namespace fs = std::filesystem;
using update::UpdateTexts;
using update::testing::FeedItem;

constexpr const char* feedURL = "https://orrin.test/appcast.xml";

// The shell, companion and updater around a virtual loop, with release 1.1.0 installed in a fresh
// folder. Members are built in the order they are declared: `installed` and `publisher` need
// `root`, and `previous` is set by making `loop` the main loop, so `loop` has to come before it.
class ShellUpdates : public ::testing::Test {
 protected:
  ShellUpdates() : previous(base::useMainLoop(&loop)) {
    valtric::testing::application();
    update::testing::installRelease(installed, "1.1.0");
    core::DashboardServices services;
    // The dashboard reads the virtual clock, so time passes only as the tests turn the loop.
    services.now = [this] { return loop.clock().now(); };
    model = std::make_shared<core::LiveDashboard>(services);
  }
  ~ShellUpdates() override {
    // The companion was made with a reference to the shell, so it lets go first. The former main
    // loop returns last, after both are gone.
    companion.reset();
    shell.reset();
    base::useMainLoop(previous);
  }

  // Ties the updater to the memory transport, the virtual loop and the publisher's key. Relaunches
  // are counted in `relaunches` rather than carried out.
  std::unique_ptr<update::Updater> updater(std::unique_ptr<update::testing::MemoryTransport> transport) {
    return std::make_unique<update::Updater>(
        update::testing::settingsAt(feedURL, publisher.publicKey),
        update::testing::environmentIn(loop, std::move(transport), root, installed, &relaunches));
  }
  // The shell with the companion and, unless `developer`, an updater serving `transport`.
  void open(std::unique_ptr<update::testing::MemoryTransport> transport, bool developer = false) {
    // A test may open more than once; the former pair is dropped in the same order as in the
    // destructor before new ones are made.
    companion.reset();
    shell.reset();
    shell =
        std::make_unique<CompanionShell_Qt>(model, core::CompanionSettings{}, [](const std::string&) { return false; });
    // Each system answer is a fixed refusal or nothing, so the companion finds no access,
    // microphone, agent or link whatever machine the tests run on.
    host::CompanionSystem system;
    system.accessGranted = [] { return false; };
    system.microphone = [] { return std::nullopt; };
    system.findAgent = [] { return nullptr; };
    system.makeLink = [](live::LiveConfig, live::LiveLink::Callbacks) { return nullptr; };
    companion = host::Companion::make(system, *shell, model);
    companion->attached = service;
    // A null updater stands for a developer build; the transport is then left unused.
    shell->attach(companion, developer ? nullptr : updater(std::move(transport)));
  }
  // The application menu is the first one in the menu bar of the shell's panel.
  QMenu* applicationMenu() { return shell->panel()->findChild<QMenuBar*>()->actions()[0]->menu(); }
  // Looks for the exact text and gives null when no row has it, which the developer test relies
  // on. The menu is searched anew on each call, so a row is never kept from an earlier shell.
  QAction* row(const char* title) {
    for (QAction* a : applicationMenu()->actions())
      if (a->text() == title) return a;
    return nullptr;
  }
  UpdateWindow& window() { return *shell->updateWindow(); }

  fs::path root = update::testing::freshFolder("shell-updates");
  fs::path installed = root / "Varora Orrin";
  update::testing::Publisher publisher{root};
  base::VirtualRunLoop loop{0};
  base::RunLoop* previous;
  std::shared_ptr<core::LiveDashboard> model;
  std::shared_ptr<testing::FakeService> service = std::make_shared<testing::FakeService>();
  std::unique_ptr<CompanionShell_Qt> shell;
  std::shared_ptr<host::Companion> companion;
  int relaunches = 0;
};

TEST_F(ShellUpdates, TheMenuHasBothUpdateRows) {
  open(std::make_unique<update::testing::MemoryTransport>());
  std::vector<std::string> rows;
  // Separators are written as "-", so one comparison covers the rows, their order and their
  // grouping.
  for (QAction* a : applicationMenu()->actions()) rows.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(rows,
            (std::vector<std::string>{"Settings\u2026", "Check for Updates\u2026", "Automatic Updates", "-",
                                      "View iPhone", "Show Varora Orrin", "Close Window", "-", "Quit Varora Orrin"}));
  // An empty shortcut means the row can be reached only through the menu, not by a key.
  EXPECT_TRUE(row("Check for Updates\u2026")->shortcut().isEmpty());
  EXPECT_TRUE(row("Automatic Updates")->isCheckable());
  EXPECT_FALSE(row("Automatic Updates")->isChecked()) << "checks are automatic at first, downloads are not";
  // Makes the row the highlighted one for the picture.
  applicationMenu()->setActiveAction(row("Automatic Updates"));
  valtric::testing::screenshot(applicationMenu(), "companion-menu-updates");
  applicationMenu()->hide();
}

TEST_F(ShellUpdates, AutomaticUpdatesSetsBothChecksAndDownloads) {
  struct Case {
    bool checks, downloads;
    bool marked, after;
  };
  // The row is marked only when checks and downloads are both on, and a toggle sets both to the
  // opposite of the mark. Checks without downloads is unmarked, so the toggle turns both on; both
  // on is marked, so it turns both off.
  for (const auto& c : {Case{true, false, false, true}, Case{true, true, true, false}, Case{false, true, false, true},
                        Case{false, false, false, true}}) {
    update::UpdatePreferences preferences;
    preferences.automaticChecks = c.checks;
    preferences.automaticDownloads = c.downloads;
    // Saved before `open`, so that the updater made there starts with these values.
    ASSERT_TRUE(preferences.save(root / "updates.json"));
    open(std::make_unique<update::testing::MemoryTransport>());
    EXPECT_EQ(row("Automatic Updates")->isChecked(), c.marked) << c.checks << c.downloads;
    shell->toggleUpdates();
    EXPECT_EQ(shell->updates()->automaticallyChecks(), c.after) << c.checks << c.downloads;
    EXPECT_EQ(shell->updates()->automaticallyDownloads(), c.after) << c.checks << c.downloads;
    EXPECT_EQ(row("Automatic Updates")->isChecked(), c.after);
    // Read back from the file: the toggle has to be stored as well as held in memory.
    const auto saved = update::UpdatePreferences::load(root / "updates.json");
    EXPECT_EQ(saved.automaticChecks && saved.automaticDownloads, c.after);
    // A second toggle, this time through the row, goes back to the opposite of `after`.
    row("Automatic Updates")->trigger();
    EXPECT_EQ(shell->updates()->automaticallyChecks(), !c.after) << "the menu row does the same";
  }
}

TEST_F(ShellUpdates, ADeveloperBuildHasNoUpdaterAndNoRows) {
  open(nullptr, true);
  EXPECT_EQ(shell->updates(), nullptr);
  EXPECT_EQ(row("Check for Updates\u2026"), nullptr);
  EXPECT_EQ(row("Automatic Updates"), nullptr);
  shell->toggleUpdates();  // nothing
}

TEST_F(ShellUpdates, CheckForUpdatesTellsTheResult) {
  auto transport = std::make_unique<update::testing::MemoryTransport>();
  // The feed's single entry has the installed version, 1.1.0, so there is nothing newer to offer.
  transport->files[feedURL] = update::testing::appcast({FeedItem{"1.1.0", "https://orrin.test/a.zip", 10, "s"}});
  // Kept because `open` takes the transport over; the pointer holds while this shell's updater
  // lives, and lets the feed be changed between two checks.
  auto* served = transport.get();
  open(std::move(transport));
  row("Check for Updates\u2026")->trigger();
  EXPECT_EQ(window().state(), UpdateWindow::State::upToDate);
  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(window().title(), "You're up to date.");
  EXPECT_EQ(window().information(), "Varora Orrin 1.1.0 is the newest version available.");
  valtric::testing::screenshot(&window(), "update-up-to-date");

  // Cut off in the middle of an item, so the feed cannot be read as XML and the second check ends
  // in a refusal.
  served->files[feedURL] = "<rss><channel><item>";
  row("Check for Updates\u2026")->trigger();
  EXPECT_EQ(window().state(), UpdateWindow::State::failed);
  EXPECT_EQ(window().information().toStdString(), UpdateTexts::feedUnreadable);
  valtric::testing::screenshot(&window(), "update-refused");
}

TEST_F(ShellUpdates, AnUpdateIsOfferedWithItsNotesAndWaitsWhileTheViewerIsOpen) {
  auto transport = std::make_unique<update::testing::MemoryTransport>();
  // Puts release 1.2.0 into the transport and gives back its feed item. The notes' address is
  // added to that item before the feed is written, or the feed would not name it.
  auto item = update::testing::serveRelease(*transport, publisher, root, "1.2.0", feedURL);
  item.notes = "https://orrin.test/notes.html";
  transport->files[feedURL] = update::testing::appcast({item});
  // Besides plain text the notes name a local file as an image and hold a link, the two things the
  // view must not follow.
  transport->files[*item.notes] =
      "<h2>Varora Orrin 1.2.0</h2><ul><li>Calls reconnect after a Wi-Fi change.</li><li>The viewer follows the phone "
      "when it turns.</li><li>Typed answers show when they were received.</li></ul>"
      "<img src=\"file:///etc/hostname\"><a href=\"https://orrin.valtric.app\">More</a>";
  open(std::move(transport));
  row("Check for Updates\u2026")->trigger();
  ASSERT_EQ(window().state(), UpdateWindow::State::found);
  EXPECT_EQ(window().title().toStdString(), UpdateTexts::foundTitle);
  EXPECT_EQ(window().information(),
            "Varora Orrin 1.2.0 is now available\u2014you have 1.1.0. Would you like to install "
            "it now?");
  EXPECT_TRUE(window().notes().contains("Calls reconnect after a Wi-Fi change."));
  auto* notes = window().findChild<QTextBrowser*>();
  ASSERT_NE(notes, nullptr);
  // Asks the document directly for a system file and for this source file, each as an image and as
  // a style sheet. Every answer has to be empty, whichever of the two types is asked for.
  for (const QUrl& name : {QUrl("file:///etc/hostname"), QUrl::fromLocalFile(__FILE__)}) {
    for (int type : {QTextDocument::ImageResource, QTextDocument::StyleSheetResource}) {
      const QVariant loaded = notes->document()->resource(type, name);
      EXPECT_TRUE(loaded.toByteArray().isEmpty() && loaded.value<QImage>().isNull())
          << "nothing the notes name is loaded: " << name.toString().toStdString();
    }
  }
  EXPECT_FALSE(notes->openLinks());
  auto* install = valtric::testing::findShown<QPushButton>(&window(), "Install and Relaunch");
  ASSERT_NE(install, nullptr);
  EXPECT_NE(valtric::testing::findShown<QPushButton>(&window(), "Later"), nullptr);
  valtric::testing::screenshot(&window(), "update-found");

  phone::testing::ScriptedLibrary library;
  // A viewer held by the service counts as open, and that is what holds the relaunch back below.
  service->viewer = phone::viewer::PhoneCanvas::make(phone::testing::scriptedSession(library), std::nullopt, false,
                                                     std::make_unique<phone::testing::FakeCanvasWindow>(1000.0));
  install->click();
  loop.runFor(0);
  EXPECT_EQ(window().state(), UpdateWindow::State::waiting) << "no relaunch while the viewer is open";
  EXPECT_EQ(update::testing::installedVersion(installed), "1.1.0");
  valtric::testing::screenshot(&window(), "update-waiting");
  // Closing in the waiting state only hides the window; the update itself still waits. Five
  // seconds on, with the viewer still open, the window has not come back.
  window().close();
  loop.runFor(5);
  EXPECT_FALSE(window().isVisible());

  service->viewer.reset();
  // The updater tries again after this time. With the viewer gone it makes the offer anew instead
  // of relaunching unasked.
  loop.runFor(update::Updater::relaunchRetry);
  ASSERT_EQ(window().state(), UpdateWindow::State::found) << "offered again";
  EXPECT_TRUE(window().isVisible());
  // The second click meets no open viewer: the new version is in place and the one relaunch
  // counted before the loop turns again.
  valtric::testing::findShown<QPushButton>(&window(), "Install and Relaunch")->click();
  EXPECT_EQ(update::testing::installedVersion(installed), "1.2.0");
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(service->calls.back(), "shutdown") << "the companion quits for the relaunch";
}

TEST(UpdateWindowStates, Downloading) {
  valtric::testing::application();
  UpdateWindow window;
  // Without an updater attached, `progress` can be called directly. The first call comes in state
  // none, so it goes through `present` and shows the window.
  window.progress(1200000, 3400000);
  EXPECT_EQ(window.state(), UpdateWindow::State::downloading);
  EXPECT_EQ(window.title().toStdString(), UpdateTexts::downloading);
  EXPECT_EQ(window.information(), "1.2 MB of 3.4 MB");
  EXPECT_NE(valtric::testing::findShown<QPushButton>(&window, "Cancel"), nullptr);
  valtric::testing::screenshot(&window, "update-downloading");
  // Received equals total, so the title changes to the preparing text although the state stays
  // downloading.
  window.progress(3400000, 3400000);
  EXPECT_EQ(window.title().toStdString(), UpdateTexts::preparing);
}

TEST(UpdateWindowStates, ADownloadClosedOutOfSightStaysSoUntilItsOutcome) {
  valtric::testing::application();
  UpdateWindow window;
  window.progress(1200000, 3400000);
  ASSERT_TRUE(window.isVisible());
  // closeEvent hides the window but leaves the state at downloading, which is why the next two
  // calls change only the bar and the texts.
  window.close();
  window.progress(2400000, 3400000);
  window.progress(3400000, 3400000);
  EXPECT_FALSE(window.isVisible()) << "a chunk or the check brings the window back";
  EXPECT_EQ(window.state(), UpdateWindow::State::downloading);
  EXPECT_EQ(window.title().toStdString(), UpdateTexts::preparing);
  // An outcome goes through `present`, which shows the window whether or not it was closed before.
  window.failed("The update is damaged.");
  EXPECT_TRUE(window.isVisible()) << "the outcome is shown";
  EXPECT_EQ(window.state(), UpdateWindow::State::failed);
}

}  // namespace
}  // namespace valtric::companion::qt
