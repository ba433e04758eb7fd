/*
 * Draws the phone canvas as a fixed-size Qt window with a panel beside the phone's picture.
 * Pictures come in through showPicture() and are painted by Surface; presses, releases and wheel
 * turns go the other way, as fractions of the picture's size, to the canvas's surface. build()
 * must run before surfaceHeight(), fit() or showPicture(), because surface_ is null until then.
 * Both widgets hold the canvas weakly, so input that comes after it has gone is dropped.
 */
#include "phone/viewer/qt/qt_canvas_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>

#include "base/waits.hpp"
#include "phone/viewer/qt/viewer_panel.hpp"

namespace valtric::phone::viewer::qt {

namespace {
constexpr double kCornerRadius = 24;
const QColor kBackground = QColor::fromRgbF(0.059f, 0.058f, 0.068f);
constexpr double kWheelNotch = 120;  // angle units of one wheel step, one line
}  // namespace

// The window itself; its close button ends the canvas.
class QtCanvasWindow::Top : public QWidget {
 public:
  std::weak_ptr<viewer::PhoneCanvas> canvas;

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The window closes whether or not the canvas is still there to be told.
    event->accept();
    if (auto c = canvas.lock()) c->windowWillClose();
  }
};

// The picture, stretched over a black rounded rectangle; presses, releases and wheel flicks go to
// the canvas's surface.
class QtCanvasWindow::Surface : public QWidget {
 public:
  Surface(QWidget* parent, std::weak_ptr<viewer::PhoneCanvas> canvas) : QWidget(parent), canvas_(std::move(canvas)) {}

  void show(const std::optional<platform::Image>& picture) {
    // A QImage made over a buffer doesn't copy it, so picture_ has to keep the pixels for as long
    // as pixels_ points at them. Both are replaced before the repaint.
    picture_ = picture;
    pixels_ = picture ? QImage(picture->pixels.get(), picture->width, picture->height,
                               static_cast<qsizetype>(picture->stride), QImage::Format_RGB32)
                      : QImage();
    repaint();  // at once, without waiting for the next paint cycle
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath corners;
    corners.addRoundedRect(rect(), kCornerRadius, kCornerRadius);
    // The clip is set before the fill and the picture, so both get the rounded corners. Without a
    // picture the black shape is what remains.
    painter.setClipPath(corners);
    painter.fillRect(rect(), Qt::black);
    if (!pixels_.isNull()) painter.drawImage(rect(), pixels_);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (auto c = canvas_.lock()) c->surface().mouseDown(pointOf(event->position()));
  }
  // Qt sends the release to the widget that took the press, even when the pointer has left it, so
  // the position can lie outside the picture.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (auto c = canvas_.lock()) c->surface().mouseUp(pointOf(event->position()));
  }
  void wheelEvent(QWheelEvent* event) override {
    // A pixel delta is passed on as it is; otherwise an angle of 240 makes 2 lines.
    const double lines = event->pixelDelta().isNull() ? event->angleDelta().y() / kWheelNotch : event->pixelDelta().y();
    if (auto c = canvas_.lock()) c->surface().scrollWheel(lines, base::now());
  }

 private:
  std::optional<viewer::PhoneSurface::Point> pointOf(QPointF at) const {
    // The current size is used, so positions stay right after fit() has changed it.
    return viewer::PhoneSurface::normalised(at.x(), at.y(), width(), height());
  }

  std::weak_ptr<viewer::PhoneCanvas> canvas_;
  std::optional<platform::Image> picture_;  // owns the pixels `pixels_` shows
  QImage pixels_;
};

QtCanvasWindow::QtCanvasWindow(std::optional<double> screenHeight)
    : screenHeight_(screenHeight), top_(std::make_unique<Top>()) {}

// Defined here because unique_ptr needs the complete Top to delete it. Top's children, surface_
// among them, go with it.
QtCanvasWindow::~QtCanvasWindow() = default;

std::optional<double> QtCanvasWindow::visibleScreenHeight() const {
  if (screenHeight_) return screenHeight_;
  if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry().height();
  return std::nullopt;
}

void QtCanvasWindow::build(const viewer::CanvasLayout& layout, const std::shared_ptr<viewer::PhoneCanvas>& canvas) {
  top_->canvas = canvas;
  top_->setWindowTitle(QString::fromStdString(layout.title));
  // Sizes are cut to whole pixels, 944.7 to 944, and fixed, so the user can't pull the window out
  // of step with the layout.
  top_->setFixedSize(int(layout.contentWidth), int(layout.contentHeight));
  QPalette palette = top_->palette();
  palette.setColor(QPalette::Window, kBackground);
  top_->setPalette(palette);
  top_->setAutoFillBackground(true);
  // Changing a window flag hides a window that is already shown, so this belongs before present().
  if (layout.voice) top_->setWindowFlag(Qt::WindowStaysOnTopHint);

  auto* panel = new phone::viewer::qt::ViewerPanel(canvas->ui().shared_from_this(), canvas, layout.voice, layout.task,
                                                   layout.contentHeight, top_.get());
  panel->setGeometry(int(layout.panel.x), int(layout.panel.y), int(layout.panel.width), int(layout.panel.height));
  surface_ = new Surface(top_.get(), canvas);
  surface_->setGeometry(int(layout.surface.x), int(layout.surface.y), int(layout.surface.width),
                        int(layout.surface.height));
  surface_->setAccessibleName(QString::fromStdString(layout.surfaceLabel));
  centre();
}

void QtCanvasWindow::present() {
  top_->show();
  top_->raise();
  top_->activateWindow();
  // Activating the window can put the keyboard focus on one of its children, so the focus is
  // cleared last.
  clearFocus();
}

double QtCanvasWindow::surfaceHeight() const { return surface_->height(); }

void QtCanvasWindow::fit(double contentWidth, double contentHeight, viewer::CanvasRect surface) {
  top_->setFixedSize(int(contentWidth), int(contentHeight));
  surface_->setGeometry(int(surface.x), int(surface.y), int(surface.width), int(surface.height));
  centre();
}

void QtCanvasWindow::showPicture(const std::optional<platform::Image>& picture) { surface_->show(picture); }

void QtCanvasWindow::clearFocus() {
  if (QWidget* focused = top_->focusWidget()) focused->clearFocus();
}

// Hiding sends no close event, so the canvas isn't told that its window is closing.
void QtCanvasWindow::orderOut() { top_->hide(); }

QWidget* QtCanvasWindow::widget() const { return top_.get(); }
QWidget* QtCanvasWindow::surfaceWidget() const { return surface_; }

void QtCanvasWindow::centre() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // On an area of 1920x1040 at the origin the centre is (959, 519), which puts an 800x600 window
    // at (559, 219).
    top_->move(area.center() - QPoint(top_->width() / 2, top_->height() / 2));
  }
}

}  // namespace valtric::phone::viewer::qt
