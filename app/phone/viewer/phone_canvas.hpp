// The live phone canvas: its layout and the mapping of mouse and keys to phone input.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "live/voice_freshness.hpp"
#include "phone/device/device_session.hpp"
#include "phone/video/live_decoder.hpp"
#include "phone/viewer/phone_video.hpp"
#include "phone/viewer/viewer_model.hpp"
#include "platform/serial_queue.hpp"

namespace valtric::phone::viewer {

class PhoneCanvas;

// A rectangle in window points, origin at the content's top left.
struct CanvasRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

// What the viewer window is made of, worked out once when the canvas is made.
struct CanvasLayout {
  std::string title;
  double contentWidth = 0;
  double contentHeight = 0;
  CanvasRect panel;
  CanvasRect surface;
  bool voice = false;  // floats above other windows
  std::optional<std::string> task;
  std::string surfaceLabel;
};

// The viewer window as the canvas drives it; the Qt view is one, tests use a fake. Called on the
// main thread only.
class CanvasWindow {
 public:
  virtual ~CanvasWindow() = default;
  // The height of the main screen's visible area in points; none without a screen.
  virtual std::optional<double> visibleScreenHeight() const = 0;
  // Lays the window out and hosts the panel of `canvas.ui()`; forwards the surface's mouse and
  // wheel events to `canvas.surface()` and the close button to `canvas.windowWillClose()`.
  virtual void build(const CanvasLayout& layout, const std::shared_ptr<PhoneCanvas>& canvas) = 0;
  // Makes the program a regular app, brings the window to the front as the key window with no
  // focused field, and activates the program.
  virtual void present() = 0;
  virtual double surfaceHeight() const = 0;
  // Gives the content this size and the surface this frame, and centres the window.
  virtual void fit(double contentWidth, double contentHeight, CanvasRect surface) = 0;
  // Shows the picture on the surface, with no animation; none clears it.
  virtual void showPicture(const std::optional<platform::Image>& picture) = 0;
  virtual void clearFocus() = 0;
  virtual void orderOut() = 0;
};

// Turns presses, releases and wheel flicks on the picture into normalised from-to pairs.
class PhoneSurface {
 public:
  struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };

  // The point of (x, y) in a surface of this size, counted from its top left, as fractions of
  // its width and height; none outside the surface.
  static std::optional<Point> normalised(double x, double y, double width, double height);

  void mouseDown(std::optional<Point> at);
  void mouseUp(std::optional<Point> at);
  // A wheel event's vertical delta, in lines, at `now` seconds.
  void scrollWheel(double deltaY, double now);
  void forgetPress() { down_.reset(); }

  std::function<void(Point from, Point to)> touch;
  std::function<void()> clearFocus;

 private:
  std::optional<Point> down_;
  double lastWheel_ = -std::numeric_limits<double>::infinity();
};

// The live iPhone viewer: one window that shows the phone's screen beside a control panel and
// turns what is done there into phone input. In device mode it shows the device's own live feed;
// in voice mode the voice session hands it pictures and input waits for fresh media. Every input
// goes through the one device session on the touch queue, one at a time, so the main thread never
// waits for the phone. Used on the main thread unless said otherwise; used once.
class PhoneCanvas : public std::enable_shared_from_this<PhoneCanvas> {
 public:
  static constexpr const char* viewerTitle = "Varora Orrin \u00b7 iPhone";

  static std::shared_ptr<PhoneCanvas> make(std::shared_ptr<device::DeviceSession> session,
                                           std::optional<std::string> request, bool voice,
                                           std::unique_ptr<CanvasWindow> window);
  ~PhoneCanvas();
  PhoneCanvas(const PhoneCanvas&) = delete;
  PhoneCanvas& operator=(const PhoneCanvas&) = delete;

  void start();
  void display(const platform::Image& picture);
  void end(const std::string& reason);

  void setInputEnabled(bool enabled);
  bool inputEnabled() const { return inputEnabled_; }
  void setVoiceState(std::string state) { voiceState_ = std::move(state); }
  const std::string& voiceState() const { return voiceState_; }

  std::function<void(const std::string& answer, const std::string& uuid)> onAnswer;
  std::function<void()> onReady;
  std::function<void(const std::string& reason)> onEnd;

  bool live() const { return live_; }
  bool ended() const { return ended_; }
  std::int64_t pending() const { return pending_; }
  std::int64_t actions() const { return actions_; }
  std::int64_t frames() const { return frames_; }
  double lastPicture() const { return lastPicture_; }
  bool voice() const { return voice_; }

  CanvasWindow& window() { return *window_; }
  ViewerModel& ui() { return *ui_; }
  PhoneSurface& surface() { return surface_; }
  platform::SerialQueue& queue() { return *queue_; }
  PhoneVideo& feed() { return *feed_; }
  live::VoiceFreshness& freshness() { return *freshness_; }

  // The panel's operations.
  void up();
  void down();
  void enter();
  void erase();
  void home();
  void switcher();
  void spotlight();
  void openApp(const std::string& bundle);
  void typeText();
  void cancel();
  void windowWillClose();

  // Queues one input for the touch queue; see the operations above.
  void send(bool recoverable, std::function<void(device::DeviceSession&)> input);

 private:
  PhoneCanvas(std::shared_ptr<device::DeviceSession> session, std::optional<std::string> request, bool voice,
              std::unique_ptr<CanvasWindow> window);
  void build();
  void surfaceInput(PhoneSurface::Point from, PhoneSurface::Point to);
  void fitWindow(const platform::Image& picture);
  void becomeLive();
  void finished(bool succeeded, bool recoverable);
  void dropped();
  std::string restingStatus() const;
  static void step(std::weak_ptr<PhoneCanvas> canvas, std::shared_ptr<PhoneVideo> feed,
                   std::shared_ptr<live::VoiceFreshness> freshness, bool voice, std::optional<std::int64_t> ticket,
                   double queued, bool recoverable, const std::function<void(device::DeviceSession&)>& input);

  std::unique_ptr<CanvasWindow> window_;
  PhoneSurface surface_;
  std::shared_ptr<ViewerModel> ui_;
  std::unique_ptr<platform::SerialQueue> queue_;
  std::shared_ptr<PhoneVideo> feed_;
  std::optional<std::string> request_;
  bool live_ = false;
  bool ended_ = false;
  std::int64_t pending_ = 0;
  std::int64_t actions_ = 0;
  std::int64_t frames_ = 0;
  double lastPicture_ = 0;
  std::shared_ptr<live::VoiceFreshness> freshness_;
  std::string voiceState_ = "Connecting";
  bool inputEnabled_ = false;
  const bool voice_;
};

}  // namespace valtric::phone::viewer
