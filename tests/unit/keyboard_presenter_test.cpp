/*
 * Drives a TVirtualKeyboardPresenter by touches and physical key codes and checks what it tells
 * its view. The fixture owns a recording view and a presenter bound to it, and announces a showing
 * before its tests, so they begin on the Russian layout. A touch is looked up by caption or code
 * in the layout of the presenter's current language, so the language has to be switched before a
 * key of the other layout is touched. The last test does without the presenter and checks the two
 * layout tables themselves.
 */
#include "ui/presenters/keyboard_presenter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::ui {
namespace {

// Plays the window and its text field at once: it keeps the last language shown, the text as it
// would stand in the field, and a log of codes and closings.
class RecordingView final : public IVirtualKeyboardView {
 public:
  void ShowLanguage(TKeyboardLanguage Language, std::string_view Caption) override {
    language = Language;
    caption = Caption;
  }
  // Ignored, because the tests ask the presenter itself for Shift and Caps Lock.
  void ShowModifiers(bool, bool) override {}
  void SendKey(int32_t Code, const std::string& Text) override {
    // Backspace edits the text instead of adding to it. On an empty field it changes nothing, yet
    // its code is still logged below.
    if (Code == key::Backspace) {
      if (!typed.empty()) typed.pop_back();  // the tests type ASCII only
    } else {
      typed += Text;
    }
    codes.push_back(Code);
  }
  void FocusText() override { ++focused; }
  void Finish(bool Accepted) override { finished.push_back(Accepted); }

  TKeyboardLanguage language = TKeyboardLanguage::English;
  std::string caption;
  std::string typed;
  std::vector<int32_t> codes;
  std::vector<bool> finished;
  int focused = 0;
};

// Throws when the caption is missing, so a wrong caption fails the test by name instead of
// dereferencing end().
const TKeyDef& Find(TKeyboardLanguage Language, std::string_view Caption) {
  const auto& keys = KeyboardLayout(Language);
  const auto it =
      std::find_if(keys.begin(), keys.end(), [&](const TKeyDef& k) { return k.Caption == Caption; });
  if (it == keys.end()) throw std::runtime_error("no key " + std::string(Caption));
  return *it;
}

// Code must be one the layout holds, since the search result is dereferenced unchecked. Character
// keys carry code 0 and are found by caption instead.
const TKeyDef& Special(TKeyboardLanguage Language, int32_t Code) {
  const auto& keys = KeyboardLayout(Language);
  return *std::find_if(keys.begin(), keys.end(), [&](const TKeyDef& k) { return k.Code == Code; });
}

class KeyboardPresenter : public ::testing::Test {
 protected:
  void SetUp() override { presenter.Shown(); }
  void Touch(std::string_view Caption) { presenter.KeyTouched(Find(presenter.Language(), Caption)); }
  void TouchSpecial(int32_t Code) { presenter.KeyTouched(Special(presenter.Language(), Code)); }

  // Declared before the presenter, which is constructed from it.
  RecordingView view;
  TVirtualKeyboardPresenter presenter{view};
};

// The focus count of 3 is one for the showing in SetUp and one for each of the two switches.
TEST_F(KeyboardPresenter, StartsRussianAndSwitchingTwiceComesBack) {
  EXPECT_EQ(view.language, TKeyboardLanguage::Russian);
  EXPECT_EQ(view.caption, "Сменить язык: РУССКИЙ");
  presenter.SwitchLanguage();
  EXPECT_EQ(view.language, TKeyboardLanguage::English);
  EXPECT_EQ(view.caption, "Сменить язык: АНГЛИСКИЙ");
  presenter.SwitchLanguage();
  EXPECT_EQ(view.language, TKeyboardLanguage::Russian);
  EXPECT_EQ(view.caption, "Сменить язык: РУССКИЙ");
  // The field keeps the focus after each switch, so typing goes on where it was.
  EXPECT_EQ(view.focused, 3);
}

// Shift is spent by the next character, whichever Shift key set it, and changes digits too. Caps
// Lock stays on until touched again and leaves digits alone, hence "W2".
TEST_F(KeyboardPresenter, ShiftHoldsForOneKeyAndCapsLockForLettersOnly) {
  presenter.SwitchLanguage();
  Touch("Q");
  TouchSpecial(key::LeftShift);
  Touch("Q");
  Touch("Q");
  TouchSpecial(key::RightShift);
  Touch("1");
  Touch("1");
  TouchSpecial(key::CapsLock);
  Touch("W");
  Touch("2");
  TouchSpecial(key::LeftShift);
  Touch("W");  // Shift over Caps Lock: small again
  TouchSpecial(key::CapsLock);
  Touch("W");
  TouchSpecial(key::Space);
  Touch("[");
  // The shifted slash is typed and then erased, so the expected text ends at "[".
  TouchSpecial(key::LeftShift);
  Touch("/");
  TouchSpecial(key::Backspace);
  EXPECT_EQ(view.typed, "qQq!1W2ww [");
  EXPECT_FALSE(presenter.Shift());
  EXPECT_FALSE(presenter.CapsLock());
}

TEST_F(KeyboardPresenter, RussianLettersTypeSmallUnlessShifted) {
  Touch("Й");
  TouchSpecial(key::LeftShift);
  Touch("Ц");
  Touch(".");
  TouchSpecial(key::LeftShift);
  Touch(".");
  EXPECT_EQ(view.typed, "йЦ.,");
}

// Physical keys come in through KeyDown, whose result says whether the presenter used the key up.
TEST_F(KeyboardPresenter, ReturnAcceptsEscapeClosesOtherKeysGoToTheField) {
  struct Case {
    int32_t code;
    bool handled;
    std::vector<bool> finished;
  };
  const Case cases[] = {
      {key::Return, true, {true}}, {key::Escape, true, {false}}, {'A', false, {}}, {key::Tab, false, {}}};
  for (const Case& c : cases) {
    // Emptied for each row, so a closing left by Return cannot pass for one made by the next key.
    view.finished.clear();
    EXPECT_EQ(presenter.KeyDown(c.code), c.handled) << c.code;
    EXPECT_EQ(view.finished, c.finished) << c.code;
  }
  // The touch "Enter" sends Return to the field, whose press the window then takes as "Принять".
  TouchSpecial(key::Return);
  EXPECT_EQ(view.codes.back(), key::Return);
}

TEST_F(KeyboardPresenter, EveryShowingStartsAfresh) {
  presenter.SwitchLanguage();
  TouchSpecial(key::CapsLock);
  TouchSpecial(key::LeftShift);
  presenter.Shown();
  EXPECT_EQ(view.language, TKeyboardLanguage::Russian);
  EXPECT_FALSE(presenter.Shift());
  EXPECT_FALSE(presenter.CapsLock());
}

TEST(KeyboardLayout, RowsAsPrintedWithNoKeyOverAnother) {
  for (const TKeyboardLanguage language : {TKeyboardLanguage::Russian, TKeyboardLanguage::English}) {
    const auto& keys = KeyboardLayout(language);
    std::string rows[5];
    for (const TKeyDef& k : keys) {
      EXPECT_GE(k.X, 0);
      EXPECT_LE(k.X + k.Width, kLayoutWidth) << k.Caption;
      EXPECT_LE(k.Y + k.Height, kLayoutHeight) << k.Caption;
      // A key belongs to the row its top edge lies in. Captions are joined in table order, so the
      // strings below also fix the order of the keys.
      rows[k.Y / 50] += (k.Code != 0 ? "<" + std::to_string(k.Code) + ">" : k.Caption);
      for (const TKeyDef& o : keys) {
        if (&o == &k) continue;
        // Touching edges count as apart: a key ending at X = 50 may have a neighbour starting at
        // 50.
        const bool apart =
            k.X + k.Width <= o.X || o.X + o.Width <= k.X || k.Y + k.Height <= o.Y || o.Y + o.Height <= k.Y;
        EXPECT_TRUE(apart) << k.Caption << " over " << o.Caption;
      }
    }
    EXPECT_EQ(rows[0], "`1234567890-=\\<8>");
    EXPECT_EQ(rows[4], "<32>");
    if (language == TKeyboardLanguage::English) {
      EXPECT_EQ(rows[1], "<9>QWERTYUIOP[]<13>");
      EXPECT_EQ(rows[2], "<20>ASDFGHJKL;,");
      EXPECT_EQ(rows[3], "<160>ZXCVBNM,./<161>");
    } else {
      EXPECT_EQ(rows[1], "<9>ЙЦУКЕНГШЩЗХЪ<13>");
      EXPECT_EQ(rows[2], "<20>ФЫВАПРОЛДЖЭ;");
      EXPECT_EQ(rows[3], "<160>ЯЧСМИТЬБЮ.<161>");
    }
    const TKeyDef& enter = Special(language, key::Return);
    // Return is listed in row 1 only, but its height of 150 takes it down through rows 2 and 3.
    EXPECT_EQ(enter.Height, 150);
    EXPECT_EQ(enter.Width, language == TKeyboardLanguage::English ? 100 : 95);
    const TKeyDef& space = Special(language, key::Space);
    EXPECT_EQ(space.X, 160);
    EXPECT_EQ(space.Width, 500);
    EXPECT_EQ(space.Height, 60);
  }
}

}  // namespace
}  // namespace quorvel::ui
