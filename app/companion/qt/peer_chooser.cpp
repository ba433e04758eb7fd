/*
 * Builds and runs the modal alert in which the user picks one phone. The constructor lays out the
 * texts, the pop-up and the two buttons; `ask` shows the alert, waits in a nested event loop and
 * returns what `chosen` reads from the dialog's result and the selected row. Rows are added in the
 * order of phones_, so a row's index is also the index of its phone.
 */
#include "companion/qt/peer_chooser.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "companion/core/companion_texts.hpp"
#include "style/orrin_style.hpp"

namespace valtric::companion::qt {

namespace {

using phone::tailscale::Ask;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

PeerChooser::PeerChooser(std::vector<phone::tailscale::TailPhone> phones, QWidget* parent)
    : QDialog(parent), phones_(std::move(phones)) {
  setWindowTitle(q(core::CompanionTexts::appName));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  style::darkLook(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(10);
  column->addWidget(style::styledLabel(q(Ask::message), 15, QFont::Bold, style::white(), this));
  auto* information = style::styledLabel(q(Ask::information), 12, QFont::Normal, style::white(), this, true);
  // The height the text needs at this width is reserved now, before adjustSize() settles the size
  // of the alert.
  information->setFixedWidth(Ask::popUpWidth);
  information->setMinimumHeight(information->heightForWidth(Ask::popUpWidth));
  column->addWidget(information);
  popUp_ = new QComboBox(this);
  popUp_->setFixedSize(Ask::popUpWidth, Ask::popUpHeight);
  // White on the raised colour, its list as well.
  QPalette palette = popUp_->palette();
  for (auto role : {QPalette::Button, QPalette::Base, QPalette::Window})
    palette.setColor(role, style::qcolour(style::OrrinStyle::raised));
  for (auto role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText}) palette.setColor(role, Qt::white);
  palette.setColor(QPalette::Highlight, style::qcolour(style::OrrinStyle::accent));
  popUp_->setPalette(palette);
  // The open list is a view inside a window of its own, so the palette is set on the view and on
  // that window as well as on the closed pop-up.
  popUp_->view()->setPalette(palette);
  popUp_->view()->window()->setPalette(palette);
  // Reads the member: the parameter `phones` was moved from in the initialiser list and is no
  // longer usable here.
  for (const auto& phone : phones_) popUp_->addItem(QString::fromStdString(Ask::item(phone)));
  column->addWidget(popUp_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new style::OrrinButton(q(Ask::cancel), "", false, false, 30, this);
  verify_ = new style::OrrinButton(q(Ask::verify), "", true, false, 30, this);
  cancel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  verify_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // An autoDefault button becomes the dialog's default while it has the focus; with that off,
  // Verify stays the default.
  cancel_->setAutoDefault(false);
  verify_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(verify_);
  column->addLayout(buttons);
  connect(verify_, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  connect(cancel_, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  adjustSize();
}

phone::tailscale::TailPhone PeerChooser::chosen() const {
  const int index = popUp_->currentIndex();
  // A dialog's result starts as Rejected, so asking before an answer throws just as Cancel does.
  // With no phones the index is -1, and even Verify ends in the throw instead of a read outside
  // the vector.
  if (result() != QDialog::Accepted || index < 0 || std::size_t(index) >= phones_.size()) throw Ask::unchanged();
  return phones_[std::size_t(index)];
}

phone::tailscale::TailPhone PeerChooser::ask(const std::vector<phone::tailscale::TailPhone>& phones) {
  PeerChooser alert(phones);
  alert.setWindowModality(Qt::ApplicationModal);
  alert.activateWindow();
  alert.exec();
  return alert.chosen();
}

void PeerChooser::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), style::qcolour(style::OrrinStyle::base));
}

}  // namespace valtric::companion::qt
