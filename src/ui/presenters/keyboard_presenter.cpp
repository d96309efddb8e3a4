/*
 * Builds the two touch layouts and turns touches into key presses for the view. MakeLayout places
 * the keys through TLayoutBuilder, and KeyboardLayout keeps both results for later calls. The
 * presenter holds the language, Shift and Caps Lock: a touched key either flips a modifier or goes
 * to the view's SendKey, with text worked out by TypedText where it types something. Shown resets
 * that state and repeats it to the view, so it belongs before the first touch of each showing.
 */
#include "ui/presenters/keyboard_presenter.hpp"

#include <utility>

namespace quorvel::ui {
namespace {

// The distance between row tops. Row 4 starts at 4 * 50 = 200, so its 60-pixel space bar ends at
// 260, which is kLayoutHeight.
constexpr int32_t kRow = 50;

// Builds one layout row by row, each key right after the one before.
class TLayoutBuilder {
 public:
  // Returns to the left edge, so it must be called before a row's first key; rows count from 0.
  void Row(int32_t Index) {
    x_ = 0;
    y_ = Index * kRow;
  }
  // A key that types Text, or ShiftText while Shift is engaged.
  void Symbol(std::string Text, std::string ShiftText) {
    TKeyDef key = Place(50, 50);
    // The captions are copied before the texts are moved away; in the other order they would read
    // moved-from strings.
    key.Caption = Text;
    key.ShiftCaption = ShiftText;
    key.Text = std::move(Text);
    key.ShiftText = std::move(ShiftText);
    keys_.push_back(std::move(key));
  }
  // Letters as pairs of capital and small, caption first: "QqWw...".
  void Letters(std::initializer_list<std::pair<const char*, const char*>> Letters) {
    for (const auto& [capital, small] : Letters) {
      // ShiftCaption stays empty, so the key shows just its capital even while it types the small
      // letter.
      TKeyDef key = Place(50, 50);
      key.Caption = capital;
      key.Text = small;
      key.ShiftText = capital;
      key.Letter = true;
      keys_.push_back(std::move(key));
    }
  }
  void Special(int32_t Code, std::string Caption, int32_t Width, int32_t Height = 50,
               std::string ShiftCaption = {}) {
    // Text stays empty here: TypedText goes by Code for these keys and supplies the blank for
    // Space itself.
    TKeyDef key = Place(Width, Height);
    key.Code = Code;
    key.Caption = std::move(Caption);
    key.ShiftCaption = std::move(ShiftCaption);
    keys_.push_back(std::move(key));
  }
  void Skip(int32_t Width) { x_ += Width; }
  // Empties the builder into the caller's list, so one builder serves one layout.
  std::vector<TKeyDef> Take() { return std::move(keys_); }

 private:
  TKeyDef Place(int32_t Width, int32_t Height) {
    TKeyDef key;
    key.X = x_;
    key.Y = y_;
    key.Width = Width;
    key.Height = Height;
    // Only x_ advances. A key taller than its row reaches into the rows below, which must then
    // leave its columns free.
    x_ += Width;
    return key;
  }
  int32_t x_ = 0, y_ = 0;
  std::vector<TKeyDef> keys_;
};

std::vector<TKeyDef> MakeLayout(TKeyboardLanguage Language) {
  const bool english = Language == TKeyboardLanguage::English;
  TLayoutBuilder b;
  // The US digit row in both.
  b.Row(0);
  for (const auto& [plain, shifted] : std::initializer_list<std::pair<const char*, const char*>>{{"`", "~"},
                                                                                                 {"1", "!"},
                                                                                                 {"2", "@"},
                                                                                                 {"3", "#"},
                                                                                                 {"4", "$"},
                                                                                                 {"5", "%"},
                                                                                                 {"6", "^"},
                                                                                                 {"7", "&"},
                                                                                                 {"8", "*"},
                                                                                                 {"9", "("},
                                                                                                 {"0", ")"},
                                                                                                 {"-", "_"},
                                                                                                 {"=", "+"},
                                                                                                 {"\\", "|"}})
    b.Symbol(plain, shifted);
  // The fourteen keys before it take 700 pixels, so this one ends at 790, inside kLayoutWidth.
  b.Special(key::Backspace, "Back", 90);

  b.Row(1);
  b.Special(key::Tab, "->", 100, 50, "<-");
  if (english) {
    b.Letters({{"Q", "q"},
               {"W", "w"},
               {"E", "e"},
               {"R", "r"},
               {"T", "t"},
               {"Y", "y"},
               {"U", "u"},
               {"I", "i"},
               {"O", "o"},
               {"P", "p"}});
    b.Symbol("[", "{");
    b.Symbol("]", "}");
  } else {
    b.Letters({{"Й", "й"},
               {"Ц", "ц"},
               {"У", "у"},
               {"К", "к"},
               {"Е", "е"},
               {"Н", "н"},
               {"Г", "г"},
               {"Ш", "ш"},
               {"Щ", "щ"},
               {"З", "з"},
               {"Х", "х"},
               {"Ъ", "ъ"}});
  }
  // Enter spans rows 2 to 4 at the end of the second.
  b.Special(key::Return, "Enter", english ? 100 : 95, 150);

  // Enter starts at x = 700 in both languages (Tab's 100 plus twelve keys of 50) and hangs down
  // over this row and the next, so neither may pass 700. Here the English keys end at 650 and the
  // Russian ones at 700.
  b.Row(2);
  b.Special(key::CapsLock, "Caps Lock", 100);
  if (english) {
    b.Letters({{"A", "a"},
               {"S", "s"},
               {"D", "d"},
               {"F", "f"},
               {"G", "g"},
               {"H", "h"},
               {"J", "j"},
               {"K", "k"},
               {"L", "l"}});
    b.Symbol(";", ":");
    b.Symbol(",", "\"");
  } else {
    b.Letters({{"Ф", "ф"},
               {"Ы", "ы"},
               {"В", "в"},
               {"А", "а"},
               {"П", "п"},
               {"Р", "р"},
               {"О", "о"},
               {"Л", "л"},
               {"Д", "д"},
               {"Ж", "ж"},
               {"Э", "э"}});
    b.Symbol(";", ":");
  }

  b.Row(3);
  b.Special(key::LeftShift, "Shift", 100);
  if (english) {
    b.Letters({{"Z", "z"}, {"X", "x"}, {"C", "c"}, {"V", "v"}, {"B", "b"}, {"N", "n"}, {"M", "m"}});
    b.Symbol(",", "<");
    b.Symbol(".", ">");
    b.Symbol("/", "?");
  } else {
    b.Letters({{"Я", "я"},
               {"Ч", "ч"},
               {"С", "с"},
               {"М", "м"},
               {"И", "и"},
               {"Т", "т"},
               {"Ь", "ь"},
               {"Б", "б"},
               {"Ю", "ю"}});
    b.Symbol(".", ",");
  }
  // Both languages put ten keys of 50 after the left Shift, so this one runs from 600 to 700 and
  // stops at Enter's edge.
  b.Special(key::RightShift, "Shift", 100);

  b.Row(4);
  b.Skip(160);
  b.Special(key::Space, "", 500, 60);
  return b.Take();
}

}  // namespace

const std::vector<TKeyDef>& KeyboardLayout(TKeyboardLanguage Language) {
  // Both layouts are built on the first call, whichever is asked for, and never change afterwards,
  // so references to them and their keys stay valid between calls.
  static const std::vector<TKeyDef> russian = MakeLayout(TKeyboardLanguage::Russian);
  static const std::vector<TKeyDef> english = MakeLayout(TKeyboardLanguage::English);
  return Language == TKeyboardLanguage::English ? english : russian;
}

void TVirtualKeyboardPresenter::Shown() {
  language_ = TKeyboardLanguage::Russian;
  shift_ = caps_ = false;
  view_.ShowLanguage(language_, kLanguageRussian);
  view_.ShowModifiers(shift_, caps_);
  view_.FocusText();
}

std::string TVirtualKeyboardPresenter::TypedText(const TKeyDef& Key) const {
  // Space has a code but still types, so it must be tested before the line that gives the other
  // coded keys no text.
  if (Key.Code == key::Space) return " ";
  if (Key.Code != 0) return {};
  // Caps Lock capitalises letters only; Shift over Caps Lock gives the small letter back.
  const bool capital = Key.Letter ? (shift_ != caps_) : shift_;
  // With Caps Lock alone, the Q key types "Q" while the 1 key still types "1"; with Shift as well
  // they type "q" and "!".
  return capital ? Key.ShiftText : Key.Text;
}

void TVirtualKeyboardPresenter::KeyTouched(const TKeyDef& Key) {
  switch (Key.Code) {
    case key::LeftShift:
    case key::RightShift:
      // A second touch releases Shift again, and either Shift key undoes the other, since both
      // flip the same flag.
      shift_ = !shift_;
      view_.ShowModifiers(shift_, caps_);
      return;
    case key::CapsLock:
      caps_ = !caps_;
      view_.ShowModifiers(shift_, caps_);
      return;
    case key::Backspace:
    case key::Tab:
    case key::Return:
      // These keys return before the release of Shift below, so an engaged Shift survives a
      // Backspace and still applies to the next typed key.
      view_.SendKey(Key.Code, {});
      return;
    default:
      break;
  }
  // The text must be worked out while shift_ still holds, before it is cleared below. Space comes
  // this way too, with code 32 and a blank as text.
  view_.SendKey(Key.Code, TypedText(Key));
  // Shift holds for one key, as on a touch screen nobody keeps it pressed.
  if (shift_) {
    shift_ = false;
    view_.ShowModifiers(shift_, caps_);
  }
}

bool TVirtualKeyboardPresenter::KeyDown(int32_t Code) {
  if (Code == key::Return) {
    Accept();
    return true;
  }
  if (Code == key::Escape) {
    Close();
    return true;
  }
  // Left to the focused field, which handles the press as usual.
  return false;
}

void TVirtualKeyboardPresenter::SwitchLanguage() {
  // Shift and Caps Lock carry over to the other layout; only Shown clears them.
  language_ =
      language_ == TKeyboardLanguage::Russian ? TKeyboardLanguage::English : TKeyboardLanguage::Russian;
  view_.ShowLanguage(language_,
                     language_ == TKeyboardLanguage::Russian ? kLanguageRussian : kLanguageEnglish);
  view_.FocusText();
}

}  // namespace quorvel::ui
