// The on-screen keyboard for touch-screen tills, free of any toolkit: its two key layouts, its Shift and
// Caps Lock state, and what each touch, key press and button does. The view draws the keys where the
// layout puts them, sends what the presenter asks as ordinary key presses to the focused field, and
// forwards the touches and key presses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ui {

// Key codes of the special keys, as the keyboard sends them.
namespace key {
inline constexpr int32_t Backspace = 8;
inline constexpr int32_t Tab = 9;
inline constexpr int32_t Return = 13;
inline constexpr int32_t CapsLock = 20;
inline constexpr int32_t Escape = 27;
inline constexpr int32_t Space = 32;
inline constexpr int32_t LeftShift = 160;
inline constexpr int32_t RightShift = 161;
}  // namespace key

// One key of a layout, in layout pixels (the view scales them to its size).
struct TKeyDef {
  int32_t X = 0, Y = 0, Width = 50, Height = 50;
  std::string Caption;       // drawn large
  std::string ShiftCaption;  // drawn small, when the key has one
  std::string Text;          // typed
  std::string ShiftText;     // typed while Shift is engaged
  bool Letter = false;       // Caps Lock turns it to its capital
  int32_t Code = 0;          // a special key's code; 0 for a key that types
};

enum class TKeyboardLanguage { Russian, English };

// The keys of a layout; the same list every call.
const std::vector<TKeyDef>& KeyboardLayout(TKeyboardLanguage Language);
// The size of the area the layouts were drawn for.
inline constexpr int32_t kLayoutWidth = 800;
inline constexpr int32_t kLayoutHeight = 260;

inline constexpr std::string_view kLanguageRussian = "Сменить язык: РУССКИЙ";
inline constexpr std::string_view kLanguageEnglish = "Сменить язык: АНГЛИСКИЙ";
inline constexpr std::string_view kKeyboardClose = "Закрыть";
inline constexpr std::string_view kKeyboardAccept = "Принять";

class IVirtualKeyboardView {
 public:
  virtual ~IVirtualKeyboardView() = default;
  // Shows the layout of Language and hides the other; Caption goes on the language button.
  virtual void ShowLanguage(TKeyboardLanguage Language, std::string_view Caption) = 0;
  // Shows whether Shift and Caps Lock are engaged on their keys; a letter key keeps its capital
  // caption either way, as a keycap is printed.
  virtual void ShowModifiers(bool Shift, bool CapsLock) = 0;
  // A key press for the focused field: Code for a special key, else 0 and the Text it types.
  virtual void SendKey(int32_t Code, const std::string& Text) = 0;
  virtual void FocusText() = 0;
  // Ends the window: Accepted with "Принять" (the text is the answer), else the answer is "".
  virtual void Finish(bool Accepted) = 0;
};

class TVirtualKeyboardPresenter {
 public:
  explicit TVirtualKeyboardPresenter(IVirtualKeyboardView& View) : view_(View) {}
  // Every showing starts with the Russian layout and no modifier engaged.
  void Shown();
  void KeyTouched(const TKeyDef& Key);
  // A key press seen before the focused field sees it; true when it was the window's (Return accepts,
  // Escape closes), so the field must not get it.
  bool KeyDown(int32_t Code);
  void SwitchLanguage();
  void Accept() { view_.Finish(true); }
  void Close() { view_.Finish(false); }

  TKeyboardLanguage Language() const { return language_; }
  bool Shift() const { return shift_; }
  bool CapsLock() const { return caps_; }
  // What a key types now, given Shift and Caps Lock.
  std::string TypedText(const TKeyDef& Key) const;

 private:
  IVirtualKeyboardView& view_;
  TKeyboardLanguage language_ = TKeyboardLanguage::Russian;
  bool shift_ = false;
  bool caps_ = false;
};

// The answer of a keyboard window that closed: the typed text when accepted, else nothing (the field
// that opened it keeps its text).
inline std::optional<std::string> KeyboardAnswer(bool Accepted, std::string Text) {
  if (!Accepted) return std::nullopt;
  return Text;
}

}  // namespace quorvel::ui
