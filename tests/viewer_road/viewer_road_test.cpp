// The viewer end to end, with the real programs as a user runs them: the simulated phone
// (valtric-phone) on a network of the test's own, "iphone serve" handing itself to the companion
// program with Qt's offscreen platform, "iphone view" opening the viewer, a tap on its picture,
// and "iphone stop". The viewer's window is seen through its test hook (VALTRIC_VIEWER_PROBE);
// the phone's own screen through its PNG screen capture, taken by valtric-demo-phone.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/cli/child_process.hpp"
#include "tests/support/platform/paired_mac_and_phone.hpp"
#include "tests/support/platform/private_network.hpp"

namespace valtric {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr const char* kPhoneAddress = "192.0.2.2";
constexpr const char* kPhonePort = "49152";
// The first icon of the phone's home screen (Notes), as fractions of its screen.
constexpr double kNotesX = 0.176, kNotesY = 0.124;

using valtric::testing::kMacAndPhoneNetwork;

std::filesystem::path built(const std::string& relative) {
  return std::filesystem::path(VALTRIC_BINARY_DIR) / relative;
}

// Waits for `file` to appear, at most `limit`.
bool appears(const std::filesystem::path& file, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The viewer's window as its hook wrote it, and the rectangle its picture fills.
struct ViewerShot {
  QImage window;
  QRect surface;

  static std::optional<ViewerShot> read(const std::filesystem::path& file) {
    ViewerShot shot{QImage(QString::fromStdString(file.string())), {}};
    std::istringstream place(shot.window.text("surface").toStdString());
    int x = 0, y = 0, w = 0, h = 0;
    if (shot.window.isNull() || !(place >> x >> y >> w >> h)) return std::nullopt;
    shot.surface = QRect(x, y, w, h);
    shot.window = shot.window.convertToFormat(QImage::Format_RGB32);
    return shot;
  }
  QImage picture() const { return window.copy(surface); }
};

// The mean colour of the 5 by 5 pixels around (x, y).
QColor meanAround(const QImage& image, int x, int y) {
  int r = 0, g = 0, b = 0, n = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const QRgb p = image.pixel(std::clamp(x + dx, 0, image.width() - 1), std::clamp(y + dy, 0, image.height() - 1));
      r += qRed(p), g += qGreen(p), b += qBlue(p), ++n;
    }
  return QColor(r / n, g / n, b / n);
}

// How well the viewer's picture shows the phone's own capture: of a grid of probes every 8 pixels
// of the capture, the share where the two show one colour (after the video coding and scaling,
// within a few steps), over all probes and over the probes on the screen's drawing (icons, text,
// bars: where the capture differs from its background colour, taken at its bottom).
struct Agreement {
  double all = 0;
  double drawing = 0;
  int drawn = 0;  // probes on the drawing
};

std::ostream& operator<<(std::ostream& out, const Agreement& a) {
  return out << "agreement " << a.all << " overall, " << a.drawing << " on " << a.drawn << " probes of the drawing";
}

bool sameColour(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

Agreement agreement(const QImage& viewer, const QImage& capture) {
  constexpr int kStep = 8, kTolerance = 28;
  const QImage scaled = viewer.convertToFormat(QImage::Format_RGB32)
                            .scaled(capture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QColor background = meanAround(capture, capture.width() / 2, capture.height() - 8);
  int probes = 0, agreeing = 0, drawn = 0, drawnAgreeing = 0;
  // Clear of the picture's rounded corners.
  for (int y = kStep * 3; y < capture.height() - kStep * 3; y += kStep)
    for (int x = kStep * 3; x < capture.width() - kStep * 3; x += kStep) {
      const QColor seen = meanAround(scaled, x, y), own = meanAround(capture, x, y);
      const bool agrees = sameColour(seen, own, kTolerance);
      ++probes, agreeing += agrees;
      if (sameColour(own, background, kTolerance)) continue;
      ++drawn, drawnAgreeing += agrees;
    }
  return {double(agreeing) / probes, drawn ? double(drawnAgreeing) / drawn : 0, drawn};
}

// Every process whose environment holds `entry` (as "NAME=value").
std::vector<pid_t> processesWith(const std::string& entry) {
  std::vector<pid_t> found;
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    const std::string name = dir.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(dir.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(in, variable, '\0'))
      if (variable == entry) found.push_back(std::stoi(name));
  }
  return found;
}

class ViewerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(probe());
    ::chmod(probe().c_str(), 0700);
  }

  std::filesystem::path probe() const { return paired.home / "probe"; }

  // The program with the user's home of this test, Qt's offscreen platform and no session bus,
  // Secret Service, Avahi or Tailscale to find.
  std::unique_ptr<ChildProcess> mac(const std::string& program, std::vector<std::string> args) {
    return std::make_unique<ChildProcess>(
        built(program), args,
        paired.environment({{"QT_QPA_PLATFORM", "offscreen"}, {"VALTRIC_VIEWER_PROBE", probe().string()}}));
  }

  // The phone's own PNG screen capture, through the device library as the Mac opens the phone.
  QImage capture(const std::string& name) {
    const auto file = paired.home / (name + ".png");
    auto look = mac("tools/valtric-demo-phone", {kPhoneAddress, kPhonePort, "screenshot", file.string()});
    EXPECT_EQ(look->wait(8s), std::optional<int>(0)) << look->err();
    keep(file, "viewer_road_phone_" + name);
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
  }

  // The viewer's next window shot once the hook wrote it.
  std::optional<ViewerShot> nextShot() {
    std::filesystem::remove(probe() / "viewer.png");
    if (!appears(probe() / "viewer.png")) return std::nullopt;
    return ViewerShot::read(probe() / "viewer.png");
  }

  // Asks the viewer to tap its picture at (x, y), fractions of the picture.
  void tap(double x, double y) {
    std::ofstream(probe() / "tap.part") << x << " " << y << "\n";
    std::filesystem::rename(probe() / "tap.part", probe() / "tap");
  }

  // A copy under build/screenshots/ for a person to look at.
  static void keep(const std::filesystem::path& file, const std::string& name) {
    const auto shots = std::filesystem::path(VALTRIC_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(shots);
    std::filesystem::copy_file(file, shots / (name + ".png"), std::filesystem::copy_options::overwrite_existing);
  }

  void road();

  testing::PairedMacAndPhone paired{"viewer-road"};
};

void ViewerRoad::road() {
  // The Mac and the phone paired with each other, as setup leaves them: the phone's folder knows
  // the Mac, the Mac's record names the phone's RemotePairing endpoint on the local network.
  paired.pair("Road iPhone", kPhoneAddress, std::uint16_t(std::stoi(kPhonePort)));
  std::string failure;
  auto phone = paired.startPhone(failure);
  ASSERT_TRUE(phone) << failure;
  const QImage homeScreen = capture("home");
  ASSERT_FALSE(homeScreen.isNull());

  auto serve = mac("app/valtric-mac-cli", {"iphone", "serve"});
  ASSERT_TRUE(serve->waitForErr("iPhone control via Wi-Fi", 8s)) << serve->err();
  auto view = mac("app/valtric-mac-cli", {"iphone", "view"});
  EXPECT_EQ(view->wait(6s), std::optional<int>(0)) << view->err();

  // The viewer shows the phone's screen where its picture goes.
  auto before = nextShot();
  ASSERT_TRUE(before) << serve->err();
  keep(probe() / "viewer.png", "viewer_road_home");
  EXPECT_GT(before->surface.x(), before->window.width() / 3) << "the picture is right of the panel";
  const Agreement shown = agreement(before->picture(), homeScreen);
  EXPECT_GT(shown.all, 0.95) << shown;
  EXPECT_GT(shown.drawing, 0.9) << shown;
  EXPECT_GT(shown.drawn, 100) << shown;

  // A tap on its picture's first icon opens that app on the phone, and the viewer follows.
  tap(kNotesX, kNotesY);
  std::optional<ViewerShot> after;
  const auto until = std::chrono::steady_clock::now() + 5s;
  do {
    after = nextShot();
  } while (after && agreement(after->picture(), homeScreen).all > 0.9 && std::chrono::steady_clock::now() < until);
  ASSERT_TRUE(after) << serve->err();
  keep(probe() / "viewer.png", "viewer_road_after_tap");

  // "iphone stop" ends the service, its viewer and everything it started.
  const pid_t served = serve->pid();
  auto stop = mac("app/valtric-mac-cli", {"iphone", "stop"});
  EXPECT_EQ(stop->wait(6s), std::optional<int>(0)) << stop->err();
  EXPECT_EQ(stop->out(), "Valtric Remote is off.\n");
  EXPECT_EQ(serve->wait(6s), std::optional<int>(0)) << serve->err();
  EXPECT_NE(serve->err().find("Screen closed: stopped \u00b7 1 inputs \u00b7 "), std::string::npos) << serve->err();
  EXPECT_EQ(processesWith("HOME=" + paired.home.string()), std::vector<pid_t>{})
      << "the service's own processes are all gone (it was " << served << ")";

  // The phone's own screen changed as the viewer showed it.
  const QImage notes = capture("notes");
  const Agreement changed = agreement(notes, homeScreen), followed = agreement(after->picture(), notes),
                  left = agreement(after->picture(), homeScreen);
  EXPECT_LT(changed.all, 0.5) << "the tap changed the phone's screen: " << changed;
  EXPECT_GT(followed.all, 0.95) << followed;
  EXPECT_GT(followed.drawing, 0.9) << followed;
  EXPECT_LT(left.all, 0.5) << left;

  phone->signal(SIGTERM);
  EXPECT_EQ(phone->wait(6s), std::optional<int>(0)) << phone->err();
}

TEST_F(ViewerRoad, TheViewerShowsThePhoneTakesATapAndStopsWithTheService) {
  const std::string reason = testing::inPrivateNetwork(kMacAndPhoneNetwork, [&] { road(); });
  if (!reason.empty()) GTEST_SKIP() << reason;
}

}  // namespace
}  // namespace valtric
