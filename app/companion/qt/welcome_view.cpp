/*
 * Builds the welcome dialog and reports the user's choice as a bool. present() creates the window,
 * runs it in a nested event loop and returns only when a button or a key has ended it. Whether an
 * issue is given picks the title and message in the constructor, and header() uses it to choose
 * between a download code and the orb. The dialog has no close button, so each way out goes
 * through accept or reject.
 */
#include "companion/qt/welcome_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "companion/core/companion_texts.hpp"
#include "style/orrin_style.hpp"
#include "style/orrin_symbols.hpp"
#include "style/orrin_widgets.hpp"

namespace valtric::companion::qt {

namespace {

constexpr int windowWidth = 480;
// The white plate measures 124 + 2 * 13 = 150, the same as the orb's side, so the header takes
// equal room with either picture.
constexpr int codeSide = 124, codeMargin = 13;
constexpr int orbSide = 150;
// Narrower than the column, which has 480 - 2 * 42 = 396 to give.
constexpr int messageWidth = 362;

// The size is passed along because a string_view need not end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The text gets all the stretch and may wrap; the symbol then stays beside its first line.
QWidget* need(const QString& text, const char* symbol, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(new style::SymbolView(symbol, 16, style::qcolour(style::OrrinStyle::accent), line), 0,
                    Qt::AlignTop);
  layout->addWidget(style::styledLabel(text, 14, QFont::Medium, style::white(), line, true), 1);
  return line;
}

}  // namespace

WelcomeView::WelcomeView(std::optional<std::string> issue, const core::CompanionSettings& settings, QrMaker qr,
                         Opener openURL, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(q(core::CompanionTexts::appName));
  // With CustomizeWindowHint only the hints named here apply, so the title bar appears without a
  // close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  style::darkLook(this);
  setFixedWidth(windowWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(42, 28, 42, 28);
  column->setSpacing(14);
  column->addWidget(header(issue, settings, qr), 0, Qt::AlignHCenter);
  // Only the presence of an issue counts: an empty string would still give the retry title.
  auto* title = new QLabel(q(issue ? core::CompanionTexts::retryTitle : core::CompanionTexts::welcomeTitle), this);
  title->setFont(style::systemFont(31, QFont::DemiBold));
  column->addWidget(title, 0, Qt::AlignHCenter);
  auto* message = style::styledLabel(issue ? QString::fromStdString(*issue) : q(core::CompanionTexts::welcomeMessage),
                                     15, QFont::Normal, style::OrrinStyle::mid, this, true);
  message->setAlignment(Qt::AlignHCenter);
  message->setFixedWidth(messageWidth);
  // A wrapped label has no fixed height of its own; reserving the height for this width keeps
  // adjustSize() from cutting off lines of a long issue.
  message->setMinimumHeight(message->heightForWidth(messageWidth));
  column->addWidget(message, 0, Qt::AlignHCenter);

  auto* box = new style::Plate(style::OrrinStyle::raised, 15, std::nullopt, this);
  auto* lines = new QVBoxLayout(box);
  lines->setContentsMargins(18, 18, 18, 18);
  lines->setSpacing(14);
  lines->addWidget(need(q(core::CompanionTexts::welcomeWifi), "wifi", box));
  lines->addWidget(need(q(core::CompanionTexts::welcomeDeveloper), "iphone", box));
  column->addWidget(box);

  auto* pair = new style::OrrinButton(q(core::CompanionTexts::pairIPhone), "", true, false, 42, this);
  // Return presses the default button. The quit button gives up autoDefault below, as it would
  // otherwise take over Return when it has the focus.
  pair->setDefault(true);
  pair->setAutoDefault(true);
  connect(pair, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  column->addWidget(pair);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(
      new style::LinkButton(q(core::CompanionTexts::welcomeGetApp), settings.downloadPage(), std::move(openURL), this));
  bottom->addStretch(1);
  auto* quit = new style::PlainButton(q(core::CompanionTexts::quitButton), "", style::white(), 13, this);
  quit->setAutoDefault(false);
  connect(quit, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  bottom->addWidget(quit);
  column->addLayout(bottom);
  // Runs last, so that the window's height covers everything in the column.
  adjustSize();
}

// Falls back to the orb in three cases: an issue is given, there is no code maker, or the maker
// returns nothing. Only a code that was really made sets showsCode_.
QWidget* WelcomeView::header(const std::optional<std::string>& issue, const core::CompanionSettings& settings,
                             const QrMaker& qr) {
  if (!issue) {
    // Calling an empty std::function throws, so it is tested first.
    if (auto code = qr ? qr(settings.downloadPage()) : std::nullopt) {
      showsCode_ = true;
      auto* plate = new style::Plate(style::white(), 15, std::nullopt, this);
      // The plate leaves 13 points of white on each side, since a QR code needs a light border for
      // a scanner to find it.
      plate->setFixedSize(codeSide + 2 * codeMargin, codeSide + 2 * codeMargin);
      auto* picture = new style::SharpPicture(style::toQImage(*code), codeSide, plate);
      picture->move(codeMargin, codeMargin);
      plate->setAccessibleName(q(core::CompanionTexts::welcomeScanLabel));
      return plate;
    }
  }
  auto* orb = new style::VoiceOrb(0, true, false, false, this);
  orb->setFixedSize(orbSide, orbSide);
  return orb;
}

void WelcomeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), style::qcolour(style::OrrinStyle::base));
}

// The view lives on the stack without a parent, so it and its child widgets are gone when this
// returns. Escape rejects a QDialog by default and so gives false, just like the quit button.
bool WelcomeView::present(std::optional<std::string> issue, const core::CompanionSettings& settings, QrMaker qr,
                          Opener openURL) {
  WelcomeView view(std::move(issue), settings, std::move(qr), std::move(openURL));
  view.setWindowModality(Qt::ApplicationModal);
  view.activateWindow();
  const bool pair = view.exec() == QDialog::Accepted;
  view.hide();
  return pair;
}

}  // namespace valtric::companion::qt
