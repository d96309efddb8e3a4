// The on-screen keyboard window, offscreen, touched as an operator would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "qt_test_app.hpp"
#include "ui/qt/render.hpp"
#include "ui/qt/virtual_keyboard.hpp"

namespace quorvel {
namespace {

using test::Touch;
using ui::qt::TFM_VIRTUAL_BOARD;

class KeyboardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    board.setAttribute(Qt::WA_DontShowOnScreen);
    board.show();
  }
  // The key is looked up in whichever layout is showing, so Caption must belong to that layout. A
  // missing key fails the test, but ASSERT_NE leaves only this helper and the test body goes on.
  void TouchKey(const char* Caption) {
    ui::qt::TTouchKeyboard& keys = board.ru_key().isVisible() ? board.ru_key() : board.en_key();
    QPushButton* key = keys.Key(QString::fromUtf8(Caption));
    ASSERT_NE(key, nullptr) << Caption;
    Touch(*key);
  }

  TFM_VIRTUAL_BOARD board;
};

// Shift holds for one letter: М goes in as a capital, И and Р as small ones. Button1 then brings
// up the other layout, where "1" is typed and erased by Back before "2", leaving "Мир2".
TEST_F(KeyboardWindow, TouchedKeysTypeIntoTheFieldAndEnterAccepts) {
  EXPECT_EQ(board.size(), QSize(790, 387));
  TouchKey("Shift");
  TouchKey("М");
  TouchKey("И");
  TouchKey("Р");
  Touch(board.Button1());
  TouchKey("1");
  TouchKey("Back");
  TouchKey("2");
  EXPECT_EQ(board.Edit1().text(), QStringLiteral("Мир2"));
  // Rejected is also the result of a dialog nobody has ended yet, so this only shows that typing
  // has not accepted it.
  EXPECT_EQ(board.result(), QDialog::Rejected);
  TouchKey("Enter");
  EXPECT_EQ(board.result(), QDialog::Accepted);
  EXPECT_FALSE(board.isVisible());
}

TEST_F(KeyboardWindow, LanguageSwitchShowsOneLayoutAtATime) {
  EXPECT_TRUE(board.ru_key().isVisible());
  EXPECT_FALSE(board.en_key().isVisible());
  Touch(board.Button1());
  EXPECT_FALSE(board.ru_key().isVisible());
  EXPECT_TRUE(board.en_key().isVisible());
  EXPECT_EQ(board.Button1().text(), QStringLiteral("Сменить язык: АНГЛИСКИЙ"));
  Touch(board.Button1());
  EXPECT_TRUE(board.ru_key().isVisible());
  EXPECT_EQ(board.Button1().text(), QStringLiteral("Сменить язык: РУССКИЙ"));
  // The field keeps the focus, so the physical keyboard types on.
  EXPECT_EQ(board.focusWidget(), &board.Edit1());
}

TEST_F(KeyboardWindow, CloseAndEscapeEndWithoutAccepting) {
  Touch(board.Panel4());
  EXPECT_EQ(board.result(), QDialog::Rejected);
  // The result alone would read Rejected without any touch; the hidden window is what proves
  // Panel4 ended the dialog.
  EXPECT_FALSE(board.isVisible());
  board.show();
  QTest::keyClick(&board.Edit1(), Qt::Key_Escape);
  EXPECT_EQ(board.result(), QDialog::Rejected);
  EXPECT_FALSE(board.isVisible());
  board.show();
  Touch(board.Panel7());
  EXPECT_EQ(board.result(), QDialog::Accepted);
}

TEST_F(KeyboardWindow, TheBarStaysSplitInHalvesWhenResized) {
  // The widths grow and then shrink, so a split that only follows growth fails at 900.
  for (const int width : {790, 1024, 900}) {
    board.resize(width, 387);
    EXPECT_EQ(board.Panel4().width(), board.Panel3().width() / 2) << width;
    // Panel7 takes the pixel lost by the integer division: a Panel3 of 791 would need 395 and 396.
    EXPECT_EQ(board.Panel4().width() + board.Panel7().width(), board.Panel3().width()) << width;
  }
}

// The whole call as the settings window makes it: modal, answering the accepted text or "".
TEST(VirtualKeyboardInput, AnswersTheAcceptedTextAndStartsEmptyEachTime) {
  struct Case {
    const char* typed;
    bool accept;
    std::optional<std::string> answer;
  };
  // The refused text comes before the empty case, so text left over from it would show up there at
  // the start. An accepted empty field answers "", which differs from the nullopt of a refusal.
  const Case cases[] = {
      {"ТОО Ромашка", true, "ТОО Ромашка"}, {"ignored", false, std::nullopt}, {"", true, ""}};
  for (const Case& c : cases) {
    // This marker stays if the timer's step never reaches the field, and the check for an empty
    // start then fails.
    QString at_start = QStringLiteral("not seen");
    // Queued before the call below blocks, the step runs inside its modal loop, when the board is
    // the active modal window.
    QTimer::singleShot(0, qApp, [&] {
      auto* board = dynamic_cast<TFM_VIRTUAL_BOARD*>(QApplication::activeModalWidget());
      ASSERT_NE(board, nullptr);
      // The modal run shows the whole window, its keys included.
      EXPECT_EQ(board->size(), QSize(790, 387));
      EXPECT_GE(board->ru_key().height(), 230);
      at_start = board->Edit1().text();
      board->Edit1().insert(QString::fromUtf8(c.typed));
      // This key ends the modal run, so everything read from the board comes before it.
      QTest::keyClick(&board->Edit1(), c.accept ? Qt::Key_Return : Qt::Key_Escape);
    });
    EXPECT_EQ(ui::qt::VirtualKeyboardInput(), c.answer) << c.typed;
    EXPECT_EQ(at_start, QString()) << c.typed;
  }
}

TEST(RenderToPng, WritesThePictureAtTheWindowsSize) {
  const QString dir = QString::fromLocal8Bit(qgetenv("TMPDIR").isEmpty() ? "/tmp" : qgetenv("TMPDIR"));
  const QString path = dir + QStringLiteral("/quorvel-keyboard-test.png");
  TFM_VIRTUAL_BOARD board;
  // The board is never shown here, so the picture must get its full size without that.
  ASSERT_TRUE(ui::qt::RenderToPng(board, path));
  const QImage image(path);
  EXPECT_EQ(image.size(), QSize(790, 387));
  EXPECT_FALSE(ui::qt::RenderToPng(board, QStringLiteral("/nonexistent-folder/x.png")));
  QFile::remove(path);
}

}  // namespace
}  // namespace quorvel
