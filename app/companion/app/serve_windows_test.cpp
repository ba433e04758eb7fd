#include "companion/app/serve_windows.hpp"

#include <gtest/gtest.h>

#include <QWidget>

#include <map>

#include "companion/qt/qt_test_support.hpp"
#include "phone/qt/qt_canvas_window.hpp"
#include "tests/support/phone/pictures.hpp"
#include "tests/support/phone/service_fixture.hpp"

namespace valtric::companion {
namespace {

TEST(ServeWindows, ADisplayIsAQtPlatformNamedOrAnXOrWaylandDisplay) {
  using Variables = std::map<std::string, std::string>;
  for (const auto& [variables, expected] : std::vector<std::pair<Variables, bool>>{
           {{}, false},
           {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
           {{{"DISPLAY", ":99"}}, true},
           {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
           {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
       }) {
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
  qputenv("QT_QPA_PLATFORM", "offscreen");
  auto env = environment();
  env.makeWindow = serveEnvironment().makeWindow;
  platform::useMainLoop(&loop);  // serving would turn Qt's loop; the test turns its own
  ASSERT_TRUE(env.makeWindow);
  service = phone::PhoneService::make(phone::testing::travelRecord(), env);
  connect();
  auto reply = call("view");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (nlohmann::json{{"ok", true}, {"opening", true}}));
  auto canvas = service->canvas();
  ASSERT_TRUE(canvas);
  canvas->display(phone::testing::uprightPicture(390, 844));
  auto* window = dynamic_cast<phone::QtCanvasWindow*>(&canvas->window());
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->widget()->isVisible());
  const QImage shot = testing::screenshot(window->widget(), "serve_viewer");
  EXPECT_GT(shot.width(), 294) << "the panel and the picture";
  ASSERT_TRUE(call("cancel"));
  EXPECT_FALSE(window->widget()->isVisible()) << "the viewer closes with its session";
  canvas->feed().join();
}

}  // namespace
}  // namespace valtric::companion
