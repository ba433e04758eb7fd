/*
 * Runs the canvas with its real Qt window offscreen, against a scripted phone library and a
 * virtual main loop. Tests press the window's widgets or feed the watch, then compare the calls
 * the library recorded, the frames counted or the reasons the canvas gave for ending. Three
 * parties work side by side, the feed thread, the canvas's queue and the loop with Qt's events, so
 * a test uses deliver() or drain() before it looks at results. One test also writes screenshots,
 * and the last drives the window through files in a folder.
 */
#include "phone/viewer/qt/qt_canvas_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/bytes.hpp"
#include "base/run_loop.hpp"
#include "base/virtual_run_loop.hpp"
#include "phone/viewer/qt/viewer_probe.hpp"
#include "tests/support/cli/run_environment.hpp"
#include "tests/support/phone/canvas_session.hpp"
#include "tests/support/phone/fake_canvas_window.hpp"
#include "tests/support/phone/hevc_clips.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::phone::viewer::qt {
namespace {

using ::testing::ElementsAre;
using testing::ScriptedLibrary;
using testing::uprightPicture;

// QApplication keeps using argc and argv for as long as it lives, so both are static. The platform
// is chosen during construction, so the variable is set just before, and the one instance serves
// all the tests and is never deleted.
QApplication* application() {
  static int argc = 1;
  static char name[] = "phone-canvas-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return app;
}

// The (x, y) of a "tap x,y" call.
std::pair<double, double> tapPoint(const std::string& call) {
  // For "tap 0.5,0.25" the text after the space is "0.5,0.25", read as 0.5, the comma and 0.25.
  std::istringstream in(call.substr(call.find(' ') + 1));
  double x = 0, y = 0;
  char comma = 0;
  in >> x >> comma >> y;
  return {x, y};
}

// The phone's own picture as the live feed would show it: a key frame of a 60 fps x265 stream.
platform::Image phonePicture(int width, int height) {
  static std::map<std::pair<int, int>, platform::Image> made;
  // The lookup adds an empty image for a new size, so emptiness marks a picture still to be made.
  // Each size is encoded and decoded once.
  auto& image = made[{width, height}];
  if (image.empty())
    image = video::decodeKeyFrame(testing::accessUnits(testing::makeClip({width, height, 1, 1, ""})).at(0));
  return image;
}

class QtCanvasTest : public ::testing::Test {
 protected:
  QtCanvasTest() : previous(base::useMainLoop(&loop)) {
    // Qt needs its application before the first widget is made, which happens later in make().
    application();
    library.setRead([this](void* ctx, device::BrApi::Frame frame) { return read(ctx, frame); });
    session = testing::scriptedSession(library);
  }
  ~QtCanvasTest() override {
    // The canvas ends first because it uses the session and the loop; the former main loop comes
    // back last.
    testing::endCanvas(canvas);
    session.reset();
    base::useMainLoop(previous);
  }

  // The watch delivers the queued access units, one a read, and is silent after them.
  std::int32_t read(void* ctx, device::BrApi::Frame frame) {
    // Called on the feed thread. The unit is taken out under the mutex but handed over without it,
    // so the test can queue more while the feed decodes.
    std::optional<base::Bytes> unit;
    {
      std::lock_guard lock(mutex);
      if (!units.empty()) {
        unit = std::move(units.front());
        units.erase(units.begin());
      }
    }
    if (!unit) {
      // The short sleep keeps the idle feed from spinning. failWatch counts only once the queue is
      // empty, so queued units are still delivered before the watch fails.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return failWatch ? -1 : 0;
    }
    frame(ctx, unit->data(), unit->size());
    // Counted after the callback has returned, so when deliver() stops waiting, the feed has
    // already decoded the unit and kept or refused its picture.
    ++delivered;
    return 1;
  }
  void deliver(const std::vector<base::Bytes>& more) {
    // The target is fixed before the units are queued, since the feed may take one at once: with 3
    // delivered and 2 more to come, the wait is for 5.
    const int target = delivered + static_cast<int>(more.size());
    {
      std::lock_guard lock(mutex);
      units.insert(units.end(), more.begin(), more.end());
    }
    while (delivered < target) std::this_thread::yield();
  }

  void make(double screen, bool voice = false, std::unique_ptr<QtCanvasWindow> owned = nullptr) {
    if (!owned) owned = std::make_unique<QtCanvasWindow>(screen);
    // The plain pointer is taken before ownership moves to the canvas, so `window` is good only as
    // long as that canvas lives.
    window = owned.get();
    canvas = viewer::PhoneCanvas::make(session, voice ? std::nullopt : std::optional<std::string>("Open Settings"),
                                       voice, std::move(owned));
    canvas->onEnd = [this](const std::string& reason) { ends.push_back(reason); };
  }
  // The picture goes straight to the canvas and not through the feed. Outside voice mode the
  // helper then waits until the library has recorded a "screen" call; when a test goes live again,
  // the earlier record already meets that.
  void goLive(double screen, const platform::Image& picture, bool voice = false) {
    make(screen, voice);
    canvas->start();
    canvas->display(picture);
    while (!voice && library.callsOf("screen").empty()) std::this_thread::yield();
    QApplication::processEvents();
  }
  void drain() {
    // The order follows the work: the empty step waits behind input already on the canvas's queue,
    // the loop then runs what that posted, and Qt handles the events that result.
    canvas->queue().sync([] {});
    loop.runFor(0.001);
    QApplication::processEvents();
  }
  // Writes the window as it looks now.
  void screenshot(const std::string& state) {
    QApplication::processEvents();
    const char* binary = std::getenv("VALTRIC_BINARY_DIR");
    const std::filesystem::path dir = std::filesystem::path(binary ? binary : ".") / "screenshots";
    std::filesystem::create_directories(dir);
    const auto file = dir / ("phone-canvas-" + state + ".png");
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(window->widget()->grab().save(QString::fromStdString(file.string()), "PNG")) << file;
  }
  // Finds the first widget of type W whose text or accessible name matches, or null when there is
  // none.
  template <typename W>
  W* child(const QString& text) {
    for (W* w : window->widget()->findChildren<W*>())
      if (w->text() == text || w->accessibleName() == text) return w;
    return nullptr;
  }

  base::VirtualRunLoop loop;
  base::RunLoop* previous;
  ScriptedLibrary library;
  std::shared_ptr<device::DeviceSession> session;
  std::shared_ptr<viewer::PhoneCanvas> canvas;
  QtCanvasWindow* window = nullptr;
  std::vector<std::string> ends;
  std::mutex mutex;
  std::vector<base::Bytes> units;
  // Atomic because the feed thread changes it or reads it while the test thread does the other,
  // outside the mutex.
  std::atomic<int> delivered{0};
  std::atomic<bool> failWatch{false};
};

// A press and release on the picture become a tap at the same fraction of the phone's screen,
// whatever the window's size and the phone's proportions.
TEST_F(QtCanvasTest, ClicksBecomeTapsAtTheirPlaceOnThePhone) {
  struct Case {
    double screen;
    int pictureWidth, pictureHeight;
  } cases[] = {
      {1000, 1170, 2532}, {875, 1170, 2532}, {700, 1170, 2532}, {1000, 750, 1334},
      {875, 1080, 2340},  {700, 600, 601},   {1200, 402, 874},
  };
  const std::pair<double, double> points[] = {{0.1, 0.1}, {0.5, 0.5}, {0.9, 0.8}, {0.0, 0.99}};
  for (const Case& c : cases) {
    goLive(c.screen, uprightPicture(c.pictureWidth, c.pictureHeight));
    QWidget* surface = window->surfaceWidget();
    // A screen height of 1000 gives a surface 944 high, and a 1170x2532 picture makes it 436 wide
    // (944 * 1170 / 2532 = 436.2).
    const double height = c.screen - 56;
    EXPECT_EQ(surface->height(), int(height));
    EXPECT_EQ(surface->width(), int(std::round(height * c.pictureWidth / c.pictureHeight)));
    for (const auto& [fx, fy] : points) {
      // The mouse lands on whole pixels, so the expected tap is worked out from the pixel and not
      // from the fraction: 0.1 of 436 is pixel 44, which is 0.1009 of the width.
      const QPoint at(int(std::round(fx * surface->width())), int(std::round(fy * surface->height())));
      QTest::mousePress(surface, Qt::LeftButton, {}, at);
      QTest::mouseRelease(surface, Qt::LeftButton, {}, at);
      drain();
      const auto taps = library.callsOf("tap");
      ASSERT_FALSE(taps.empty());
      // The library's record grows over all the cases, so the newest tap is the one just made.
      const auto [x, y] = tapPoint(taps.back());
      // The library's calls are recorded with six digits; one pixel is more than 1e-3 of the picture.
      EXPECT_NEAR(x, double(at.x()) / surface->width(), 1e-6) << c.screen << " " << c.pictureWidth << " " << fx;
      EXPECT_NEAR(y, double(at.y()) / surface->height(), 1e-6) << c.screen << " " << c.pictureWidth << " " << fy;
    }
    // The old feed thread has to end before the next round replaces the canvas and its window.
    canvas->end("next size");
    canvas->feed().join();
  }
  // Seven sizes with four points each make 28 taps, so no click was lost or sent twice.
  EXPECT_EQ(library.callsOf("tap").size(), std::size(cases) * std::size(points));
}

TEST_F(QtCanvasTest, DragsBecomeSwipesAndReleasesOutsideSendNothing) {
  goLive(1000, uprightPicture(1170, 2532));
  QWidget* surface = window->surfaceWidget();
  // The surface is 436x944 here, so this drag runs up the middle, from 0.847 to 0.212 of the
  // height.
  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(218, 800));
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(218, 200));
  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(100, 100));
  // Five pixels past the right edge is no point on the phone, so this press ends as neither a tap
  // nor a swipe.
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(surface->width() + 5, 100));
  drain();
  const double w = surface->width(), h = surface->height();
  // A stream writes six significant digits by default, the same form as in the recorded calls.
  std::ostringstream swipe;
  swipe << "swipe 350 " << 218 / w << "," << 800 / h << " " << 218 / w << "," << 200 / h;
  EXPECT_THAT(library.callsOf("swipe"), ElementsAre(swipe.str()));
  EXPECT_TRUE(library.callsOf("tap").empty());
}

TEST_F(QtCanvasTest, NewestPictureAtMostEvery50Milliseconds) {
  const auto clip = testing::accessUnits(testing::makeClip({402, 874, 6, 6, ""}));
  make(1000);
  canvas->start();
  // All three units are decoded before the loop runs, so they share one display and count as one
  // frame.
  deliver({clip[0], clip[1], clip[2]});
  loop.runFor(0.001);
  EXPECT_EQ(canvas->frames(), 1);
  EXPECT_TRUE(canvas->live());
  deliver({clip[3], clip[4]});
  loop.runFor(0.02);
  EXPECT_EQ(canvas->frames(), 1);
  // This brings the loop to 0.071 s, past the 0.05 s mark, and the two later units again make one
  // frame.
  loop.runFor(0.05);
  EXPECT_EQ(canvas->frames(), 2);
}

TEST_F(QtCanvasTest, StreamLostEndsTheCanvas) {
  // Set before the start, so the first read already fails. The scripted stills fail as well, and
  // only then does the feed report that it has failed.
  failWatch = true;
  library.scriptBytes("keyframe", {{{}, "no frame"}, {{}, "no frame"}, {{}, "no frame"}});
  session->setPause([](double) {});
  make(1000);
  canvas->start();
  EXPECT_TRUE(window->widget()->isVisible());
  // The thread has posted its failure by the time the join returns; running the loop then delivers
  // it to the canvas.
  canvas->feed().join();
  loop.runFor(0.001);
  EXPECT_THAT(ends, ElementsAre("stream lost"));
  EXPECT_FALSE(window->widget()->isVisible());
}

TEST_F(QtCanvasTest, ClosingTheWindowCancels) {
  goLive(1000, uprightPicture(1170, 2532));
  // The same path as the window's close button: the close event reaches the canvas, which ends
  // with this reason.
  window->widget()->close();
  EXPECT_THAT(ends, ElementsAre("cancelled"));
}

TEST_F(QtCanvasTest, PanelButtonsActOnTheCanvas) {
  goLive(1000, uprightPicture(1170, 2532));
  for (const char* title : {"Home", "Switcher", "Spotlight", "Up", "Return"}) {
    QPushButton* button = child<QPushButton>(title);
    ASSERT_NE(button, nullptr) << title;
    QTest::mouseClick(button, Qt::LeftButton);
    drain();
  }
  EXPECT_THAT(library.callsOf("button"), ElementsAre("button home", "button appswitcher", "button spotlight"));
  // "Up" moves the finger down the screen, from 0.32 to 0.71 of its height, which brings the
  // content above into view.
  EXPECT_THAT(library.callsOf("swipe"), ElementsAre("swipe 350 0.5,0.32 0.5,0.71"));
  EXPECT_THAT(library.callsOf("type"), ElementsAre("type \n"));
  QLineEdit* input = window->widget()->findChild<QLineEdit*>();
  QTest::keyClicks(input, "hello");
  QTest::keyClick(input, Qt::Key_Return);
  drain();
  // The Return button's newline was the first "type" call, so the text from the field is the last
  // one.
  EXPECT_EQ(library.callsOf("type").back(), "type hello");
  EXPECT_EQ(input->text(), "");
  // Five buttons and one typed text make six.
  EXPECT_NE(child<QLabel>("6 actions"), nullptr) << "one label shows the count";
  QTest::mouseClick(child<QPushButton>("End session"), Qt::LeftButton);
  EXPECT_THAT(ends, ElementsAre("cancelled"));
}

// Screenshots of the window's states, for a person to look at.
TEST_F(QtCanvasTest, Screenshots) {
  make(1000);
  canvas->start();
  // Taken before any picture is displayed, so it shows the empty black surface.
  screenshot("waiting");
  canvas->display(phonePicture(1170, 2532));
  screenshot("live");
  QTest::mouseClick(window->surfaceWidget(), Qt::LeftButton, {}, QPoint(200, 400));
  drain();
  window->widget()->findChild<QLineEdit*>()->setText("caf\u00e9");
  QTest::keyClick(window->widget()->findChild<QLineEdit*>(), Qt::Key_Return);
  screenshot("notice");
  // Ending the canvas and joining its feed finishes with this window before goLive() makes the
  // next.
  canvas->end("done");
  canvas->feed().join();

  goLive(700, phonePicture(750, 1334));
  screenshot("compact");
  canvas->end("done");
  canvas->feed().join();

  make(1000, true);
  canvas->setVoiceState("Listening");
  canvas->start();
  canvas->display(phonePicture(1170, 2532));
  screenshot("voice");
}

// The viewer's hook shows its accessibility elements and takes accessibility actions from its
// folder: what a process outside (the stand-in desktop's agent) sees and does.
TEST_F(QtCanvasTest, TheHookShowsTheElementsAndTakesActions) {
  valtric::testing::TemporaryFolder folder;
  const std::filesystem::path probe = std::filesystem::canonical(folder.path());
  make(1000, false, std::make_unique<ProbedCanvasWindow>(probe));
  canvas->start();
  const auto picture = phonePicture(1170, 2532);
  // One turn of the hook: a picture is displayed, which is when the hook takes a waiting action,
  // and the work that follows is drained.
  const auto frame = [&] {
    canvas->display(picture);
    QApplication::processEvents();
    drain();
  };
  frame();
  while (library.callsOf("screen").empty()) std::this_thread::yield();
  frame();
  std::ifstream in(probe / ProbedCanvasWindow::elementsName);
  // With exceptions off, a missing or broken file parses to a discarded value, which the assertion
  // below reports as a plain failure.
  const auto elements = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(elements.is_array() && !elements.empty());
  EXPECT_EQ(elements[0]["role"], "window");
  EXPECT_EQ(elements[0]["name"], viewer::PhoneCanvas::viewerTitle);
  std::vector<std::string> buttons, fields;
  for (const auto& e : elements) {
    if (e["role"] == "button") buttons.push_back(e["name"]);
    if (e["role"] == "field") fields.push_back(e["name"]);
  }
  for (const char* name : {"Home", "Switcher", "Spotlight", "Type", "Return", "End session"})
    EXPECT_NE(std::find(buttons.begin(), buttons.end(), name), buttons.end()) << name;
  // An ASSERT, because fields[0] is used below and must exist.
  ASSERT_EQ(fields, std::vector<std::string>{"Select a phone field first"});

  // An action is done by the time its file goes: whoever waits for that sees what it sent.
  std::vector<std::size_t> sent;
  const auto act = [&](const nlohmann::json& action) {
    // The temporary stream closes at the end of this statement, so the whole action is on disk
    // before the next picture.
    std::ofstream(probe / ProbedCanvasWindow::actName) << action.dump();
    frame();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(probe / ProbedCanvasWindow::actName); }, 2000))
        << "taken with the next picture";
    // The file's going shows that the action was taken; the calls it put on the canvas's queue
    // must still finish before they are counted.
    canvas->queue().sync([] {});
    sent.push_back(library.callsOf("button").size() + library.callsOf("type").size());
  };
  act({{"press", "Home"}});
  act({{"set", fields[0]}, {"text", "hello"}});
  act({{"press", "Type"}});
  act({{"press", "No such button"}});
  // Home makes 1 call, setting the field sends nothing, Type makes the second, and an unknown
  // button adds none though its file is still taken away.
  EXPECT_THAT(sent, ElementsAre(1, 1, 2, 2));
  EXPECT_THAT(library.callsOf("button"), ElementsAre("button home"));
  EXPECT_THAT(library.callsOf("type"), ElementsAre("type hello"));
}

}  // namespace
}  // namespace valtric::phone::viewer::qt
