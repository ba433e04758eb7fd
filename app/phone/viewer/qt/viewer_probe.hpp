// A test hook of the viewer under "iphone serve": with VALTRIC_VIEWER_PROBE naming a folder, the
// viewer writes its window as "viewer.png" there whenever it has shown a picture and that file is
// absent, and takes a tap written to "tap" there as "X Y" (fractions of the picture) as a press
// and release of the mouse on its picture. Likewise it writes its accessibility elements to
// "elements.json" (the window first, then each shown element in reading order: "role", "name",
// "value", "frame" as [x, y, width, height] in window points, "enabled"), and takes one
// accessibility action written to "act" as JSON: {"press": NAME} presses the button of that name,
// {"set": NAME, "text": TEXT} writes the text into the field of that name; the file goes once the
// action is done. Process tests and the stand-in desktop's agent see and drive the real window
// this way.
#pragma once

#include <filesystem>
#include <optional>

#include "phone/viewer/qt/qt_canvas_window.hpp"

namespace valtric::phone::viewer::qt {

class ProbedCanvasWindow : public phone::viewer::qt::QtCanvasWindow {
 public:
  static constexpr const char* variable = "VALTRIC_VIEWER_PROBE";
  static constexpr const char* shotName = "viewer.png";
  static constexpr const char* tapName = "tap";
  static constexpr const char* elementsName = "elements.json";
  static constexpr const char* actName = "act";
  // The PNG text key of the picture's place in the shot: "X Y WIDTH HEIGHT" in pixels.
  static constexpr const char* surfaceKey = "surface";

  explicit ProbedCanvasWindow(std::filesystem::path folder);
  // The folder VALTRIC_VIEWER_PROBE names, when it is set and names a folder of this user's that
  // neither its group nor others may write in.
  static std::optional<std::filesystem::path> folderFromEnvironment();

  void showPicture(const std::optional<platform::Image>& picture) override;

 private:
  void writeShot();
  void takeTap();
  void writeElements();
  void takeAct();

  std::filesystem::path folder_;
  bool pressing_ = false;  // a press taken, its click still to come
};

}  // namespace valtric::phone::viewer::qt
