/*
 * Builds the viewer's side panel and keeps it in step with a shared model. User actions flow
 * outward: the buttons, the app menu and the text field lock the model's canvas at the moment of
 * use and call it, and nothing reaches the canvas once it is gone. State flows back through the
 * model's observer, which runs refresh() to copy status, notice, enabled flag and input text into
 * the widgets. The observer is registered last in the constructor, when the widgets refresh()
 * touches exist, and is removed in the destructor.
 */
#include "companion/qt/viewer_panel.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "phone/phone_canvas.hpp"

namespace valtric::companion {

namespace {

// The comparison is strict: a height of 749 gives 32-point rows with gaps of 7, while 750 gives
// rows of 38 with gaps of 10.
constexpr double kCompactBelow = 750;  // points of window height

// The open-app menu: name and bundle identifier.
constexpr std::pair<const char*, const char*> kApps[] = {
    {"Calculator", "com.apple.calculator"},  {"Calendar", "com.apple.mobilecal"},  {"Clock", "com.apple.mobiletimer"},
    {"Files", "com.apple.DocumentsApp"},     {"Mail", "com.apple.mobilemail"},     {"Maps", "com.apple.Maps"},
    {"Messages", "com.apple.DiriziSMS"},     {"Music", "com.apple.Music"},         {"Notes", "com.apple.mobilenotes"},
    {"Photos", "com.apple.mobileslideshow"}, {"Reminders", "com.apple.reminders"}, {"Safari", "com.apple.mobilesafari"},
    {"Settings", "com.apple.Preferences"},   {"Shortcuts", "com.apple.shortcuts"},
};

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The height is read only here and not kept, so a later resize does not switch between the compact
// and the normal rows.
ViewerPanel::ViewerPanel(std::shared_ptr<ViewerModel> model, bool voice, std::optional<std::string> task, double height,
                         QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  const bool compact = height < kCompactBelow;
  const int row = compact ? 32 : 38, gap = compact ? 7 : 10;
  // The # selectors match the object names set further down; renaming one without the other
  // silently drops its style. The rule for the end button wins over the general button background
  // because a selector with an object name is more specific.
  setStyleSheet(
      "QLabel { color: #e8e8ee; } QLabel#title { font-size: 20px; font-weight: bold; }"
      "QLabel#status, QLabel#foot, QLabel#task { color: #a0a0aa; }"
      "QPushButton, QComboBox, QLineEdit { color: #f0f0f4; background: #26262c; border: 1px solid #3a3a42;"
      " border-radius: 8px; padding: 4px 8px; }"
      "QComboBox::drop-down { border: none; width: 18px; }"
      "QPushButton:disabled, QComboBox:disabled, QLineEdit:disabled { color: #66666e; }"
      "QPushButton#end { background: #5a2328; }");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 36, 12, 14);
  layout->setSpacing(gap);
  auto* title = new QLabel(voice ? "iPhone · Voice" : "iPhone", this);
  title->setObjectName("title");
  status_ = new QLabel(this);
  status_->setObjectName("status");
  layout->addWidget(title);
  layout->addWidget(status_);

  // control() parents its buttons to this container, so it must exist before the first call. It
  // also lets refresh() disable all phone controls with one call, while the End button, a child of
  // the panel itself, stays usable.
  controls_ = new QWidget(this);
  auto* grid = new QGridLayout(controls_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(gap);
  grid->addWidget(control("Home", &phone::PhoneCanvas::home), 0, 0);
  grid->addWidget(control("App Switcher", &phone::PhoneCanvas::switcher), 0, 1);
  grid->addWidget(control("Spotlight", &phone::PhoneCanvas::spotlight), 1, 0);
  apps_ = new QComboBox(controls_);
  // This first entry carries no item data, so choosing it yields an empty bundle and the handler
  // below does nothing.
  apps_->addItem("Open app…");
  for (const auto& [name, bundle] : kApps) apps_->addItem(name, QString(bundle));
  apps_->setFixedHeight(row);
  // The activated signal comes from the user's choice and not from setCurrentIndex(), so going
  // back to entry 0 does not run this handler again. Entry 0 is the prompt, which shifts the apps
  // by one: index 3 is Clock.
  connect(apps_, &QComboBox::activated, this, [this](int index) {
    const QString bundle = apps_->itemData(index).toString();
    apps_->setCurrentIndex(0);
    if (bundle.isEmpty()) return;
    if (auto canvas = model_->canvas.lock()) canvas->openApp(bundle.toStdString());
  });
  grid->addWidget(apps_, 1, 1);
  grid->addWidget(control("Scroll Up", &phone::PhoneCanvas::up), 2, 0);
  grid->addWidget(control("Scroll Down", &phone::PhoneCanvas::down), 2, 1);
  input_ = new QLineEdit(controls_);
  input_->setPlaceholderText("Type on iPhone");
  input_->setFixedHeight(row);
  // textEdited is not emitted for setText(), so when refresh() writes the model's text into the
  // field, it does not come back here as an edit.
  connect(input_, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setInput(t.toStdString()); });
  connect(input_, &QLineEdit::returnPressed, this, [this] { typeText(); });
  grid->addWidget(input_, 3, 0, 1, 2);
  auto* type = new QPushButton("Type", controls_);
  type->setFixedHeight(row);
  connect(type, &QPushButton::clicked, this, [this] { typeText(); });
  grid->addWidget(type, 4, 0, 1, 2);
  grid->addWidget(control("Return", &phone::PhoneCanvas::enter), 5, 0);
  grid->addWidget(control("Delete", &phone::PhoneCanvas::erase), 5, 1);
  // control() leaves the height open, so this runs after the last button has been added to the
  // grid.
  for (auto* button : controls_->findChildren<QPushButton*>()) button->setFixedHeight(row);
  layout->addWidget(controls_);

  auto* about = new QLabel(task ? text("Task: " + *task) : QString("The agent may click in the picture."), this);
  about->setObjectName("task");
  about->setWordWrap(true);
  layout->addWidget(about);
  layout->addStretch(1);
  foot_ = new QLabel(this);
  foot_->setObjectName("foot");
  foot_->setWordWrap(true);
  layout->addWidget(foot_);
  auto* end = new QPushButton("End", this);
  end->setObjectName("end");
  end->setFixedHeight(row);
  connect(end, &QPushButton::clicked, this, [this] {
    if (auto canvas = model_->canvas.lock()) canvas->cancel();
  });
  layout->addWidget(end);

  // The first refresh() fills the labels at once instead of leaving them blank until the model
  // changes.
  observer_ = model_->observe([this] { refresh(); });
  refresh();
}

// The callback captures this panel, and the shared model may outlive it; without this call a later
// change would run refresh() on a destroyed object.
ViewerPanel::~ViewerPanel() { model_->unobserve(observer_); }

// The member pointer is bound at build time, but the canvas is looked up on each click, so a
// button follows whichever canvas the model holds then. The locked pointer keeps the canvas alive
// for the length of the call.
QPushButton* ViewerPanel::control(const QString& title, void (phone::PhoneCanvas::*operation)()) {
  auto* button = new QPushButton(title, controls_);
  connect(button, &QPushButton::clicked, this, [this, operation] {
    if (auto canvas = model_->canvas.lock()) ((*canvas).*operation)();
  });
  return button;
}

// The canvas call takes no text, so the field's current content goes into the model first. Both
// the Type button and Return in the field end up here.
void ViewerPanel::typeText() {
  model_->setInput(input_->text().toStdString());
  if (auto canvas = model_->canvas.lock()) canvas->typeText();
}

void ViewerPanel::refresh() {
  status_->setText(text(model_->status()));
  // An error takes the counter's place for as long as the model reports one.
  foot_->setText(text(model_->error().empty() ? model_->counter() : model_->error()));
  controls_->setEnabled(model_->enabled());
  // Writing only on a difference matters while the user types: setText() moves the cursor to the
  // end and clears the undo history, even when the text is the same.
  if (input_->text().toStdString() != model_->input()) input_->setText(text(model_->input()));
}

}  // namespace valtric::companion
