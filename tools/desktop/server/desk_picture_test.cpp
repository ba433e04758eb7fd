// The stand-in desktop's windows as a person would see them, drawn from what Accessibility tells
// of them (roles, texts, places), written under build/screenshots/; and the check that what is
// told is a layout a person could read: every element inside its window, none over another.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <filesystem>

#include "desktop/server/agent_sight.hpp"
#include "desktop/server/stand_in.hpp"
#include "tests/support/cli/run_environment.hpp"
#include "tests/support/qt/offscreen_gui.hpp"

namespace tools::desktop {
namespace {

// None when either attribute is missing or holds another type than a point and a size, so callers
// can tell an element without a place from one at 0, 0.
std::optional<QRectF> frame(const Element& e) {
  auto at = e->attribute("AXPosition");
  auto size = e->attribute("AXSize");
  if (!at || !size) return std::nullopt;
  const auto* p = std::get_if<Point>(&*at);
  const auto* s = std::get_if<Size>(&*size);
  if (!p || !s) return std::nullopt;
  return QRectF(p->x, p->y, s->width, s->height);
}

// Accessibility frames leave the title bar out here: it is drawn above the frame, so the screen
// check and the image sizes below have to add it.
constexpr double titleBar = 28;

// Draws one window: its title bar above its frame, then each element by its role.
void draw(QPainter& painter, const Element& window) {
  const QRectF body = *frame(window);
  painter.fillRect(body.adjusted(0, -titleBar, 0, 0), QColor(236, 236, 236));
  painter.fillRect(body, Qt::white);
  painter.setPen(QColor(180, 180, 180));
  painter.drawRect(body.adjusted(0, -titleBar, 0, 0));
  QFont font("DejaVu Sans");
  font.setPixelSize(13);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(40, 40, 40));
  painter.drawText(QRectF(body.x(), body.y() - titleBar, body.width(), titleBar), Qt::AlignCenter,
                   QString::fromStdString(sight::text(window, "AXTitle").value_or("")));
  for (const auto& e : sight::all(window, [](const Element&) { return true; })) {
    const auto role = sight::text(e, "AXRole").value_or("");
    const auto place = frame(e);
    if (!place) continue;
    if (role == "AXTable" || role == "AXCell") {
      painter.setPen(QColor(200, 200, 200));
      painter.drawRect(*place);
    }
    // Headings and buttons carry their words in AXTitle, the other roles in AXValue. The buttons
    // are drawn bold, as the header cells of a table.
    const bool heading = role == "AXHeading", header = role == "AXButton";
    const auto text = sight::text(e, heading || header ? "AXTitle" : "AXValue");
    // The window's own title is already in the title bar, so a window in the list is passed over.
    if (!text || role == "AXWindow") continue;
    font.setPixelSize(heading ? 20 : 14);
    font.setBold(heading || header);
    painter.setFont(font);
    painter.setPen(heading ? QColor(20, 60, 140) : QColor(30, 30, 30));
    painter.drawText(place->adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(*text));
  }
}

TEST(DeskPicture, TheDocumentsReadAsLaidOutAndAreDrawn) {
  valtric::testing::guiApplication();
  valtric::testing::TemporaryFolder folder;
  AgentScript script;
  script.tasksFolder = std::filesystem::path(folder.path()) / "Tasks";
  double t = 0;
  // Time is the local t: the second function moves it forward instead of waiting, so the test does
  // not depend on the real clock.
  StandIn standIn([&t] { return t; }, [&t](double s) { t += s; }, script);
  const auto screen = StandIn::screen().frame;
  QImage desk(int(screen.width), int(screen.height), QImage::Format_RGB32);
  desk.fill(QColor(58, 78, 110));
  QPainter painter(&desk);
  auto apps = standIn.model().recentApps();
  // With no applications the loops below would check nothing and still pass.
  ASSERT_GE(apps.size(), 2u);
  // Back to front, so the window in front is drawn last.
  for (auto app = apps.rbegin(); app != apps.rend(); ++app) {
    for (const auto& window : sight::elements(standIn.model().application((*app)->pid()), "AXWindows")) {
      const QRectF body = *frame(window);
      const std::string title = sight::text(window, "AXTitle").value_or("");
      SCOPED_TRACE(title);
      // The allowed area starts one title bar down, because the bar is drawn above the frame: Trip
      // Plan at y 90 is drawn from y 62.
      EXPECT_TRUE(QRectF(0, titleBar, screen.width, screen.height - titleBar).contains(body)) << "on the screen";
      std::vector<QRectF> leaves;
      // Only elements without children are compared, since a container such as a table covers its
      // own cells by design.
      for (const auto& e :
           sight::all(window, [](const Element& e) { return sight::elements(e, "AXChildren").empty(); })) {
        const auto place = frame(e);
        // Ends the test when a leaf has no place, because the next lines dereference it.
        ASSERT_TRUE(place) << sight::text(e, "AXRole").value_or("");
        EXPECT_TRUE(body.contains(*place))
            << sight::text(e, "AXTitle").value_or(sight::text(e, "AXValue").value_or(""));
        // Each leaf is held against those before it, which covers every pair once. Edges that
        // merely touch do not count as intersecting, so adjoining cells pass.
        for (const QRectF& other : leaves) EXPECT_FALSE(other.intersects(*place)) << "elements over each other";
        leaves.push_back(*place);
      }
      QImage alone(int(body.width()), int(body.height() + titleBar), QImage::Format_RGB32);
      QPainter own(&alone);
      // Moves the window's desktop coordinates to the image's corner, title bar included: for Trip
      // Plan at 120, 90 the shift is -120, -62, which puts the top of the bar at y 0.
      own.translate(-body.x(), -body.y() + titleBar);
      draw(own, window);
      // Painting has to be finished before the image is saved.
      own.end();
      std::string name = "desk-" + title + ".png";
      // The title becomes part of a file name: "Trip Plan" is saved as desk-Trip-Plan.png.
      std::replace(name.begin(), name.end(), ' ', '-');
      EXPECT_TRUE(alone.save(QString::fromStdString((valtric::testing::screenshotFolder() / name).string())));
      draw(painter, window);
    }
  }
  painter.end();
  EXPECT_TRUE(desk.save(QString::fromStdString((valtric::testing::screenshotFolder() / "desk.png").string())));
}

}  // namespace
}  // namespace tools::desktop
