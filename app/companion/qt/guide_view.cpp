/*
 * Builds the whole guide in the constructor from one core::guideContent snapshot of the model's
 * state and the settings. The builder methods each turn a part of that snapshot into widgets, and
 * nothing here updates them later, so a changed state is shown by constructing a new guide. Clicks
 * travel the other way: step changes and closing go through the model's set(), pairing through
 * pair(), and the travel switch and nearby retry through withOwner().
 */
#include "companion/qt/guide_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "companion/core/companion_texts.hpp"
#include "style/orrin_style.hpp"
#include "style/orrin_symbols.hpp"
#include "style/orrin_widgets.hpp"

namespace valtric::companion::qt {

namespace {

// A string_view need not end in a null character, so its length is passed along.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
QString q(const std::string& text) { return QString::fromStdString(text); }

// One numbered instruction: its number in a tinted circle, then the text.
QWidget* instruction(int number, const std::string& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  style::Colour tint = style::OrrinStyle::accent;
  tint.alpha = 0.10;
  auto* badge = new style::Plate(tint, 12, std::nullopt, row);
  badge->setFixedSize(24, 24);
  auto* digit = style::styledLabel(QString::number(number), 13, QFont::DemiBold, style::OrrinStyle::accent, badge);
  digit->setAlignment(Qt::AlignCenter);
  // The digit is in no layout. Its label covers the whole 24 x 24 badge, and the centred alignment
  // then puts the number in the middle.
  digit->setGeometry(0, 0, 24, 24);
  // Aligned to the top, the badge stays beside the first line when the text wraps.
  layout->addWidget(badge, 0, Qt::AlignTop);
  layout->addWidget(style::styledLabel(q(text), 14, QFont::Normal, style::white(), row, true), 1);
  row->setAccessibleName(q(text));
  return row;
}

}  // namespace

MacSetupGuide::MacSetupGuide(std::shared_ptr<core::LiveDashboard> model, core::CompanionSettings settings,
                             Opener openURL, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), settings_(std::move(settings)), openURL_(std::move(openURL)) {
  // This snapshot ends with the constructor. Handlers that run later must copy what they need from
  // it, as footer() does with the step, and never hold a reference to it.
  const core::GuideContent c = core::guideContent(model_->state(), settings_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(17);
  column->addWidget(headerRow(c));
  column->addWidget(progress(c));
  // Only the card and the sections below it scroll; the header, progress bar and footer are in the
  // outer column and stay in view.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  // Carries the step's id, so the step on show can be found from the widget tree.
  scroll->setObjectName(QString("step-%1").arg(id(c.step)));
  // Has no parent until setWidget() below hands it to the scroll area. card() and remoteSection()
  // create their widgets under the guide, and adding them to this layout moves them under inner.
  auto* inner = new QWidget;
  auto* innerColumn = new QVBoxLayout(inner);
  innerColumn->setContentsMargins(0, 0, 0, 0);
  innerColumn->setSpacing(17);
  innerColumn->addWidget(card(c));
  if (c.getBothApps) {
    innerColumn->addWidget(
        new style::LinkButton(q(core::CompanionTexts::guideGetBothApps), settings_.downloadPage(), openURL_, inner));
  }
  if (c.pairShown) {
    auto* pair = new style::OrrinButton(q(core::CompanionTexts::pairIPhone), "qrcode", false, false,
                                        style::OrrinButton::defaultHeight, inner);
    // Shown and enabled are separate decisions of the content: the button can be visible but
    // greyed out.
    pair->setEnabled(c.pairEnabled);
    connect(pair, &QPushButton::clicked, this, [this] { model_->pair(); });
    innerColumn->addWidget(pair);
  }
  if (c.remoteShown) innerColumn->addWidget(remoteSection(c.remote));
  // Takes up the spare height when the content is shorter than the viewport, so the card stays at
  // the top instead of being spread out.
  innerColumn->addStretch(1);
  scroll->setWidget(inner);
  column->addWidget(scroll, 1);
  column->addWidget(footer(c));
}

void MacSetupGuide::withOwner(const std::function<void(core::DashboardOwner&)>& act) {
  // The model doesn't keep its owner alive. If the owner has gone, lock() gives null and the click
  // does nothing; otherwise the locked pointer holds it until act returns.
  if (auto owner = model_->owner.lock()) act(*owner);
}

QWidget* MacSetupGuide::headerRow(const core::GuideContent& c) {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* back = new style::PlainButton(q(core::CompanionTexts::guideDashboard), "chevron.left", style::white(), 14, row);
  connect(back, &QPushButton::clicked, this, [this] { model_->set(&core::DashboardState::showingGuide, false); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), row);
  // Escape presses the button rather than repeating its action, so key and mouse share one
  // handler. A shortcut's default context is the window, so the key works wherever the focus is in
  // it.
  connect(escape, &QShortcut::activated, back, &QPushButton::click);
  layout->addWidget(back);
  layout->addStretch(1);
  auto* menuButton = new style::PlainButton(q(c.menuTitle), "chevron.down", style::OrrinStyle::mid, 13, row);
  auto* menu = new QMenu(menuButton);
  menu->setStyleSheet(
      QString("QMenu { background: %1; color: white; } QMenu::item:selected { background: %2; }")
          .arg(style::qcolour(style::OrrinStyle::raised).name(), style::qcolour(style::OrrinStyle::subtle).name()));
  // Every step is offered, the current one included, and can be reached directly without passing
  // through those between. The step is captured by value because the loop variable changes.
  for (core::SetupStep step : core::allSetupSteps) {
    menu->addAction(style::symbolIcon(core::symbol(step), 32, Qt::white), q(title(step)), this,
                    [this, step] { model_->set(&core::DashboardState::step, step); });
  }
  menuButton->setMenu(menu);
  layout->addWidget(menuButton);
  return row;
}

QWidget* MacSetupGuide::progress(const core::GuideContent& c) {
  auto* bar = new QWidget(this);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  for (core::SetupStep step : core::allSetupSteps) {
    auto* capsule =
        new style::Plate(step == c.step ? style::OrrinStyle::accent : style::OrrinStyle::subtle, 2, std::nullopt, bar);
    capsule->setFixedHeight(4);
    layout->addWidget(capsule);
  }
  return bar;
}

QWidget* MacSetupGuide::card(const core::GuideContent& c) {
  auto* card = new style::Plate(style::OrrinStyle::raised, 15, std::nullopt, this);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(17, 17, 17, 17);
  layout->setSpacing(12);
  auto* heading = new QHBoxLayout;
  heading->setSpacing(10);
  heading->addWidget(new style::SymbolView(c.symbol, 24, style::qcolour(style::OrrinStyle::accent), card));
  auto* title = style::styledLabel(q(c.title), 26, QFont::DemiBold, style::white(), card);
  title->setFont(style::systemFont(26, QFont::DemiBold, -0.5));
  title->setAccessibleDescription("header");
  heading->addWidget(title, 1);
  layout->addLayout(heading);
  layout->addWidget(style::styledLabel(q(c.summary), 15, QFont::Normal, style::OrrinStyle::mid, card, true));
  // Reads entries 0 to 2 and numbers them 1 to 3, so a step's content must supply three
  // instructions.
  for (int i = 0; i < 3; ++i) layout->addWidget(instruction(i + 1, c.instructions[std::size_t(i)], card));
  return card;
}

QWidget* MacSetupGuide::remoteSection(const core::RemoteSection& r) {
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(9);
  auto* first = new QHBoxLayout;
  first->addWidget(new style::LinkButton(q(core::CompanionTexts::guideGetTailscale), settings_.tailscaleDownload,
                                         openURL_, section));
  // These flags belong to the remote section and are separate from the content's own pairShown and
  // pairEnabled, which govern the full-height button in the constructor.
  if (r.pairShown) {
    auto* pair = new style::OrrinButton(q(core::CompanionTexts::pairIPhone), "qrcode", false, false, 31, section);
    pair->setEnabled(r.pairEnabled);
    connect(pair, &QPushButton::clicked, this, [this] { model_->pair(); });
    first->addWidget(pair);
  }
  first->addStretch(1);
  auto* toggle = new style::OrrinButton(q(r.switchTitle), "", false, false, 31, section);
  toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  toggle->setEnabled(r.switchEnabled);
  connect(toggle, &QPushButton::clicked, this,
          [this, to = r.switchTo] { withOwner([to](core::DashboardOwner& o) { o.setTravel(to); }); });
  first->addWidget(toggle);
  column->addLayout(first);
  // The warning row is extra: the status line below is added with or without it.
  if (r.wifiWarning) {
    auto* warning = new QHBoxLayout;
    warning->addWidget(style::styledLabel(q(core::CompanionTexts::guideWifiUnavailable), 13, QFont::Normal,
                                          style::OrrinStyle::mid, section, true),
                       1);
    auto* retry = new style::OrrinButton(q(core::CompanionTexts::retryButton), "", false, false, 31, section);
    retry->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    retry->setEnabled(r.retryEnabled);
    connect(retry, &QPushButton::clicked, this,
            [this] { withOwner([](core::DashboardOwner& o) { o.retryNearby(); }); });
    warning->addWidget(retry);
    column->addLayout(warning);
  }
  column->addWidget(style::styledLabel(q(r.status), 13, QFont::Normal, style::OrrinStyle::mid, section, true));
  return section;
}

QWidget* MacSetupGuide::footer(const core::GuideContent& c) {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  if (c.awayShown) {
    auto* away = new style::PlainButton(q(core::CompanionTexts::guideAway), "globe", style::OrrinStyle::mid, 13, row);
    connect(away, &QPushButton::clicked, this,
            [this] { model_->set(&core::DashboardState::step, core::SetupStep::remote); });
    layout->addWidget(away);
  }
  // Keeps Back and the primary button at the right, whether or not the away button is there.
  layout->addStretch(1);
  auto* back = new style::OrrinButton(q(core::CompanionTexts::guideBack), "", false, false,
                                      style::OrrinButton::defaultHeight, row);
  back->setFixedWidth(85);
  back->setEnabled(c.backEnabled);
  connect(back, &QPushButton::clicked, this, [this, step = c.step] {
    // The first step has no previous one; the empty result then leaves the model alone.
    if (auto previous = core::previousStep(step)) model_->set(&core::DashboardState::step, *previous);
  });
  auto* primary = new style::OrrinButton(q(c.primary), "", true, false, style::OrrinButton::defaultHeight, row);
  primary->setFixedWidth(93);
  primary->setDefault(true);
  connect(primary, &QPushButton::clicked, this, [this, step = c.step] {
    // One button both advances and finishes: with no next step it closes the guide, as the
    // header's button does.
    if (auto next = core::nextStep(step)) {
      model_->set(&core::DashboardState::step, *next);
    } else {
      model_->set(&core::DashboardState::showingGuide, false);
    }
  });
  // A default button answers Return by itself only inside a QDialog, and this guide is a plain
  // widget, so the key is bound explicitly. Key_Return is the main key; the keypad's is Key_Enter.
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), row);
  connect(enter, &QShortcut::activated, primary, &QPushButton::click);
  layout->addWidget(back);
  layout->addWidget(primary);
  return row;
}

}  // namespace valtric::companion::qt
