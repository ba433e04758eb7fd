/*
 * Builds a fixed-size column of phone controls and binds it to a model and a canvas. Text goes
 * from the fields into the model through their `changed` callbacks, phone operations go to the
 * canvas, and model notifications run refresh, which writes the model's state back into the
 * widgets. The panel shares ownership of the model but holds the canvas weakly, so phone
 * operations do nothing once the canvas is gone. The constructor builds the widgets before it
 * registers the observer, since refresh uses them unchecked except for the voice-only ones.
 */
#include "phone/viewer/qt/viewer_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

#include "phone/viewer/viewer_texts.hpp"
#include "phone/viewer/phone_canvas.hpp"
#include "phone/viewer/qt/viewer_entry.hpp"
#include "style/orrin_style.hpp"
#include "style/orrin_symbols.hpp"

namespace valtric::phone::viewer::qt {

namespace {

// The open-app menu: name and bundle identifier.
constexpr std::pair<const char*, const char*> kApps[] = {
    {"Calculator", "com.apple.calculator"},  {"Calendar", "com.apple.mobilecal"},  {"Clock", "com.apple.mobiletimer"},
    {"Files", "com.apple.DocumentsApp"},     {"Mail", "com.apple.mobilemail"},     {"Maps", "com.apple.Maps"},
    {"Messages", "com.apple.DiriziSMS"},     {"Music", "com.apple.Music"},         {"Notes", "com.apple.mobilenotes"},
    {"Photos", "com.apple.mobileslideshow"}, {"Reminders", "com.apple.reminders"}, {"Safari", "com.apple.mobilesafari"},
    {"Settings", "com.apple.Preferences"},   {"Shortcuts", "com.apple.shortcuts"}, {"Weather", "com.apple.weather"},
};

constexpr int marginSide = 20, marginTop = 40, marginBottom = 18;
constexpr int iconButtonWidth = 46;
constexpr int rowSpacing = 8, typeRowSpacing = 7;
constexpr double menuFill = 0.074;

// The size is passed along, so the view needs no terminating zero here; button and caption take
// `data()` instead and do need one.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

// The status line's dot: mint while the controls are enabled, accent otherwise.
class StatusDot : public QWidget {
 public:
  explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
  void setOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style::qcolour(on_ ? style::OrrinStyle::mint : style::OrrinStyle::accent));
    painter.drawEllipse(rect());
  }

 private:
  bool on_ = false;
};

// Five capsules whose heights follow the microphone level.
class LevelMeter : public QWidget {
 public:
  static constexpr int barWidth = 4, barGap = 3, frameHeight = 36;
  explicit LevelMeter(QWidget* parent) : QWidget(parent) {
    // Five bars and four gaps: 5 * 4 + 4 * 3 = 32 wide.
    setFixedSize(5 * barWidth + 4 * barGap, frameHeight);
    setAccessibleName(QString());
  }
  void setLevel(double level) {
    if (level_ == level) return;
    level_ = level;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto heights = meterHeights(level_);
    for (std::size_t i = 0; i < heights.size(); ++i) {
      // Bars start at x = 0, 7, 14, 21 and 28 and are centred vertically: a height of 12 in the
      // 36-high widget gives y = 12. The loop follows the size of `heights`, so a sixth bar would
      // start at 35, outside the fixed width of 32.
      const QRectF bar(double(i) * (barWidth + barGap), (height() - heights[i]) / 2, barWidth, heights[i]);
      QLinearGradient ocean(bar.topLeft(), bar.bottomRight());
      ocean.setColorAt(0, style::qcolour(style::OrrinStyle::ocean[0]));
      ocean.setColorAt(1, style::qcolour(style::OrrinStyle::ocean[1]));
      QPainterPath capsule;
      capsule.addRoundedRect(bar, barWidth / 2.0, barWidth / 2.0);
      painter.fillPath(capsule, ocean);
    }
  }

 private:
  // Starts below zero so that a first level of 0 counts as a change and is stored.
  double level_ = -1;
};

// The open-app menu's face: the grid symbol, "Open app", and a chevron at the far end.
class MenuFace : public QPushButton {
 public:
  // QPushButton supplies the click and menu handling while paintEvent draws the whole face, so
  // none of the style's own button drawing, such as its menu arrow, appears.
  MenuFace(int height, QWidget* parent) : QPushButton(q(viewer::ViewerTexts::openApp), parent) {
    setFont(style::systemFont(14, QFont::DemiBold));
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1 : style::OrrinButton::disabledOpacity);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(plate, style::qcolour(style::white(menuFill)));
    painter.setPen(QPen(style::qcolour(style::OrrinStyle::subtle), 1));
    painter.drawPath(plate);
    const double margin = 11, side = 15;
    style::drawSymbol(painter, "square.grid.2x2", QRectF(margin, (height() - side) / 2, side, side), Qt::white);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRectF(margin + side + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    style::drawSymbol(painter, "chevron.down", QRectF(width() - margin - 11, (height() - 11) / 2, 11, 11), Qt::white);
  }
};

ViewerPanel::ViewerPanel(std::shared_ptr<viewer::ViewerModel> model, std::weak_ptr<viewer::PhoneCanvas> canvas,
                         bool voice, std::optional<std::string> task, double height, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      canvas_(std::move(canvas)),
      voice_(voice),
      layout_(voice, task.has_value(), height) {
  style::darkLook(this);
  setFixedSize(int(viewer::ViewerLayout::width), int(height));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(marginSide, marginTop, marginSide, marginBottom);
  column->setSpacing(layout_.spacing);
  column->addWidget(header());

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  scroll->setWidget(controls(task));
  // The stretch of 1 gives the scroll area the spare height, so the foot line and end button keep
  // their place below it however long the controls are.
  column->addWidget(scroll, 1);

  foot_ = new QLabel(this);
  foot_->setFont(style::systemFont(13, QFont::Medium));
  foot_->setWordWrap(true);
  // Caps the label at two wrapped lines, so a long error cannot take more height from the
  // controls.
  foot_->setMaximumHeight(QFontMetrics(foot_->font()).lineSpacing() * 2 + 2);
  column->addWidget(foot_);
  auto* end = new style::OrrinButton(q(layout_.endTitle), layout_.endSymbol, false, layout_.endStop, layout_.row, this);
  connect(end, &QPushButton::clicked, this, [this] { act(&viewer::PhoneCanvas::cancel); });
  // The layout already puts its own spacing between the label and the button, so only the rest is
  // added: with a spacing of 8 this adds 2, for 10 in all.
  column->addSpacing(10 - layout_.spacing);
  column->addWidget(end);

  // Registered once the widgets exist; the direct refresh then shows the current state without
  // waiting for a change.
  observer_ = model_->observe([this] { refresh(); });
  refresh();
}

// The observer captures `this`, so it has to be removed before the panel goes; the shared model is
// still alive here.
ViewerPanel::~ViewerPanel() { model_->unobserve(observer_); }

QWidget* ViewerPanel::header() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(5);
  auto* title = new QLabel(q(viewer::ViewerTexts::viewerTitle), header);
  title->setFont(style::systemFont(layout_.titleSize, QFont::DemiBold, -0.6));
  titles->addWidget(title);
  auto* statusLine = new QHBoxLayout;
  statusLine->setSpacing(7);
  dot_ = new StatusDot(header);
  status_ = style::styledLabel(QString(), 14, QFont::Medium, style::OrrinStyle::mid, header);
  statusLine->addWidget(dot_);
  statusLine->addWidget(status_, 1);
  titles->addLayout(statusLine);
  row->addLayout(titles, 1);
  // Without voice no meter is made, which is why refresh tests the pointer.
  if (voice_) {
    meter_ = new LevelMeter(header);
    row->addWidget(meter_, 0, Qt::AlignVCenter);
  }
  return header;
}

style::OrrinButton* ViewerPanel::button(QWidget* parent, const char* text, const char* symbol,
                                        void (viewer::PhoneCanvas::*operation)()) {
  auto* b = new style::OrrinButton(QString::fromUtf8(text), symbol, false, false, layout_.row, parent);
  connect(b, &QPushButton::clicked, this, [this, operation] { act(operation); });
  return b;
}

QLabel* ViewerPanel::caption(const char* text, QWidget* parent) {
  auto* label = style::styledLabel(QString::fromUtf8(text), 14, QFont::DemiBold, style::white(), parent);
  label->setContentsMargins(0, layout_.captionMargin, 0, 0);
  return label;
}

// Everything under controls_ is enabled or disabled together by refresh. The end button is outside
// it, so cancel can still be pressed while the controls are disabled. The widget starts without a
// parent; the scroll area takes ownership in setWidget.
QWidget* ViewerPanel::controls(const std::optional<std::string>& task) {
  controls_ = new QWidget;
  auto* column = new QVBoxLayout(controls_);
  column->setContentsMargins(2, 3, 2, 3);
  column->setSpacing(layout_.gap);
  auto addRow = [&](std::initializer_list<QWidget*> widgets, int spacing = rowSpacing) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    for (QWidget* w : widgets) row->addWidget(w);
    column->addLayout(row);
  };

  auto* switcher =
      button(controls_, viewer::ViewerTexts::switcher.data(), "rectangle.on.rectangle", &viewer::PhoneCanvas::switcher);
  switcher->setToolTip(q(viewer::ViewerTexts::switcherHelp));
  addRow({button(controls_, viewer::ViewerTexts::home.data(), "house", &viewer::PhoneCanvas::home), switcher});

  auto* face = new MenuFace(layout_.row, controls_);
  // setMenu does not take ownership, so the face is made the menu's parent and deletes it.
  auto* menu = new QMenu(face);
  menu->addAction(q(viewer::ViewerTexts::findWithSpotlight), this, [this] { act(&viewer::PhoneCanvas::spotlight); });
  menu->addSeparator();
  for (const auto& [name, bundle] : kApps) {
    const std::string id = bundle;
    // openApp takes an argument and so cannot go through act; the identifier is copied because the
    // action runs after the loop has ended.
    menu->addAction(QString::fromUtf8(name), this, [this, id] {
      if (auto canvas = canvas_.lock()) canvas->openApp(id);
    });
  }
  face->setMenu(menu);
  auto* spotlight = button(controls_, "", "magnifyingglass", &viewer::PhoneCanvas::spotlight);
  spotlight->setFixedWidth(iconButtonWidth);
  spotlight->setToolTip(q(viewer::ViewerTexts::spotlightHelp));
  spotlight->setAccessibleName(q(viewer::ViewerTexts::spotlight));
  addRow({face, spotlight});
  addRow({button(controls_, viewer::ViewerTexts::up.data(), "arrow.up", &viewer::PhoneCanvas::up),
          button(controls_, viewer::ViewerTexts::down.data(), "arrow.down", &viewer::PhoneCanvas::down)});

  column->addWidget(caption(viewer::ViewerTexts::typeOnIPhone.data(), controls_));
  type_ = new ViewerEntry(q(viewer::ViewerTexts::typeHint), layout_.row + 2, controls_);
  type_->field()->changed = [this](const std::string& text) { model_->setInput(text); };
  // Return in the field and the button below share typeText, which passes no text: the input has
  // gone to the model beforehand through `changed`.
  type_->submit = [this] { typeText(); };
  column->addWidget(type_);
  auto* typeButton = new style::OrrinButton(q(viewer::ViewerTexts::type), "", false, false, layout_.row, controls_);
  connect(typeButton, &QPushButton::clicked, this, [this] { typeText(); });
  auto* erase = button(controls_, "", "delete.left", &viewer::PhoneCanvas::erase);
  erase->setFixedWidth(iconButtonWidth);
  erase->setToolTip(q(viewer::ViewerTexts::deleteHelp));
  erase->setAccessibleName(q(viewer::ViewerTexts::deleteKey));
  addRow({typeButton, button(controls_, viewer::ViewerTexts::returnKey.data(), "return", &viewer::PhoneCanvas::enter),
          erase},
         typeRowSpacing);

  // The branches exclude each other: voice wins over a task, so a task given with voice is not
  // shown here, and the gesture hint needs neither.
  if (voice_) {
    answerSection(controls_, column);
  } else if (task) {
    column->addWidget(caption(viewer::ViewerTexts::currentTask.data(), controls_));
    auto* text = style::styledLabel(QString::fromStdString(*task), 15, QFont::Normal, style::white(), controls_, true);
    // At most five lines: a line spacing of 18 gives (18 + 2) * 5 = 100 pixels.
    text->setMaximumHeight((QFontMetrics(text->font()).lineSpacing() + 2) * 5);
    column->addWidget(text);
  } else if (layout_.gestureHint) {
    auto* title = style::styledLabel(q(viewer::ViewerTexts::gestures), 14, QFont::DemiBold, style::white(), controls_);
    title->setContentsMargins(0, 9, 0, 0);
    column->addWidget(title);
    column->addWidget(style::styledLabel(q(viewer::ViewerTexts::gesturesHint), 14, QFont::Normal,
                                         style::OrrinStyle::mid, controls_, true));
  }
  column->addStretch(1);
  return controls_;
}

// Adds two alternatives to the column, the reply controls and the latestApp_ notice; refresh shows
// one of them, by canReply. It also sets reply_, which refresh tests before touching the widgets
// made here.
QWidget* ViewerPanel::answerSection(QWidget* parent, QVBoxLayout* column) {
  column->addWidget(caption(viewer::ViewerTexts::answer.data(), parent));
  replyControls_ = new QWidget(parent);
  auto* replies = new QVBoxLayout(replyControls_);
  replies->setContentsMargins(0, 0, 0, 0);
  replies->setSpacing(layout_.gap);
  reply_ = new ViewerEntry(q(viewer::ViewerTexts::replyHint), layout_.row + 2, replyControls_);
  reply_->field()->changed = [this](const std::string& text) { model_->setMessage(text); };
  reply_->submit = [this] { model_->sendAnswer(); };
  replies->addWidget(reply_);
  send_ = new style::OrrinButton(q(viewer::ViewerTexts::sendAnswer), "paperplane.fill", true, false, layout_.row,
                                 replyControls_);
  connect(send_, &QPushButton::clicked, this, [this] { model_->sendAnswer(); });
  replies->addWidget(send_);
  replyState_ = style::styledLabel(QString(), 13, QFont::Normal, style::OrrinStyle::mid, replyControls_, true);
  replies->addWidget(replyState_);
  column->addWidget(replyControls_);
  latestApp_ = style::styledLabel(q(viewer::ViewerTexts::latestAppForReplies), 14, QFont::Normal,
                                  style::OrrinStyle::mid, parent, true);
  column->addWidget(latestApp_);
  return replyControls_;
}

void ViewerPanel::act(void (viewer::PhoneCanvas::*operation)()) {
  // lock keeps the canvas alive for the length of the call, even if the operation makes its other
  // owners let go of it.
  if (auto canvas = canvas_.lock()) ((*canvas).*operation)();
}

void ViewerPanel::typeText() {
  if (auto canvas = canvas_.lock()) canvas->typeText();
}

// Writes from the model to the widgets only: setting a field's text this way does not run
// `changed`, so a refresh cannot loop back into the model.
void ViewerPanel::refresh() {
  dot_->setOn(model_->enabled());
  status_->setText(QString::fromStdString(model_->status()));
  if (meter_) meter_->setLevel(model_->level());
  // Disabling the parent disables its fields too, so accessibilityWrite then drops writes from
  // other programs as well.
  controls_->setEnabled(model_->enabled());
  type_->show(model_->input());
  if (reply_) {
    reply_->show(model_->message());
    replyControls_->setVisible(model_->canReply());
    latestApp_->setVisible(!model_->canReply());
    // Qt combines this with the state of controls_: a reply field enabled here still stays
    // disabled while its ancestor is.
    reply_->setEnabled(!model_->waiting());
    send_->setEnabled(!model_->waiting());
    replyState_->setText(QString::fromStdString(model_->replyState()));
    // Hidden when empty so that the layout leaves no gap for it.
    replyState_->setVisible(!model_->replyState().empty());
  }
  // An error takes the foot line from the counter, in accent instead of mid; the counter returns
  // on the first refresh with an empty error.
  const bool notice = !model_->error().empty();
  foot_->setText(QString::fromStdString(notice ? model_->error() : model_->counter()));
  QPalette palette = foot_->palette();
  palette.setColor(QPalette::WindowText, style::qcolour(notice ? style::OrrinStyle::accent : style::OrrinStyle::mid));
  foot_->setPalette(palette);
}

}  // namespace valtric::phone::viewer::qt
