/*
 * Shows pairing progress in a fixed-size modal dialog and records the person's choices as flags
 * for the caller to poll. serve() turns false after a cancel and takeRetry() reports a click on
 * Retry, so events must be processed between polls for either to change. Cancelling doesn't hide
 * the window; that is left to close(). The setters alter the existing labels and buttons in place.
 */
#include "companion/qt/pairing_window.hpp"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>

#include "style/orrin_style.hpp"

namespace valtric::companion::qt {

namespace {

const QColor background = QColor::fromRgbF(0.105f, 0.105f, 0.114f);
const QColor codeColour = QColor::fromRgbF(1.0f, 0.3803921568627451f, 0.2980392156862745f);
const QColor secondary(255, 255, 255, 140);  // the secondary label colour of the dark look

// A frame given from the bottom left of the content, as Qt's top-left rectangle.
QRect frame(int x, int y, int w, int h) { return QRect(x, PairingWindow::height - y - h, w, h); }

QLabel* label(const QString& text, double points, QFont::Weight weight, QColor colour, QRect at, QWidget* parent) {
  auto* made = new QLabel(text, parent);
  made->setFont(style::systemFont(points, weight));
  QPalette palette = made->palette();
  palette.setColor(QPalette::WindowText, colour);
  made->setPalette(palette);
  made->setAlignment(Qt::AlignCenter);
  made->setWordWrap(true);
  made->setGeometry(at);
  return made;
}

QPushButton* button(const QString& text, QRect at, QWidget* parent) {
  auto* made = new style::OrrinButton(text, "", false, false, at.height(), parent);
  // In a QDialog push buttons are auto-default, so Return could otherwise press one of them.
  made->setAutoDefault(false);
  made->setGeometry(at);
  return made;
}

}  // namespace

// The window itself: its background, and Escape or closing it as Cancel while Cancel is enabled.
class PairingWindow::Dialog : public QDialog {
 public:
  // Nothing clears this, so a cancelled window stays cancelled and a further attempt needs a new
  // one.
  bool cancelled = false;
  QPushButton* cancel = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), background);
  }
  void reject() override {
    // QDialog::reject() is deliberately not called, since it would hide the dialog. The null check
    // covers the time before the constructor assigns the button.
    if (cancel && cancel->isEnabled()) cancelled = true;
  }
  void closeEvent(QCloseEvent* event) override {
    // Refuses the close and treats it as Escape, under the same rule about Cancel being enabled.
    event->ignore();
    reject();
  }
};

PairingWindow::PairingWindow(Opener openURL) : dialog_(std::make_unique<Dialog>()), openURL_(std::move(openURL)) {
  QDialog* window = dialog_.get();
  window->setWindowTitle(QString::fromUtf8(title));
  // Titled, without a close button: Cancel and Escape are the ways out.
  window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  window->setWindowModality(Qt::ApplicationModal);
  style::darkLook(window);
  window->setFixedSize(width, height);
  label("Pair your iPhone", 26, QFont::Medium, Qt::white, frame(18, 264, 450, 39), window);
  label(QString::fromUtf8("Settings \u2192 Privacy & Security \u2192 Developer Mode\n"
                          "Choose Varora Orrin and enter the code below."),
        16, QFont::Medium, Qt::white, frame(18, 205, 450, 52), window);
  status_ = label(QString::fromUtf8("Waiting for iPhone\u2026"), 22, QFont::Medium, Qt::white, frame(18, 132, 450, 60),
                  window);
  note_ = label("Keep both devices on the same Wi-Fi.", 14, QFont::Medium, secondary, frame(18, 86, 450, 32), window);
  settings_ = button("Local Network Settings", frame(143, 24, 200, 34), window);
  retry_ = button("Retry", frame(346, 24, 105, 34), window);
  cancel_ = button("Cancel", frame(188, 24, 108, 34), window);
  dialog_->cancel = cancel_;
  // Hidden explicitly, so showing the dialog doesn't reveal them. This matches
  // setRetryShown(false), with Cancel alone near the middle.
  settings_->hide();
  retry_->hide();
  QObject::connect(settings_, &QPushButton::clicked, window, [this] {
    // An empty opener is allowed; the click then does nothing.
    if (openURL_) openURL_(settingsURL);
  });
  QObject::connect(retry_, &QPushButton::clicked, window, [this] { retryChosen_ = true; });
  QObject::connect(cancel_, &QPushButton::clicked, window, [this] { dialog_->cancelled = true; });
}

// Defined here because unique_ptr needs the complete Dialog type to delete it, and the header only
// declares it.
PairingWindow::~PairingWindow() = default;

QDialog* PairingWindow::window() const { return dialog_.get(); }

void PairingWindow::show() {
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

void PairingWindow::setStatus(const std::string& text, StatusStyle style) {
  const bool code = style == StatusStyle::code;
  status_->setFont(style::systemFont(code ? 43 : 22, code ? QFont::Bold : QFont::DemiBold));
  QPalette palette = status_->palette();
  palette.setColor(QPalette::WindowText, code ? codeColour : QColor(Qt::white));
  status_->setPalette(palette);
  status_->setText(QString::fromStdString(text));
}

void PairingWindow::setNote(const std::string& text) { note_->setText(QString::fromStdString(text)); }

void PairingWindow::setRetryShown(bool shown) {
  settings_->setVisible(shown);
  retry_->setVisible(shown);
  // With three buttons Cancel starts at 35 and ends at 143, where the settings button begins.
  // Alone it moves to 188, near the middle of the 486 width. Its top is 328 - 24 - 34 = 270 in
  // both cases.
  cancel_->setGeometry(shown ? frame(35, 24, 108, 34) : frame(188, 24, 108, 34));
}

void PairingWindow::setCancelEnabled(bool enabled) { cancel_->setEnabled(enabled); }

bool PairingWindow::serve() { return !dialog_->cancelled; }

bool PairingWindow::takeRetry() {
  // Reading clears the flag, so a click is reported once, and several clicks between two polls
  // count as one.
  const bool chosen = retryChosen_;
  retryChosen_ = false;
  return chosen;
}

// Hides the dialog instead of closing it, because closeEvent would ignore the close and record a
// cancel.
void PairingWindow::close() { dialog_->hide(); }

}  // namespace valtric::companion::qt
