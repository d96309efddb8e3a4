/*
 * Builds the keyboard window from Qt widgets and carries touches and key presses between it and
 * the presenter. A touched key goes to the presenter's KeyTouched; the presenter acts on the
 * window through the view methods, of which SendKey turns text into Qt key events and Finish ends
 * the dialog. Return and Escape are offered to the presenter before Qt's own handling of them.
 * Each showing empties the field and then tells the presenter through Shown. VirtualKeyboardInput
 * wraps one such window in a modal run and reads the field once it ends.
 */
#include "ui/qt/virtual_keyboard.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <cmath>

#include "ui/qt/widgets.hpp"

namespace quorvel::ui::qt {
namespace {

constexpr int kWidth = 790, kHeight = 387, kBorder = 5;
constexpr int kEditHeight = 53, kBarHeight = 40;
// What the field and the two bars leave of the window inside its border.
constexpr int kKeysWidth = kWidth - 2 * kBorder;
// 387 - 2 * 5 - 53 - 2 * 40 = 244 pixels high, and 780 wide. A change to the window, field or bar
// height moves the keys with it.
constexpr int kKeysHeight = kHeight - 2 * kBorder - kEditHeight - 2 * kBarHeight;
const QColor kBackground(243, 244, 246);
const QColor kKeyFace(255, 255, 255);
const QColor kKeyText(40, 40, 40);
const QColor kEngaged(255, 214, 102);

// Codes not listed, 0 among them, give Key_unknown: such a press acts through its text alone,
// unless SendKey finds a Latin key for it.
Qt::Key QtKey(int32_t Code) {
  switch (Code) {
    case key::Backspace:
      return Qt::Key_Backspace;
    case key::Tab:
      return Qt::Key_Tab;
    case key::Return:
      return Qt::Key_Return;
    case key::Space:
      return Qt::Key_Space;
    default:
      return Qt::Key_unknown;
  }
}

// A button caption: "&" would mark a shortcut letter instead of being drawn.
QString ButtonText(const std::string& Text) {
  return ToQt(Text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString KeyLabel(const TKeyDef& Key) {
  // The shifted caption small above the plain one, as printed on a keycap.
  if (Key.ShiftCaption.empty() || Key.Letter) return ButtonText(Key.Caption);
  // A shifted "&" over a plain "7" becomes "&&", a line break and "7", which the button draws as
  // "&" above "7".
  return ButtonText(Key.ShiftCaption) + QLatin1Char('\n') + ButtonText(Key.Caption);
}

}  // namespace

TTouchKeyboard::TTouchKeyboard(TKeyboardLanguage Language, TVirtualKeyboardPresenter& Presenter,
                               QWidget* Parent)
    : QWidget(Parent), keys_(KeyboardLayout(Language)) {
  setObjectName(Language == TKeyboardLanguage::Russian ? QStringLiteral("ru_key") : QStringLiteral("en_key"));
  SetBackground(*this, kBackground);
  for (const TKeyDef& key : keys_) {
    QPushButton* button = MakeTouchButton(KeyLabel(key), this, kKeyFace, kKeyText);
    button->setCursor(Qt::ArrowCursor);
    // Keys with a code and keys with two-line captions need the small font to fit; a letter stays
    // large even when it has a shifted caption.
    const bool small = key.Code != 0 || !key.ShiftCaption.empty();
    button->setFont(PluginFont("arial", small && !key.Letter ? 16 : 27));
    // The lambda keeps a reference to the element of keys_, not a copy, so the layout's vector
    // must outlive the buttons and never reallocate.
    connect(button, &QPushButton::clicked, this, [&Presenter, &key] { Presenter.KeyTouched(key); });
    buttons_.push_back(button);
  }
}

// Compares the layout's own caption, not the button's text, so "&" is found as "&" and not as
// "&&". With equal captions the first key wins. Relies on buttons_ having the order of keys_.
QPushButton* TTouchKeyboard::Key(const QString& Caption) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (ToQt(keys_[i].Caption) == Caption) return buttons_[i];
  return nullptr;
}

void TTouchKeyboard::ShowModifiers(bool Shift, bool CapsLock) {
  for (size_t i = 0; i < keys_.size(); ++i) {
    const TKeyDef& key = keys_[i];
    const bool engaged = ((key.Code == key::LeftShift || key.Code == key::RightShift) && Shift) ||
                         (key.Code == key::CapsLock && CapsLock);
    // Released modifiers are styled again too, or they would stay highlighted. Both Shift keys
    // light together, whichever was touched.
    if (key.Code == key::LeftShift || key.Code == key::RightShift || key.Code == key::CapsLock) {
      buttons_[i]->setStyleSheet(
          QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid #b0b0b0; }")
              .arg((engaged ? kEngaged : kKeyFace).name(), kKeyText.name()));
    }
  }
}

QSize TTouchKeyboard::sizeHint() const {
  return {kKeysWidth, kKeysHeight};
}

void TTouchKeyboard::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  const double sx = static_cast<double>(width()) / kLayoutWidth;
  const double sy = static_cast<double>(height()) / kLayoutHeight;
  auto scaled = [](int32_t v, double s) { return static_cast<int>(std::lround(v * s)); };
  for (size_t i = 0; i < keys_.size(); ++i) {
    const TKeyDef& key = keys_[i];
    // Both edges are rounded and the size is their difference, so neighbours meet without drift;
    // the 1 taken off leaves a gap. At a scale of 1.5, a key at 11, 11 wide, runs from 17 to 33
    // and is 15 wide; the next, at 22, starts at 33.
    const int x = scaled(key.X, sx), y = scaled(key.Y, sy);
    buttons_[i]->setGeometry(x, y, scaled(key.X + key.Width, sx) - x - 1,
                             scaled(key.Y + key.Height, sy) - y - 1);
  }
}

// The presenter gets the view before any widget exists, so it must not call back from its own
// constructor; its work starts with Shown.
TFM_VIRTUAL_BOARD::TFM_VIRTUAL_BOARD(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint), presenter_(*this) {
  setObjectName(QStringLiteral("FM_VIRTUAL_BOARD"));
  setWindowTitle(QStringLiteral("Виртуальная клавиатура"));
  // Never smaller than the keys need, even when the window is fitted to its hint: Qt caps that hint at
  // two thirds of the screen, less than the keyboard's width on a till's 1024 x 768.
  setMinimumSize(kWidth, kHeight);
  resize(kWidth, kHeight);
  SetBackground(*this, kBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  layout->setSpacing(0);

  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("Edit1"));
  edit_->setFixedHeight(kEditHeight);
  edit_->setFont(PluginFont("Segoe UI", 27));
  edit_->installEventFilter(this);
  layout->addWidget(edit_);

  // Both layouts in the same place; one is shown at a time.
  // The keyboard takes what the field and the two bars leave inside the border.
  auto* keys = new QWidget(this);
  auto* keys_layout = new QVBoxLayout(keys);
  keys_layout->setContentsMargins(0, 0, 0, 0);
  ru_ = new TTouchKeyboard(TKeyboardLanguage::Russian, presenter_, keys);
  en_ = new TTouchKeyboard(TKeyboardLanguage::English, presenter_, keys);
  keys_layout->addWidget(ru_);
  keys_layout->addWidget(en_);
  en_->hide();
  // The only stretch in the column: extra height goes to the keys, while the field and the bars
  // stay fixed.
  layout->addWidget(keys, 1);

  language_ = MakeTouchButton(ToQt(kLanguageRussian), this);
  language_->setObjectName(QStringLiteral("Button1"));
  language_->setFixedHeight(kBarHeight);
  language_->setFont(PluginFont("Segoe UI", 18));
  connect(language_, &QPushButton::clicked, this, [this] { presenter_.SwitchLanguage(); });
  layout->addWidget(language_);

  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("Panel3"));
  bar_->setFixedHeight(kBarHeight);
  close_ = MakeTouchButton(ToQt(kKeyboardClose), bar_, QColor(200, 70, 70));
  close_->setObjectName(QStringLiteral("Panel4"));
  accept_ = MakeTouchButton(ToQt(kKeyboardAccept), bar_, QColor(60, 150, 90));
  accept_->setObjectName(QStringLiteral("Panel7"));
  for (QPushButton* button : {close_, accept_}) button->setFont(PluginFont("Segoe UI", 18, true));
  connect(close_, &QPushButton::clicked, this, [this] { presenter_.Close(); });
  connect(accept_, &QPushButton::clicked, this, [this] { presenter_.Accept(); });
  layout->addWidget(bar_);
}

bool TFM_VIRTUAL_BOARD::eventFilter(QObject* Watched, QEvent* Event) {
  // The window sees key presses before the field does: Return and Escape are the window's.
  if (Watched == edit_ && Event->type() == QEvent::KeyPress) {
    const int qt_key = static_cast<QKeyEvent*>(Event)->key();
    const int32_t code = qt_key == Qt::Key_Return || qt_key == Qt::Key_Enter ? key::Return
                         : qt_key == Qt::Key_Escape                          ? key::Escape
                                                                             : 0;
    // Consumed only when the presenter takes the key; otherwise the field gets it as usual. A
    // Return that SendKey sends to the field passes through here as well.
    if (code != 0 && presenter_.KeyDown(code)) return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

// Catches the keys when the focus is not in the field. Must come before QDialog, which would
// reject on Escape and click a default button on Return.
void TFM_VIRTUAL_BOARD::keyPressEvent(QKeyEvent* Event) {
  const int qt_key = Event->key();
  if ((qt_key == Qt::Key_Return || qt_key == Qt::Key_Enter) && presenter_.KeyDown(key::Return)) return;
  if (qt_key == Qt::Key_Escape && presenter_.KeyDown(key::Escape)) return;
  QDialog::keyPressEvent(Event);
}

void TFM_VIRTUAL_BOARD::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  FitBar();
}

void TFM_VIRTUAL_BOARD::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  edit_->clear();
  presenter_.Shown();
  FitBar();
}

// The bar has no layout, so this has to run on every resize and show. The second button takes the
// odd pixel: 781 splits into 390 and 391.
void TFM_VIRTUAL_BOARD::FitBar() {
  // "Закрыть" takes half the bar, "Принять" the rest.
  const int half = bar_->width() / 2;
  close_->setGeometry(0, 0, half, bar_->height());
  accept_->setGeometry(half, 0, bar_->width() - half, bar_->height());
}

void TFM_VIRTUAL_BOARD::ShowLanguage(TKeyboardLanguage Language, std::string_view Caption) {
  ru_->setVisible(Language == TKeyboardLanguage::Russian);
  en_->setVisible(Language == TKeyboardLanguage::English);
  language_->setText(ToQt(Caption));
}

// Both layouts are updated, the hidden one too, so a language switch shows the right state at
// once.
void TFM_VIRTUAL_BOARD::ShowModifiers(bool Shift, bool CapsLock) {
  ru_->ShowModifiers(Shift, CapsLock);
  en_->ShowModifiers(Shift, CapsLock);
}

void TFM_VIRTUAL_BOARD::SendKey(int32_t Code, const std::string& Text) {
  // An ordinary key press for whichever field has the focus, as a physical keyboard would give it.
  QWidget* target = QApplication::focusWidget();
  // Focus in another window, or nowhere, must not receive the text: it goes to the field instead.
  if (target == nullptr || target->window() != this) target = edit_;
  int qt_key = QtKey(Code);
  QString text = ToQt(Text);
  if (Code == key::Tab) text = QStringLiteral("\t");
  if (Code == key::Return) text = QStringLiteral("\r");
  // A typed character carries its Latin key where it has one, as a US keyboard would.
  if (Code == 0 && text.size() == 1 && text.at(0).toUpper().unicode() < 0x7f)
    qt_key = text.at(0).toUpper().unicode();
  // "q" gives the key Q (0x51) with the text "q"; "я" is beyond 0x7f and keeps Key_unknown, so
  // only its text counts. No modifier is set, as the text already carries the case. sendEvent
  // delivers before it returns, so events on the stack are enough.
  QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, qt_key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
}

void TFM_VIRTUAL_BOARD::FocusText() {
  edit_->setFocus(Qt::OtherFocusReason);
}

void TFM_VIRTUAL_BOARD::Finish(bool Accepted) {
  done(Accepted ? QDialog::Accepted : QDialog::Rejected);
}

std::optional<std::string> VirtualKeyboardInput(QWidget* Parent) {
  TFM_VIRTUAL_BOARD board(Parent);
  const bool accepted = RunModal(board) == QDialog::Accepted;
  // The field still holds its text here, since it is cleared on showing and not on closing.
  return KeyboardAnswer(accepted, FromQt(board.Edit1().text()));
}

}  // namespace quorvel::ui::qt
