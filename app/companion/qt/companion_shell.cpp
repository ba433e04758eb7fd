/*
 * Holds the companion's panel window and turns menu and status item clicks into calls on the
 * companion. The constructor builds the panel and its dashboard around the shared model; attach()
 * has to follow, since the menus need a companion to act on. The actions hold the companion
 * weakly, so a click after its end does nothing. An updater, when given, is owned here and reports
 * to its own window. Closing the panel only hides it, so show() can bring the same one back.
 */
#include "companion/qt/companion_shell.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "companion/core/companion_texts.hpp"
#include "companion/qt/dashboard_view.hpp"
#include "companion/qt/update_window.hpp"
#include "companion/update/updater.hpp"
#include "phone/viewer/phone_canvas.hpp"
#include "style/orrin_style.hpp"
#include "style/orrin_symbols.hpp"

namespace valtric::companion::qt {

namespace {

// The length goes along because a string_view need not end in a zero.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The status item's picture: the "waveform.circle" symbol.
QIcon statusIcon() { return style::symbolIcon("waveform.circle", 32, Qt::white); }

// Edit actions go to the focused text field, as the responder chain would take them.
void toFocusedField(void (QLineEdit::*action)()) {
  // The cast gives null when nothing has the focus or another kind of widget has it, and the
  // action is then dropped.
  if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) (field->*action)();
}

}  // namespace

// The panel window; closing it hides it and clears the pairing code and the guide.
class CompanionShell_Qt::Panel : public QWidget {
 public:
  explicit Panel(std::shared_ptr<core::LiveDashboard> model) : model_(std::move(model)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Ignoring the event keeps Qt from carrying out the close itself.
    event->ignore();
    hide();
    model_->set(&core::DashboardState::showingGuide, false);
    model_->setQr(std::nullopt);
  }

 private:
  std::shared_ptr<core::LiveDashboard> model_;
};

CompanionShell_Qt::CompanionShell_Qt(std::shared_ptr<core::LiveDashboard> model, core::CompanionSettings settings,
                                     std::function<bool(const std::string&)> openURL)
    : model_(model), panel_(std::make_unique<Panel>(model)) {
  panel_->setWindowTitle(q(core::CompanionTexts::appName));
  style::darkLook(panel_.get());
  auto* layout = new QVBoxLayout(panel_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The panel is the view's parent and deletes it, so view_ is a plain pointer. This is the last
  // use of the arguments, which is why they can be moved.
  view_ = new DashboardView(std::move(model), std::move(settings), std::move(openURL), panel_.get());
  layout->addWidget(view_);
}

CompanionShell_Qt::~CompanionShell_Qt() {
  // The updater tells its window until it ends.
  updates_.reset();
}

void CompanionShell_Qt::attach(const std::shared_ptr<host::Companion>& companion,
                               std::unique_ptr<update::Updater> updater) {
  std::weak_ptr<host::Companion> weak = companion;
  // Wraps a companion method as a menu action without keeping the companion alive.
  auto act = [weak](void (host::Companion::*action)()) {
    return [weak, action] {
      if (auto c = weak.lock()) ((*c).*action)();
    };
  };
  auto* bar = new QMenuBar(panel_.get());
  QMenu* app = bar->addMenu(q(core::CompanionTexts::appName));
  // On macOS Qt reads Qt::CTRL as the Command key.
  app->addAction(q(core::CompanionTexts::menuSettings), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                 act(&host::Companion::showSettings));
  if (updater) {
    updates_ = std::move(updater);
    updateWindow_ = std::make_unique<UpdateWindow>();
    // The window is joined to the updater before start(), so it is there for whatever the updater
    // tells it. A companion that has gone doesn't hold up a relaunch.
    updateWindow_->attach(*updates_);
    updates_->start(*updateWindow_, {[weak] {
                                       auto c = weak.lock();
                                       return !c || c->mayRelaunch();
                                     },
                                     act(&host::Companion::quit)});
    app->addAction(q(core::CompanionTexts::menuCheckForUpdates), [this] { updates_->checkForUpdates(); });
    automaticUpdates_ = app->addAction(q(core::CompanionTexts::menuAutomaticUpdates));
    automaticUpdates_->setCheckable(true);
    // The mark needs both settings: with checks on and downloads off the row is unmarked, and one
    // click turns both on.
    automaticUpdates_->setChecked(updates_->automaticallyChecks() && updates_->automaticallyDownloads());
    // Qt has turned the mark over when this runs: the new mark is the new value.
    QObject::connect(automaticUpdates_, &QAction::triggered, panel_.get(), [this](bool on) {
      updates_->setAutomaticallyChecks(on);
      updates_->setAutomaticallyDownloads(on);
    });
  }
  app->addSeparator();
  app->addAction(q(core::CompanionTexts::menuViewIPhone), QKeySequence(Qt::CTRL | Qt::Key_I),
                 act(&host::Companion::viewPhone));
  app->addAction(q(core::CompanionTexts::menuShow), QKeySequence(Qt::CTRL | Qt::Key_0), act(&host::Companion::show));
  // Closes whichever window is active, not just the panel.
  app->addAction(q(core::CompanionTexts::menuCloseWindow), QKeySequence(Qt::CTRL | Qt::Key_W), [] {
    if (QWidget* window = QApplication::activeWindow()) window->close();
  });
  app->addSeparator();
  app->addAction(q(core::CompanionTexts::menuQuit), QKeySequence(Qt::CTRL | Qt::Key_Q), act(&host::Companion::quit));
  QMenu* edit = bar->addMenu(q(core::CompanionTexts::menuEdit));
  edit->addAction(q(core::CompanionTexts::menuCut), QKeySequence(Qt::CTRL | Qt::Key_X),
                  [] { toFocusedField(&QLineEdit::cut); });
  // QLineEdit::copy is const and doesn't fit the pointer type of toFocusedField(), so it is called
  // directly.
  edit->addAction(q(core::CompanionTexts::menuCopy), QKeySequence(Qt::CTRL | Qt::Key_C), [] {
    if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) field->copy();
  });
  edit->addAction(q(core::CompanionTexts::menuPaste), QKeySequence(Qt::CTRL | Qt::Key_V),
                  [] { toFocusedField(&QLineEdit::paste); });
  edit->addAction(q(core::CompanionTexts::menuSelectAll), QKeySequence(Qt::CTRL | Qt::Key_A),
                  [] { toFocusedField(&QLineEdit::selectAll); });
  panel_->layout()->setMenuBar(bar);
  bar->setStyleSheet(
      QString("QMenuBar { background: %1; color: white; }").arg(style::qcolour(style::OrrinStyle::base).name()));

  // Without a tray tray_ stays null, and hasStatusItem() tells so.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = std::make_unique<QSystemTrayIcon>(statusIcon());
    tray_->setToolTip(q(core::CompanionTexts::appName));
    // The signal's activation reason is dropped, so each kind of click shows the panel.
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, panel_.get(), act(&host::Companion::show));
    tray_->show();
  }
}

void CompanionShell_Qt::attach(const std::shared_ptr<host::Companion>& companion) { attach(companion, nullptr); }

void CompanionShell_Qt::toggleUpdates() {
  // trigger() turns the mark over and runs the same handler as a click. The row exists only with
  // an updater, hence the test.
  if (updates_) automaticUpdates_->trigger();
}

void CompanionShell_Qt::show(const std::shared_ptr<phone::viewer::PhoneCanvas>& viewer) {
  // A viewer takes precedence: its window comes forward and the panel is left as it is.
  if (viewer) return viewer->window().present();
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void CompanionShell_Qt::hidePanel() { panel_->hide(); }

bool CompanionShell_Qt::panelVisible() const { return panel_->isVisible(); }

QWidget* CompanionShell_Qt::panel() const { return panel_.get(); }

}  // namespace valtric::companion::qt
