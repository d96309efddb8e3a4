/*
 * Holds the look and the modal run that the plug-in's windows share. Colours are set in two ways:
 * plain widgets through their palette, touch buttons through a style sheet that also covers the
 * pressed state.
 */
#include "ui/qt/widgets.hpp"

#include <QDialog>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include "ui/presenters/wait_presenter.hpp"

namespace quorvel::ui::qt {

// The substitution table belongs to the whole process, not to the plug-in's windows alone.
void ApplyPluginLook() {
  // The windows were drawn with these families in mind; DejaVu stands in on systems without them.
  for (const char* family : {"Segoe UI", "arial", "Arial", "Tahoma"})
    QFont::insertSubstitutions(QString::fromLatin1(family), {QStringLiteral("DejaVu Sans")});
}

// Sized in pixels, not points, so text keeps its proportion to window sizes that are also given in
// pixels.
QFont PluginFont(const char* Family, int PixelSize, bool Bold) {
  QFont font(QString::fromLatin1(Family));
  font.setPixelSize(PixelSize);
  font.setBold(Bold);
  return font;
}

void SetBackground(QWidget& Widget, const QColor& Colour) {
  QPalette palette = Widget.palette();
  palette.setColor(QPalette::Window, Colour);
  Widget.setPalette(palette);
  // Without this a child widget would not paint its own palette colour and its parent would show
  // through.
  Widget.setAutoFillBackground(true);
}

QPushButton* MakeTouchButton(const QString& Caption, QWidget* Parent, const QColor& Face,
                             const QColor& Text) {
  auto* button = new QPushButton(Caption, Parent);
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; }"
                                       "QPushButton:pressed { background: %3; }")
                            .arg(Face.name(), Text.name(), Face.darker(130).name()));
  return button;
}

// Centres the frame within the area left free by taskbars; with no screen at all the window stays
// where it is.
void CentreOnScreen(QWidget& Window) {
  const QScreen* screen = Window.screen() != nullptr ? Window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = Window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  Window.move(frame.topLeft());
}

// The size must be settled before centring, because the position is worked out from it.
int RunModal(QDialog& Dialog) {
  Dialog.setWindowTitle(ToQt(kWindowCaption));
  Dialog.adjustSize();
  CentreOnScreen(Dialog);
  return Dialog.exec();
}

}  // namespace quorvel::ui::qt
