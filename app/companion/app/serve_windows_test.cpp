/*
 * Checks when a display counts as present, then drives the viewer through a service fixture with
 * Qt's offscreen platform. The viewer tests take only the window factory from the serving
 * environment and keep the fixture's own loop and phone library, so that time and taps stay under
 * their control. The probe tests cover which folders the hook accepts, and how pictures and taps
 * pass through files in such a folder.
 */
#include "companion/app/serve_windows.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "phone/viewer/qt/qt_canvas_window.hpp"
#include "phone/viewer/qt/viewer_probe.hpp"
#include "tests/support/phone/pictures.hpp"
#include "tests/support/phone/service_fixture.hpp"
#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::companion::app {
namespace {

// The rows show that an unset variable and an empty one mean the same, and that any one of the
// three names is enough by itself.
TEST(ServeWindows, ADisplayIsAQtPlatformNamedOrAnXOrWaylandDisplay) {
  using Variables = std::map<std::string, std::string>;
  for (const auto& [variables, expected] : std::vector<std::pair<Variables, bool>>{
           {{}, false},
           {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
           {{{"DISPLAY", ":99"}}, true},
           {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
           {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
       }) {
    // The init-capture gives the structured binding a name of its own, since capturing such a
    // binding directly is not allowed in C++17.
    auto lookup = [&variables = variables](const char* name) -> std::optional<std::string> {
      auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(displayAvailable(lookup), expected) << variables.size();
  }
}

// The service of "iphone serve" in the companion program opens its viewer as a Qt window, which
// shows the phone's picture; the service's own loop stays the test's virtual one.
class ServeViewer : public phone::testing::ServiceFixture {};

TEST_F(ServeViewer, ViewOpensTheQtViewerWithThePhonesPicture) {
  // Must be set before the serving environment is made: without a display it returns early and its
  // window factory stays empty.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  auto env = environment();
  env.makeWindow = serveEnvironment().makeWindow;
  // Has to follow the call above, which makes Qt's loop the main one as a side effect.
  base::useMainLoop(&loop);  // serving would turn Qt's loop; the test turns its own
  ASSERT_TRUE(env.makeWindow);
  service = phone::service::PhoneService::make(phone::testing::travelRecord(), env);
  connect();
  auto reply = call("view");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (nlohmann::json{{"ok", true}, {"opening", true}}));
  auto canvas = service->canvas();
  ASSERT_TRUE(canvas);
  canvas->display(phone::testing::uprightPicture(390, 844));
  // The cast tells the plain Qt window from any other kind of canvas window, and gives access to
  // the widget behind it.
  auto* window = dynamic_cast<phone::viewer::qt::QtCanvasWindow*>(&canvas->window());
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->widget()->isVisible());
  const QImage shot = testing::screenshot(window->widget(), "serve_viewer");
  EXPECT_GT(shot.width(), 294) << "the panel and the picture";
  ASSERT_TRUE(call("cancel"));
  EXPECT_FALSE(window->widget()->isVisible()) << "the viewer closes with its session";
  canvas->feed().join();
}

TEST(ViewerProbe, TakesOnlyAFolderNoOneElseCanWriteIn) {
  char pattern[] = "/tmp/valtric-probe-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  // Sets the variable for a single lookup and removes it again, so no case sees the value of the
  // one before and the last check really runs with it unset.
  const auto named = [](const std::filesystem::path& path) {
    qputenv(phone::viewer::qt::ProbedCanvasWindow::variable, QByteArray::fromStdString(path.string()));
    auto found = phone::viewer::qt::ProbedCanvasWindow::folderFromEnvironment();
    qunsetenv(phone::viewer::qt::ProbedCanvasWindow::variable);
    return found;
  };
  std::ofstream(folder / "file") << "x";
  std::filesystem::create_directory_symlink(folder, folder / "link");
  // mkdtemp creates its folder with mode 0700, so no chmod is needed for this first case.
  EXPECT_EQ(named(folder), folder) << "0700";
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(named(folder), folder);
  // 0770 lets the group write and 0703 lets others write. 01777 is the mode of /tmp, where the
  // sticky bit limits deleting but still lets everyone create files, so it is refused as well.
  for (mode_t mode : {0770, 0703, 01777}) {
    ::chmod(folder.c_str(), mode);
    EXPECT_EQ(named(folder), std::nullopt) << std::oct << mode;
  }
  ::chmod(folder.c_str(), 0700);
  // The mode is back at 0700 by now, so permissions cannot be the reason for the refusals that
  // follow. The link even points to the folder that was accepted above.
  EXPECT_EQ(named(folder / "file"), std::nullopt) << "no folder";
  EXPECT_EQ(named(folder / "link"), std::nullopt) << "a link";
  EXPECT_EQ(named(folder / "missing"), std::nullopt);
  EXPECT_EQ(named(""), std::nullopt);
  EXPECT_EQ(phone::viewer::qt::ProbedCanvasWindow::folderFromEnvironment(), std::nullopt) << "unset";
  std::filesystem::remove_all(folder);
}

// With the test hook's folder named, the viewer writes its window there when it shows a picture
// and the last shot was taken away, and takes a tap written there as a click on its picture.
TEST_F(ServeViewer, TheProbeWritesTheWindowAndTakesATap) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const auto probe = folder / "probe";
  std::filesystem::create_directories(probe);
  ::chmod(probe.c_str(), 0700);
  // The window factory looks at this variable when the view call opens the viewer, so it must be
  // set by then.
  qputenv(phone::viewer::qt::ProbedCanvasWindow::variable, QByteArray::fromStdString(probe.string()));
  // A shared pointer runs its custom deleter even when it holds null. The variable is therefore
  // cleared on every way out, including a failed assertion, and later tests do not get the probing
  // window.
  const std::shared_ptr<void> unset(nullptr, [](void*) { qunsetenv(phone::viewer::qt::ProbedCanvasWindow::variable); });
  auto env = environment();
  env.makeWindow = serveEnvironment().makeWindow;
  base::useMainLoop(&loop);
  service = phone::service::PhoneService::make(phone::testing::travelRecord(), env);
  connect();
  ASSERT_TRUE(call("view"));
  auto canvas = service->canvas();
  ASSERT_TRUE(canvas);
  auto* window = dynamic_cast<phone::viewer::qt::ProbedCanvasWindow*>(&canvas->window());
  ASSERT_TRUE(window) << "the hook's window";

  // A tap written before the first picture lands once that picture made the viewer live.
  std::ofstream(probe / phone::viewer::qt::ProbedCanvasWindow::tapName) << "0.25 0.75\n";
  canvas->display(phone::testing::uprightPicture(390, 844));
  // Lets Qt run what the picture has queued, after which the tap file must have been read and
  // removed.
  QApplication::processEvents();
  EXPECT_FALSE(std::filesystem::exists(probe / phone::viewer::qt::ProbedCanvasWindow::tapName))
      << "each tap is taken once";
  // The tap reaches the phone library through the fixture's loop, so that loop is turned until the
  // call shows up there.
  EXPECT_TRUE(turnUntil([&] { return !library.callsOf("tap").empty(); }));
  // The two numbers in the file are fractions of the picture, so 0.25 0.75 is a quarter across and
  // three quarters down, and they arrive unchanged.
  EXPECT_EQ(library.callsOf("tap"), std::vector<std::string>{"tap 0.25,0.75"});

  const QImage shot(QString::fromStdString((probe / phone::viewer::qt::ProbedCanvasWindow::shotName).string()));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), window->widget()->size());
  // The shot carries a text entry with four numbers, x, y, width and height, which tell a reader
  // where the picture lies inside the window.
  std::istringstream place(shot.text(phone::viewer::qt::ProbedCanvasWindow::surfaceKey).toStdString());
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(place >> x >> y >> w >> h);
  EXPECT_EQ(QRect(x, y, w, h), window->surfaceWidget()->geometry());

  // The first shot is still in the folder, so an unchanged write time after a second picture shows
  // that it was not written again.
  const auto written = std::filesystem::last_write_time(probe / phone::viewer::qt::ProbedCanvasWindow::shotName);
  canvas->display(phone::testing::uprightPicture(390, 844));
  QApplication::processEvents();
  EXPECT_EQ(std::filesystem::last_write_time(probe / phone::viewer::qt::ProbedCanvasWindow::shotName), written)
      << "a shot not taken away stays";
  // The count stays at one because the tap file was removed when it was read; a second picture
  // must not repeat the tap.
  EXPECT_EQ(library.callsOf("tap").size(), 1u);
  ASSERT_TRUE(call("cancel"));
  canvas->feed().join();
}

}  // namespace
}  // namespace valtric::companion::app
