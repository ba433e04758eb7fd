/*
 * Runs the side panel as real Qt widgets on a real canvas, with a scripted phone library and a
 * virtual main loop beneath, and checks what a click or key does to the model, to the library's
 * recorded calls and to the labels. The fixture's make() builds canvas and panel on one shared
 * model, and drain() carries the effects of a click through the canvas queue, the main loop and Qt
 * before a test looks. The last test does without make() and renders whole viewer windows instead.
 */
#include "phone/viewer/qt/viewer_panel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <thread>

#include "base/virtual_run_loop.hpp"
#include "phone/viewer/qt/qt_canvas_window.hpp"
#include "phone/viewer/qt/viewer_entry.hpp"
#include "style/orrin_style.hpp"
#include "tests/support/phone/canvas_session.hpp"
#include "tests/support/phone/fake_canvas_window.hpp"
#include "tests/support/phone/scripted_library.hpp"
#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::phone::viewer::qt {
namespace {

using ::testing::ElementsAre;
using valtric::testing::near;
using valtric::testing::rgb;

// A phone screen to look at: a sky-to-sea gradient with a few app tiles.
platform::Image phonePicture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(40, 90, 170));
  sky.setColorAt(1, QColor(20, 160, 150));
  painter.fillRect(image.rect(), sky);
  painter.setRenderHint(QPainter::Antialiasing);
  // At 1170 wide a tile is 195, so the fourth column ends at 97.5 + 819 + 195 = 1111.5, inside the
  // picture.
  const int tile = width / 6;
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 4; ++col) {
      // Twenty tiles reach 19 * 17 = 323 at most, so each gets its own hue.
      painter.setBrush(QColor::fromHsv((row * 4 + col) * 17 % 360, 150, 240));
      painter.setPen(Qt::NoPen);
      painter.drawRoundedRect(QRectF(tile * 0.5 + col * tile * 1.4, tile * 1.5 + row * tile * 1.6, tile, tile),
                              tile / 4.0, tile / 4.0);
    }
  painter.end();
  // The bytes are copied because the image dies on return; the pointer made from the vector shares
  // its ownership, so the pixels live as long as a copy of that pointer does.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(image.constBits(), image.constBits() + image.sizeInBytes());
  return platform::Image{width, height, std::size_t(image.bytesPerLine()),
                         std::shared_ptr<const std::uint8_t>(pixels, pixels->data())};
}

class ViewerPanelTest : public ::testing::Test {
 protected:
  // useMainLoop() hands back the loop it replaces; the destructor reinstates it, so that later
  // tests do not run on a destroyed loop.
  ViewerPanelTest() : previous(base::useMainLoop(&loop)) {
    valtric::testing::application();
    phone::testing::silentStream(library);
    session = phone::testing::scriptedSession(library);
  }
  // The panel goes first, while the canvas and the model it shows still exist, and the main loop
  // is put back last, once nothing here needs the virtual one.
  ~ViewerPanelTest() override {
    panel.reset();
    phone::testing::endCanvas(canvas);
    session.reset();
    base::useMainLoop(previous);
  }

  // A canvas in device mode or voice mode, live with its first picture, and its panel.
  void make(bool voice, std::optional<std::string> task, double height = 900) {
    canvas =
        viewer::PhoneCanvas::make(session, task, voice, std::make_unique<phone::testing::FakeCanvasWindow>(1000.0));
    canvas->onEnd = [this](const std::string& reason) { ends.push_back(reason); };
    canvas->onAnswer = [this](const std::string& text, const std::string& id) { answers.push_back(text + " " + id); };
    canvas->start();
    // Outside voice mode the fixture then spins until the library has recorded a "screen" call,
    // which another thread makes.
    canvas->display(phone::testing::uprightPicture(402, 874));
    while (!voice && library.callsOf("screen").empty()) std::this_thread::yield();
    panel = std::make_unique<ViewerPanel>(canvas->ui().shared_from_this(), canvas, voice, task, height);
    panel->show();
    QApplication::processEvents();
  }
  // The order follows the path of a click: the queue finishes its work, the main loop runs what
  // that posted, then Qt redraws. The millisecond of virtual time is far below the model's 4 and 5
  // second timers, so neither comes due.
  void drain() {
    canvas->queue().sync([] {});
    loop.runFor(0.001);
    QApplication::processEvents();
  }
  template <typename W>
  W* find(const QString& text) {
    // The search takes in hidden widgets too, so finding a label does not prove that it is shown;
    // tests that care ask isVisibleTo().
    for (W* w : panel->findChildren<W*>())
      if (w->text() == text || w->accessibleName() == text) return w;
    return nullptr;
  }

  base::VirtualRunLoop loop;
  base::RunLoop* previous;
  phone::testing::ScriptedLibrary library;
  std::shared_ptr<phone::device::DeviceSession> session;
  std::shared_ptr<viewer::PhoneCanvas> canvas;
  std::unique_ptr<ViewerPanel> panel;
  std::vector<std::string> ends;
  std::vector<std::string> answers;
};

TEST_F(ViewerPanelTest, ButtonsReachTheCanvas) {
  make(false, std::nullopt);
  for (const char* title : {"Home", "Switcher", "Spotlight", "Up", "Down", "Return", "Delete key"}) {
    QPushButton* button = find<QPushButton>(title);
    ASSERT_NE(button, nullptr) << title;
    QTest::mouseClick(button, Qt::LeftButton);
    drain();
  }
  EXPECT_THAT(library.callsOf("button"), ElementsAre("button home", "button appswitcher", "button spotlight"));
  // Up swipes from 0.32 to 0.71 and Down the other way: the content follows the finger.
  EXPECT_THAT(library.callsOf("swipe"), ElementsAre("swipe 350 0.5,0.32 0.5,0.71", "swipe 350 0.5,0.71 0.5,0.32"));
  EXPECT_THAT(library.callsOf("type"), ElementsAre("type \n", "type \b"));
  auto* field = panel->typeBox()->field();
  QTest::keyClicks(field, "hello");
  EXPECT_EQ(canvas->ui().input(), "hello") << "typing writes the model";
  QTest::keyClick(field, Qt::Key_Return);
  drain();
  EXPECT_EQ(library.callsOf("type").back(), "type hello");
  EXPECT_EQ(field->text(), "") << "the accepted text leaves the box";
  // Seven button clicks and one typed text make eight.
  EXPECT_NE(find<QLabel>("8 actions"), nullptr);
  QTest::mouseClick(find<QPushButton>("Close viewer"), Qt::LeftButton);
  EXPECT_THAT(ends, ElementsAre("cancelled"));
}

TEST_F(ViewerPanelTest, OpenAppMenuListsSpotlightThenTheApps) {
  make(false, std::nullopt);
  QPushButton* face = find<QPushButton>("Open app");
  ASSERT_NE(face, nullptr);
  ASSERT_NE(face->menu(), nullptr);
  const auto actions = face->menu()->actions();
  // Spotlight, the separator and fifteen apps, so the apps hold indexes 2 to 16.
  ASSERT_EQ(actions.size(), 17);
  EXPECT_EQ(actions[0]->text(), "Find with Spotlight");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "Calculator");
  EXPECT_EQ(actions[16]->text(), "Weather");
  actions[8]->trigger();  // Messages
  drain();
  ASSERT_FALSE(library.callsOf("activate").empty());
  EXPECT_THAT(library.callsOf("activate").back(), ::testing::HasSubstr("com.apple.DiriziSMS"));
}

TEST_F(ViewerPanelTest, AccessibilityWritesAreTakenOnlyWhileEnabled) {
  make(false, std::nullopt);
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(panel->typeBox()->field());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(QAccessible::Name), "Select a phone field first");
  box->setText(QAccessible::Value, "written by the agent");
  EXPECT_EQ(canvas->ui().input(), "written by the agent") << "taken like typed text";
  EXPECT_EQ(box->text(QAccessible::Value), "written by the agent");
  QTest::keyClick(panel->typeBox()->field(), Qt::Key_Return);
  drain();
  EXPECT_EQ(library.callsOf("type").back(), "type written by the agent");

  canvas->ui().setEnabled(false);
  QApplication::processEvents();
  box->setText(QAccessible::Value, "while disabled");
  // The Return above had already emptied the input, so an empty one here shows that the write was
  // refused.
  EXPECT_EQ(canvas->ui().input(), "");
  EXPECT_EQ(panel->typeBox()->field()->text(), "");
}

TEST_F(ViewerPanelTest, ReplyBoxSendsAndWaitsForTheReceipt) {
  make(true, std::nullopt);
  // A model starts disabled, and sendAnswer() then does nothing; with input enabled, it is
  // canReply that holds back the early Return.
  canvas->setInputEnabled(true);
  QApplication::processEvents();
  EXPECT_FALSE(panel->replyBox()->isVisibleTo(panel.get())) << "answers not announced yet";
  EXPECT_TRUE(find<QLabel>("Use the latest iPhone app for replies.")->isVisibleTo(panel.get()));
  QTest::keyClicks(panel->replyBox()->field(), "too early");
  QTest::keyClick(panel->replyBox()->field(), Qt::Key_Return);
  EXPECT_TRUE(answers.empty()) << "Return does nothing before the announcement";

  canvas->ui().setCanReply(true);
  QApplication::processEvents();
  ASSERT_TRUE(panel->replyBox()->isVisibleTo(panel.get()));
  // Writing the value replaces the whole text, so nothing of the earlier typing remains, and the
  // outer spaces check the trimming.
  QAccessible::queryAccessibleInterface(panel->replyBox()->field())->setText(QAccessible::Value, "  blue one ");
  QTest::keyClick(panel->replyBox()->field(), Qt::Key_Return);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], ::testing::StartsWith("blue one "));
  QApplication::processEvents();
  EXPECT_FALSE(panel->replyBox()->isEnabled());
  EXPECT_FALSE(find<QPushButton>("Send answer")->isEnabled());
  EXPECT_TRUE(find<QLabel>("Delivering\xE2\x80\xA6")->isVisibleTo(panel.get()));
  // The record is the text, a space and the identifier; a UUID's text has 36 characters, 32 digits
  // and 4 hyphens, and acknowledge() ignores an id that is not the awaited one.
  canvas->ui().acknowledge(answers[0].substr(answers[0].size() - 36));
  QApplication::processEvents();
  EXPECT_TRUE(panel->replyBox()->isEnabled());
  EXPECT_EQ(panel->replyBox()->field()->text(), "");
  EXPECT_NE(find<QLabel>("Received on iPhone"), nullptr);
}

TEST_F(ViewerPanelTest, ModesAndCompactLayout) {
  // 749 is one point under compactBelow, and a task without voice gives "End session" with the
  // stop look but the xmark symbol.
  make(false, std::string("Open Settings and turn on Wi-Fi"), 749);
  EXPECT_TRUE(panel->layout().compact);
  EXPECT_NE(find<QLabel>("Current task"), nullptr);
  auto* end = dynamic_cast<style::OrrinButton*>(find<QPushButton>("End session"));
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(end->stop());
  EXPECT_EQ(end->symbol(), "xmark");
  EXPECT_EQ(find<QLabel>("Gestures"), nullptr);
  EXPECT_EQ(panel->width(), 294);
  EXPECT_EQ(panel->height(), 749);
  EXPECT_EQ(find<QPushButton>("Home")->height(), 32);
}

TEST_F(ViewerPanelTest, ColoursOfFlatAreasMatchThePalette) {
  make(false, std::nullopt);
  QImage image = valtric::testing::screenshot(panel.get(), "viewer-panel-probe");
  EXPECT_TRUE(near(image.pixel(5, 5), rgb(style::OrrinStyle::base)));
  EXPECT_TRUE(near(image.pixel(panel->width() - 5, panel->height() - 5), rgb(style::OrrinStyle::base)));
  // The status dot, live and enabled: mint at its centre.
  const QWidget* title = find<QLabel>("iPhone");
  ASSERT_NE(title, nullptr);
  bool mint = false;
  // Only the top quarter of the leftmost 40 columns is searched, so the dot may move a little
  // without breaking the test.
  for (int y = 0; y < image.height() / 4 && !mint; ++y)
    for (int x = 0; x < 40 && !mint; ++x) mint = near(image.pixel(x, y), rgb(style::OrrinStyle::mint));
  EXPECT_TRUE(mint) << "the enabled status dot is mint";
}

// Every mode and state of the viewer, in its window beside a phone picture.
TEST_F(ViewerPanelTest, Screenshots) {
  struct Shot {
    const char* name;
    bool voice;
    std::optional<std::string> task;
    double screen;
    std::function<void(viewer::PhoneCanvas&)> arrange;
  } shots[] = {
      {"viewer-plain", false, std::nullopt, 1000, [](viewer::PhoneCanvas&) {}},
      {"viewer-task", false, std::string("Open Settings and turn on Wi-Fi"), 1000, [](viewer::PhoneCanvas&) {}},
      {"viewer-compact", false, std::nullopt, 740, [](viewer::PhoneCanvas&) {}},
      {"viewer-notice", false, std::nullopt, 1000,
       [](viewer::PhoneCanvas& c) { c.ui().notify("Use up to 500 US keyboard characters."); }},
      {"viewer-voice-no-answers", true, std::nullopt, 1000,
       [](viewer::PhoneCanvas& c) {
         c.setInputEnabled(true);
         c.ui().setLevel(0.6);
         c.ui().setStatus("Listening");
         c.ui().setCounter("01:07   \xC2\xB7   3 actions");
       }},
      {"viewer-voice-delivering", true, std::nullopt, 1000,
       [](viewer::PhoneCanvas& c) {
         c.setInputEnabled(true);
         c.ui().setCanReply(true);
         c.ui().setLevel(1);
         c.ui().setStatus("Listening");
         c.ui().setMessage("The blue one");
         // This test does not advance the virtual loop, so the five-second receipt timer stays
         // pending and the shot keeps the delivering state.
         c.ui().sendAnswer();
       }},
      {"viewer-voice-received", true, std::nullopt, 1000,
       [](viewer::PhoneCanvas& c) {
         c.setInputEnabled(true);
         c.ui().setCanReply(true);
         c.ui().setStatus("Listening");
         c.ui().setMessage("Yes");
         c.ui().sendAnswer();
         // sending() holds a value only because the send above went through: input enabled,
         // answers accepted, a slot set and a text that is not blank.
         c.ui().acknowledge(*c.ui().sending());
       }},
      {"viewer-disabled", false, std::nullopt, 1000, [](viewer::PhoneCanvas& c) { c.setInputEnabled(false); }},
  };
  for (const auto& shot : shots) {
    auto window = std::make_unique<phone::viewer::qt::QtCanvasWindow>(shot.screen);
    // The canvas takes the window over below; this plain pointer serves only while that canvas
    // lives.
    auto* qt = window.get();
    canvas = viewer::PhoneCanvas::make(session, shot.task, shot.voice, std::move(window));
    canvas->onAnswer = [](const std::string&, const std::string&) {};
    canvas->start();
    canvas->display(phonePicture(1170, 2532));
    shot.arrange(*canvas);
    valtric::testing::screenshot(qt->widget(), shot.name);
    canvas->end("done");
    // The feed thread is joined and the queue emptied before the next round replaces the canvas,
    // so that no work of the old one is left running.
    canvas->feed().join();
    canvas->queue().sync([] {});
  }
  canvas.reset();
}

}  // namespace
}  // namespace valtric::phone::viewer::qt
