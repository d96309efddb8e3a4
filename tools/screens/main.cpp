// quorvel-screens OUTDIR: draws every window of the plug-in offscreen, as a shop operator would see it,
// into OUTDIR/<name>.png. The README shows the pictures kept in docs/screens/.
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "screens.hpp"
#include "ui/qt/render.hpp"
#include "ui/qt/widgets.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-screens OUTDIR\n");
    return 2;
  }
  // Offscreen whatever the desktop: the pictures must not depend on who runs this.
  int qt_argc = 3;
  char name[] = "quorvel-screens", option[] = "-platform", platform[] = "offscreen";
  char* qt_argv[] = {name, option, platform, nullptr};
  QApplication app(qt_argc, qt_argv);
  quorvel::ui::qt::ApplyPluginLook();

  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "quorvel-screens: cannot make %s\n", argv[1]);
    return 1;
  }
  int failures = 0;
  for (const quorvel::screens::TScreen& screen : quorvel::screens::Screens()) {
    std::unique_ptr<QWidget> window = screen.Make();
    const QString path = out.filePath(QString::fromLatin1(screen.Name) + QStringLiteral(".png"));
    if (!quorvel::ui::qt::RenderToPng(*window, path)) {
      std::fprintf(stderr, "quorvel-screens: cannot write %s\n", qPrintable(path));
      ++failures;
      continue;
    }
    std::printf("%s\n", qPrintable(path));
  }
  return failures == 0 ? 0 : 1;
}
