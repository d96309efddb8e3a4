// Pictures of the windows for review and for the README: any window drawn offscreen into a PNG, as it
// would appear on the screen.
#pragma once

#include <QString>

class QWidget;

namespace quorvel::ui::qt {

// Lays Window out at its own size without showing it on any screen, draws it and writes a PNG. False
// when the file cannot be written.
bool RenderToPng(QWidget& Window, const QString& Path);

}  // namespace quorvel::ui::qt
