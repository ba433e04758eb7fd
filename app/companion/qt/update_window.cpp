/*
 * Shows the updater's progress in one reusable window and hands the user's answers back to it. The
 * updater's calls lead into `present`, which sets texts, visible parts and state_ together and
 * brings the window to the front; only later progress of a running download bypasses it. state_
 * then decides what a button click or closing the window means to the updater. The window is
 * hidden rather than destroyed, so the next call can show it again.
 */
#include "companion/qt/update_window.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "companion/update/update_texts.hpp"
#include "style/orrin_style.hpp"

namespace valtric::companion::qt {

namespace {

using update::UpdateTexts;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// "3.4 MB" for a byte count.
QString amount(std::uint64_t bytes) {
  // Units are decimal: 250000 bytes give "250 KB" and 3400000 give "3.4 MB".
  if (bytes < 1000 * 1000) return QString::number(double(bytes) / 1000, 'f', 0) + " KB";
  return QString::number(double(bytes) / 1e6, 'f', 1) + " MB";
}

// Release notes come from the network: shown as text, nothing they name is loaded or opened. An
// empty answer that is not null, since for a null one the document reads local files itself.
class NotesView : public QTextBrowser {
 public:
  explicit NotesView(QWidget* parent) : QTextBrowser(parent) {
    // With this off a click on a link leaves the view where it is; otherwise the view would try to
    // load the target in place of the notes.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
  }
  QVariant loadResource(int type, const QUrl&) override {
    // Images get a null QImage and other kinds an empty string, each wrapped in a valid QVariant.
    return type == QTextDocument::ImageResource ? QVariant(QImage()) : QVariant(QString());
  }
};

}  // namespace

UpdateWindow::UpdateWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::Dialog) {
  setWindowTitle(q(UpdateTexts::windowTitle));
  style::darkLook(this);
  setFixedWidth(width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 24, 28, 22);
  column->setSpacing(10);
  title_ = style::styledLabel("", 17, QFont::DemiBold, style::white(), this, true);
  information_ = style::styledLabel("", 13, QFont::Normal, style::OrrinStyle::mid, this, true);
  column->addWidget(title_);
  column->addWidget(information_);
  notesLabel_ = style::styledLabel(q(UpdateTexts::releaseNotes), 12, QFont::DemiBold, style::white(), this);
  column->addWidget(notesLabel_);
  notes_ = new NotesView(this);
  notes_->setFixedHeight(notesHeight);
  // A document applies its default style sheet only to HTML set afterwards, so this has to come
  // before the first setHtml in `found`.
  notes_->document()->setDefaultStyleSheet(
      QString("a { color: %1; }").arg(style::qcolour(style::OrrinStyle::accent).name()));
  notes_->setStyleSheet(QString("QTextBrowser { background: %1; color: white; border: none; border-radius: 8px; "
                                "padding: 8px; }")
                            .arg(style::qcolour(style::OrrinStyle::raised).name()));
  column->addWidget(notes_);
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  bar_->setStyleSheet(
      QString("QProgressBar { background: %1; border: none; border-radius: 3px; } "
              "QProgressBar::chunk { background: %2; border-radius: 3px; }")
          .arg(style::qcolour(style::OrrinStyle::raised).name(), style::qcolour(style::OrrinStyle::accent).name()));
  column->addWidget(bar_);
  column->addSpacing(6);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  secondary_ = new style::OrrinButton("", "", false, false, style::OrrinButton::defaultHeight, this);
  primary_ = new style::OrrinButton("", "", true, false, style::OrrinButton::defaultHeight, this);
  primary_->setDefault(true);
  buttons->addWidget(secondary_);
  buttons->addWidget(primary_);
  column->addLayout(buttons);
  connect(primary_, &QPushButton::clicked, this, [this] { primaryClicked(); });
  connect(secondary_, &QPushButton::clicked, this, [this] { secondaryClicked(); });
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::present(State state, const QString& title, const QString& information) {
  state_ = state;
  title_->setText(title);
  information_->setText(information);
  // Label and notes appear together, and only for an offer that has text: notes that are empty or
  // hold nothing but markup leave no blank box.
  const bool withNotes = state == State::found && !notes_->toPlainText().isEmpty();
  notesLabel_->setVisible(withNotes);
  notes_->setVisible(withNotes);
  bar_->setVisible(state == State::downloading);
  switch (state) {
    case State::found:
      primary_->setText(q(UpdateTexts::installAndRelaunch));
      secondary_->setText(q(UpdateTexts::later));
      break;
    case State::downloading:
      secondary_->setText(q(UpdateTexts::cancel));
      break;
    // The remaining states only inform, so they get a single OK button.
    default:
      primary_->setText(q(UpdateTexts::ok));
      break;
  }
  primary_->setVisible(state != State::downloading);
  secondary_->setVisible(state == State::found || state == State::downloading);
  // Fits the height after the parts have been shown or hidden; before that it would still count
  // the previous state's widgets.
  adjustSize();
  show();
  raise();
  activateWindow();
}

void UpdateWindow::found(const Offer& offer) {
  // Set before `present`, which reads the notes' text to decide whether to show them.
  notes_->setHtml(QString::fromStdString(offer.notes));
  present(State::found, q(UpdateTexts::foundTitle),
          QString::fromStdString(UpdateTexts::foundInfo(offer.version, offer.current)));
}

void UpdateWindow::progress(std::uint64_t received, std::uint64_t total) {
  // All bytes are here but no outcome yet: the update is being checked. A total of 0 means the
  // size is not known and does not count as complete.
  const bool checking = total > 0 && received >= total;
  // A range of 0 to 0 turns the bar into a busy indicator. Otherwise it runs in thousandths:
  // 1200000 of 3400000 bytes give 352. The division is skipped for a total of 0.
  bar_->setRange(0, checking ? 0 : 1000);
  if (!checking) bar_->setValue(total ? int(received * 1000 / total) : 0);
  const QString title = q(checking ? UpdateTexts::preparing : UpdateTexts::downloading);
  const QString information = checking ? QString() : amount(received) + " of " + amount(total);
  if (state_ != State::downloading) return present(State::downloading, title, information);
  // Later chunks only move the bar and the texts: the window neither comes back once closed nor
  // takes the focus again.
  const bool retitled = title != title_->text();
  title_->setText(title);
  information_->setText(information);
  // Sized again only when the title changes, not with every chunk.
  if (retitled) adjustSize();
}

void UpdateWindow::upToDate(const std::string& current) {
  present(State::upToDate, q(UpdateTexts::upToDate), QString::fromStdString(UpdateTexts::newestInfo(current)));
}

void UpdateWindow::failed(const std::string& sentence) {
  present(State::failed, q(UpdateTexts::failedTitle), QString::fromStdString(sentence));
}

void UpdateWindow::waiting() { present(State::waiting, q(UpdateTexts::waitingTitle), q(UpdateTexts::waitingInfo)); }

QString UpdateWindow::title() const { return title_->text(); }
QString UpdateWindow::information() const { return information_->text(); }
// Empty also while the whole window is hidden, since a child of a hidden window is not visible.
QString UpdateWindow::notes() const { return notes_->isVisible() ? notes_->toPlainText() : QString(); }

void UpdateWindow::primaryClicked() {
  const State was = state_;
  hide();
  // The state is cleared before the updater is called, so that a new state it presents during the
  // call is not overwritten. For the states with only OK, the click just hides the window.
  state_ = State::none;
  if (was == State::found && updater_) updater_->install();
}

void UpdateWindow::secondaryClicked() {
  const State was = state_;
  hide();
  // Cleared before the calls below for the same reason as in primaryClicked; the choice between
  // them rests on the copy `was`.
  state_ = State::none;
  if (!updater_) return;
  if (was == State::found) updater_->later();
  if (was == State::downloading) updater_->cancel();
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
  // Refusing the event keeps Qt from closing the window itself; hiding it is all that happens.
  // Closing an offer counts as Later.
  event->ignore();
  hide();
  if (updater_ && state_ == State::found) updater_->later();
  // A download goes on out of sight; its outcome shows the window again.
  if (state_ != State::downloading) state_ = State::none;
}

void UpdateWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), style::qcolour(style::OrrinStyle::base));
}

}  // namespace valtric::companion::qt
