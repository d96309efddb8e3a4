// Widget tests run inside one QApplication drawing offscreen, made before the first test and ended
// after the last, on the test program's main thread. Nothing appears on any screen, whatever DISPLAY
// says.
#pragma once

#include <QString>

class QWidget;

namespace quorvel::test {

// Where a test may write a picture of a window to look at: the folder named by QUORVEL_SCREENS_DIR, or
// nothing (an empty string) when it is not set.
QString ScreensDir();

// Clicks the left mouse button in the middle of Widget, as a touch would.
void Touch(QWidget& Widget);

}  // namespace quorvel::test
