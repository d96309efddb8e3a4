#include "ui/qt/render.hpp"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

namespace quorvel::ui::qt {

bool RenderToPng(QWidget& Window, const QString& Path) {
  // Shown without a screen, so that layouts, show events and style sheets apply exactly as on one.
  const bool was_visible = Window.isVisible();
  if (!was_visible) {
    Window.setAttribute(Qt::WA_DontShowOnScreen);
    Window.show();
  }
  QApplication::processEvents();
  const bool written = Window.grab().save(Path, "PNG");
  if (!was_visible) Window.hide();
  return written;
}

}  // namespace quorvel::ui::qt
