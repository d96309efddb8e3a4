// What every window of the plug-in shares: its look (fonts, colours, the flat touch buttons), how it
// is shown modally on the host's thread, and its caption.
#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>
#include <string>
#include <string_view>

class QDialog;
class QWidget;

namespace quorvel::ui::qt {

// Font families the windows name are drawn with what the system has (DejaVu on Linux).
void ApplyPluginLook();
// A font PixelSize pixels high of Family (for example "Segoe UI" or "arial").
QFont PluginFont(const char* Family, int PixelSize, bool Bold = false);

inline QString ToQt(std::string_view Text) {
  return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}
inline std::string FromQt(const QString& Text) {
  return Text.toUtf8().toStdString();
}

// A widget's background colour.
void SetBackground(QWidget& Widget, const QColor& Colour);

// A flat clickable panel with a caption, as on touch screens: no focus taken from the field being typed
// in, hand cursor.
QPushButton* MakeTouchButton(const QString& Caption, QWidget* Parent,
                             const QColor& Face = QColor(71, 110, 154), const QColor& Text = Qt::white);

// Runs Dialog modally on the calling thread (the host's UI thread) with the plug-in's window caption,
// centred on the screen; answers its result code.
int RunModal(QDialog& Dialog);
// Centres Window on the screen it is on.
void CentreOnScreen(QWidget& Window);

}  // namespace quorvel::ui::qt
