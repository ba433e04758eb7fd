/*
 * Turns the model's state into a tree of widgets that is thrown away and built again on a change,
 * instead of being updated in place. A change reaches the observer, which queues rebuild() on the
 * event loop; rebuild() asks the core which screen applies, retires the old content and puts the
 * new one in the frame. The builders read the state while they run, and their click handlers write
 * back to the model or go through withOwner(), so a click alters the screen by way of the next
 * rebuild. Widgets belong to their Qt parents, so deleting a screen's root frees the whole screen.
 */
#include "companion/qt/dashboard_view.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "companion/core/companion_texts.hpp"
#include "companion/qt/guide_view.hpp"
#include "style/orrin_style.hpp"
#include "style/orrin_symbols.hpp"
#include "style/orrin_widgets.hpp"

namespace valtric::companion::qt {

namespace {

constexpr double glowOpacity = 0.085;
// Radii in widget pixels around the top right corner: full tint up to 12, then a fade that ends at
// 322.
constexpr double glowInner = 12, glowOuter = 322;
constexpr int rowHeight = 61;
// Equals the 24-pixel icon frame plus the 14-pixel spacing in row(), so a separator starts where
// the row's text starts. Change the three together.
constexpr int separatorIndent = 38;
constexpr int orbSide = 110;
constexpr int codeSide = 252, codeMargin = 22;

// Passes the length explicitly because a string_view need not end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A 1-point line in the subtle colour.
QWidget* separator(QWidget* parent) {
  auto* line = new style::Plate(style::OrrinStyle::subtle, 0, std::nullopt, parent);
  line->setFixedHeight(1);
  return line;
}

// The orb as a plain button: clicking it dismisses the session message.
class OrbButton : public QPushButton {
 public:
  explicit OrbButton(bool announced, QWidget* parent) : QPushButton(parent), announced_(announced) {
    // A function-local static runs its initialiser once, so the factory is registered with the
    // first orb button and not again each time a rebuild makes another.
    static const bool installed = [] {
      QAccessible::installFactory(accessible);
      return true;
    }();
    (void)installed;
    setFixedSize(orbSide, orbSide);
    setFlat(true);
    setStyleSheet("QPushButton { border: none; background: transparent; }");
    auto* orb = new style::VoiceOrb(0, false, true, false, this);
    orb->setGeometry(0, 0, orbSide, orbSide);
    // The orb covers the whole button and would be the one to receive the presses; with this
    // attribute they go to the button underneath, where hitButton() decides.
    orb->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Limits clicks to the circle of radius 55 drawn inside the square. A press at (2, 2) is 53 off
  // the centre both ways, about 75 in distance, so it misses although it lies within the widget's
  // rectangle.
  bool hitButton(const QPoint& pos) const override {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return std::hypot(d.x(), d.y()) <= orbSide / 2.0;
  }
  // Shown to Accessibility only while there is a session message to dismiss.
  bool announced() const { return announced_; }

 private:
  // Presents the button as a leaf: with no children reported, the drawn orb inside does not turn
  // up as a second element beside it.
  class Accessible : public QAccessibleWidget {
   public:
    explicit Accessible(OrbButton* button) : QAccessibleWidget(button, QAccessible::Button) {}
    QAccessible::State state() const override {
      auto s = QAccessibleWidget::state();
      // Changes what assistive tools are told and nothing else; the widget itself stays on screen
      // and still takes clicks. The cast holds because the constructor accepts nothing but an
      // OrbButton.
      if (!static_cast<OrbButton*>(widget())->announced()) s.invisible = true;
      return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
  };
  // Qt offers objects of many kinds to a factory, and null means "not mine", which lets it try
  // elsewhere. The class has no Q_OBJECT, so its meta-object name is still that of QPushButton;
  // the cast is what tells the two apart.
  static QAccessibleInterface* accessible(const QString&, QObject* object) {
    if (auto* button = dynamic_cast<OrbButton*>(object)) return new Accessible(button);
    return nullptr;
  }

  // Fixed for the button's lifetime. When a message arrives or goes, the rebuild makes a new
  // button with the new value.
  bool announced_;
};

}  // namespace

DashboardView::DashboardView(std::shared_ptr<core::LiveDashboard> model, core::CompanionSettings settings,
                             Opener openURL, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), settings_(std::move(settings)), openURL_(std::move(openURL)) {
  style::darkLook(this);
  setFixedSize(width, height);
  frame_ = new QVBoxLayout(this);
  frame_->setContentsMargins(28, 39, 28, 23);
  frame_->setSpacing(21);
  // The view is also the timer's context object, so a redraw still queued when the view is
  // destroyed is dropped. Several changes in a row queue one rebuild each, and each reads the
  // state as it is by then.
  observer_ = model_->observe([this] {
    // Redraw after the writer's change is complete, never inside a button's own handler.
    QTimer::singleShot(0, this, [this] { rebuild(); });
  });
  // Called directly rather than queued, so content_ and screen_ are valid as soon as the
  // constructor returns.
  rebuild();
}

// The model is shared and can outlive the view, while the observer captured a bare this; without
// the removal a later change would call into a destroyed view.
DashboardView::~DashboardView() { model_->unobserve(observer_); }

// Fills the panel with the opaque base, then lays the faint accent glow over it. Past the outer
// radius the gradient repeats its last stop, which is fully transparent, so the rest of the panel
// keeps the base colour.
void DashboardView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), style::qcolour(style::OrrinStyle::base));
  QRadialGradient glow(QPointF(width, 0), glowOuter);
  QColor accent = style::qcolour(style::OrrinStyle::accent);
  accent.setAlphaF(float(glowOpacity));
  // Same colour with zero alpha, so the fade changes opacity and not hue.
  QColor clear = accent;
  clear.setAlphaF(0);
  glow.setColorAt(0, accent);
  // Stops are fractions of the outer radius: 12 / 322 is about 0.037, and the tint is constant up
  // to there.
  glow.setColorAt(glowInner / glowOuter, accent);
  glow.setColorAt(1, clear);
  painter.fillRect(rect(), glow);
}

void DashboardView::rebuild() {
  const auto& state = model_->state();
  screen_ = core::dashboardScreen(state);
  // Hiding takes the old screen out of the layout at once, so the two never share the space.
  // Deletion waits for the event loop, in case a handler of one of its widgets is still running.
  // content_ is given the new screen below, before anything else can use the old pointer.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  switch (screen_) {
    case core::DashboardScreen::pairing:
      // Relies on dashboardScreen() choosing pairing only while qr holds an image; dereferencing
      // an empty optional is undefined.
      content_ = pairing(*state.qr);
      break;
    case core::DashboardScreen::guide:
      content_ = new MacSetupGuide(model_, settings_, openURL_, this);
      break;
    case core::DashboardScreen::home:
      content_ = home();
      break;
  }
  frame_->addWidget(content_);
  // A child made after its parent was shown starts out hidden.
  content_->show();
}

// The model's link to its owner does not keep it alive. Locking it does so for the length of the
// call, and if the owner is already gone the click does nothing.
void DashboardView::withOwner(const std::function<void(core::DashboardOwner&)>& act) {
  if (auto owner = model_->owner.lock()) act(*owner);
}

// Works out the content once and builds every part from that one value, so header, rows, hint and
// buttons agree. The value dies on return, so handlers must not hold references into it.
QWidget* DashboardView::home() {
  const core::HomeContent c = core::homeContent(model_->state());
  auto* screen = new QWidget(this);
  auto* column = new QVBoxLayout(screen);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* mark = new style::OrrinMark(23, screen);
  header->addWidget(mark);
  auto* title = new QLabel(q(core::CompanionTexts::appName), screen);
  title->setFont(style::systemFont(16, QFont::DemiBold, -0.35));
  header->addWidget(title);
  header->addStretch(1);
  auto* guide =
      new style::PlainButton(q(core::CompanionTexts::setupGuideButton), "book", style::OrrinStyle::mid, 13, screen);
  guide->setToolTip(q(core::CompanionTexts::setupGuideHelp));
  connect(guide, &QPushButton::clicked, this, [this] { model_->set(&core::DashboardState::showingGuide, true); });
  header->addWidget(guide);
  column->addLayout(header);

  auto* status = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(8);
  texts->setAlignment(Qt::AlignVCenter);
  auto* big = new QLabel(QString::fromStdString(c.title), screen);
  big->setFont(style::systemFont(29, QFont::DemiBold, -0.9));
  texts->addWidget(big);
  texts->addWidget(
      style::styledLabel(QString::fromStdString(c.detail), 14, QFont::Normal, style::OrrinStyle::mid, screen, true));
  status->addLayout(texts, 1);
  auto* orb = new OrbButton(c.orbAnnounced, screen);
  orb->setAccessibleName(q(core::CompanionTexts::dismissMessage));
  connect(orb, &QPushButton::clicked, this, [this] { withOwner([](core::DashboardOwner& o) { o.dismissMessage(); }); });
  status->addWidget(orb);
  column->addLayout(status);

  // checklist() and hintLine() make their widgets as children of the view; adding them to this
  // column moves them under screen, and so they are deleted with it.
  column->addWidget(checklist(c));
  column->addWidget(hintLine(c));
  column->addStretch(1);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  auto* pair = new style::OrrinButton(q(core::CompanionTexts::pairIPhone), "qrcode", false, false, 42, screen);
  pair->setEnabled(c.pairEnabled);
  connect(pair, &QPushButton::clicked, this, [this] { model_->pair(); });
  auto* view = new style::OrrinButton(q(core::CompanionTexts::viewIPhone), "iphone", true, false, 42, screen);
  view->setEnabled(c.viewEnabled);
  view->setToolTip(q(core::CompanionTexts::viewIPhoneHelp));
  connect(view, &QPushButton::clicked, this, [this] { withOwner([](core::DashboardOwner& o) { o.viewPhone(); }); });
  actions->addWidget(pair);
  actions->addWidget(view);
  column->addLayout(actions);
  return screen;
}

QWidget* DashboardView::checklist(const core::HomeContent& c) {
  auto* card = new style::Plate(style::OrrinStyle::raised, 17, style::OrrinStyle::subtle, this);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(17, 0, 17, 0);
  rows->setSpacing(0);
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    // Lines go between rows, not around them: four rows get three lines.
    if (i > 0) {
      auto* line = new QHBoxLayout;
      line->setContentsMargins(separatorIndent, 0, 0, 0);
      line->addWidget(separator(card));
      rows->addLayout(line);
    }
    rows->addWidget(row(c.rows[i]));
  }
  return card;
}

QWidget* DashboardView::row(const core::ChecklistRow& r) {
  auto* line = new QWidget(this);
  line->setFixedHeight(rowHeight);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  auto* icon = new style::SymbolView(r.icon, 19, r.done ? Qt::white : style::qcolour(style::OrrinStyle::accent), line);
  // A frame of fixed width centres the icon, so the texts of all rows line up however wide each
  // symbol is.
  auto* iconFrame = new QWidget(line);
  iconFrame->setFixedWidth(24);
  auto* iconLayout = new QHBoxLayout(iconFrame);
  iconLayout->setContentsMargins(0, 0, 0, 0);
  iconLayout->addWidget(icon, 0, Qt::AlignCenter);
  layout->addWidget(iconFrame);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->setAlignment(Qt::AlignVCenter);
  auto* title = new QLabel(QString::fromStdString(r.title), line);
  title->setFont(style::systemFont(14, QFont::DemiBold));
  texts->addWidget(title);
  texts->addWidget(
      style::styledLabel(QString::fromStdString(r.detail), 13, QFont::Normal, style::OrrinStyle::mid, line));
  layout->addLayout(texts, 1);
  // The offer button and the check mark are decided separately; whether a row shows one, both or
  // neither is up to the content.
  if (r.offerShown) {
    auto* button = new style::OrrinButton(QString::fromStdString(r.offer), "", false, false, 31, line);
    button->setFixedWidth(r.offerWidth);
    button->setEnabled(r.offerEnabled);
    // The action is copied into the handler because r refers to content that is local to home()
    // and gone by the time of a click.
    connect(button, &QPushButton::clicked, this, [this, action = r.action] { offer(action); });
    layout->addWidget(button);
  }
  if (r.done) {
    auto* check = new style::SymbolView("checkmark.circle.fill", 18, style::qcolour(style::OrrinStyle::mint), line);
    check->setAccessibleName(q(core::CompanionTexts::readyMark));
    layout->addWidget(check);
  }
  return line;
}

void DashboardView::offer(core::ChecklistRow::Action action) {
  switch (action) {
    case core::ChecklistRow::Action::help:
      // Sets the step before opening the guide. Redraws are queued, so both changes are in place
      // when the next one runs, and the guide opens at the control step.
      model_->set(&core::DashboardState::step, core::SetupStep::control);
      model_->set(&core::DashboardState::showingGuide, true);
      break;
    case core::ChecklistRow::Action::install:
      model_->install();
      break;
    case core::ChecklistRow::Action::grant:
      model_->grant();
      break;
    case core::ChecklistRow::Action::launch:
      model_->launch();
      break;
  }
}

// Has two forms: a symbol with a hint text, or the Local Network path with buttons to open the
// settings and to try again.
QWidget* DashboardView::hintLine(const core::HomeContent& c) {
  auto* line = new QWidget(this);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  if (c.hintLine) {
    layout->setSpacing(7);
    layout->addWidget(new style::SymbolView(c.hintSymbol, 15, style::qcolour(style::OrrinStyle::mid), line), 0,
                      Qt::AlignTop);
    auto* hint =
        style::styledLabel(QString::fromStdString(c.hint), 13, QFont::Normal, style::OrrinStyle::mid, line, true);
    // Caps the hint at three lines plus 6 pixels, since the panel's height is fixed and a long
    // message would squeeze the rest. A line spacing of 16 gives 54.
    hint->setMaximumHeight(QFontMetrics(hint->font()).lineSpacing() * 3 + 6);
    layout->addWidget(hint, 1);
    return line;
  }
  layout->addWidget(
      style::styledLabel(q(core::CompanionTexts::localNetworkPath), 13, QFont::Normal, style::OrrinStyle::mid, line));
  layout->addStretch(1);
  auto* settings = new style::LinkButton(q(core::CompanionTexts::settingsButton),
                                         std::string(core::CompanionTexts::localNetworkSettingsURL), openURL_, line);
  auto* retry = new style::PlainButton(q(core::CompanionTexts::retryButton), "", style::OrrinStyle::accent, 13, line);
  connect(retry, &QPushButton::clicked, this, [this] { withOwner([](core::DashboardOwner& o) { o.retryNearby(); }); });
  layout->addWidget(settings);
  layout->addWidget(retry);
  return line;
}

QWidget* DashboardView::pairing(const platform::Image& code) {
  auto* screen = new QWidget(this);
  auto* column = new QVBoxLayout(screen);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(15);
  column->setAlignment(Qt::AlignHCenter);
  auto* title = new QLabel(q(core::CompanionTexts::pairTitle), screen);
  title->setFont(style::systemFont(29, QFont::DemiBold, -0.8));
  column->addWidget(title, 0, Qt::AlignHCenter);
  auto* lines = style::styledLabel(q(core::CompanionTexts::pairLine1) + "\n" + q(core::CompanionTexts::pairLine2), 15,
                                   QFont::Normal, style::OrrinStyle::mid, screen);
  lines->setAlignment(Qt::AlignHCenter);
  column->addWidget(lines, 0, Qt::AlignHCenter);
  auto* plate = new style::Plate(style::white(), 20, std::nullopt, screen);
  // 252 + 2 * 22 = 296 pixels a side. The white rim is the quiet zone a scanner needs to find the
  // code on a dark panel.
  plate->setFixedSize(codeSide + 2 * codeMargin, codeSide + 2 * codeMargin);
  auto* picture = new style::SharpPicture(style::toQImage(code), codeSide, plate);
  picture->move(codeMargin, codeMargin);
  picture->setAccessibleName(q(core::CompanionTexts::pairCodeLabel));
  column->addWidget(plate, 0, Qt::AlignHCenter);
  auto* keep = new QHBoxLayout;
  keep->addStretch(1);
  keep->addWidget(new style::SymbolView("lock", 13, style::qcolour(style::OrrinStyle::mid), screen));
  keep->addWidget(
      style::styledLabel(q(core::CompanionTexts::pairKeepPrivate), 13, QFont::Normal, style::OrrinStyle::mid, screen));
  keep->addStretch(1);
  column->addLayout(keep);
  column->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(
      new style::LinkButton(q(core::CompanionTexts::getIPhoneApp), settings_.downloadPage(), openURL_, screen));
  bottom->addStretch(1);
  auto* done = new style::OrrinButton(q(core::CompanionTexts::doneButton), "", true, false,
                                      style::OrrinButton::defaultHeight, screen);
  done->setFixedWidth(98);
  // Clearing the code is all it takes to leave: the model's change queues a rebuild, which then
  // picks the guide or home.
  connect(done, &QPushButton::clicked, this, [this] { model_->setQr(std::nullopt); });
  // Owned by this screen, so Escape stops acting when the screen goes. It clicks Done instead of
  // repeating its handler, which keeps one way out.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), screen);
  connect(escape, &QShortcut::activated, done, &QPushButton::click);
  bottom->addWidget(done);
  column->addLayout(bottom);
  return screen;
}

}  // namespace valtric::companion::qt
