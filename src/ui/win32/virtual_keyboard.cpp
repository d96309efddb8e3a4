/*
 * Runs a touch keyboard in its own message loop and hands back the typed text. Clicks and physical
 * key presses go to the presenter, which calls back through the view interface to switch layouts,
 * mark held keys, type into the edit field or finish. The controls have to exist before the
 * presenter is told the window is shown, since its calls land on them. Finishing stores the text
 * and raises the flag that the loop watches; the window itself lives until the object is
 * destroyed.
 */
#include "ui/win32/virtual_keyboard.hpp"

#include <array>
#include <vector>

#include "platform/win32/wide.hpp"
#include "ui/presenters/keyboard_presenter.hpp"
#include "ui/win32/control_ids.hpp"
#include "ui/win32/controls.hpp"

namespace quorvel::ui::win32 {
namespace {

constexpr int kWidth = 790, kHeight = 387;
// The text strip, the key area and two bars fill the height exactly: 53 + 254 + 2 * 40 = 387.
// Changing one means changing kHeight too.
constexpr int kTextHeight = 53, kKeysHeight = 254, kBarHeight = 40;
constexpr int kTextMargin = 5;
constexpr DWORD kStyle = WS_POPUP | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_TOPMOST;

class TKeyboardWindow final : public IVirtualKeyboardView {
 public:
  // The presenter receives this view before the window handles below it are initialised, so it can
  // only be put to work once Build has run.
  TKeyboardWindow()
      : class_(kKeyboardClass, WindowProc),
        text_font_(L"Segoe UI", 27),
        key_font_(L"Arial", 27),
        small_font_(L"Arial", 16),
        bar_font_(L"Segoe UI", 19, true),
        presenter_(*this) {}

  // Destroying the window takes its child controls with it. This happens in the destructor body,
  // while the fonts that the buttons draw with are still alive as members.
  ~TKeyboardWindow() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }

  std::optional<std::string> Run() {
    const RECT frame = CentredFrame(kWidth, kHeight, kStyle, kExStyle);
    window_ = CreateWindowExW(kExStyle, class_.Name(), L"Tolvane. Level #8", kStyle, frame.left, frame.top,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              ThisModule(), this);
    if (window_ == nullptr) return std::nullopt;
    Build();
    presenter_.Shown();
    RunModal(window_, done_, [this](const MSG& Message) { return Preview(Message); });
    return KeyboardAnswer(accepted_, text_);
  }

  // Both key panels cover the same rectangle, so one is hidden before the other is shown.
  void ShowLanguage(TKeyboardLanguage Language, std::string_view Caption) override {
    const bool english = Language == TKeyboardLanguage::English;
    ShowWindow(english ? ru_ : en_, SW_HIDE);
    ShowWindow(english ? en_ : ru_, SW_SHOW);
    SetText(language_, Caption);
    Redraw(language_);
  }

  void ShowModifiers(bool Shift, bool CapsLock) override {
    // Both layouts are updated, the hidden one too, so a language switch shows the right modifier
    // state at once.
    for (const auto& [keys, layout] : {std::pair{&ru_keys_, TKeyboardLanguage::Russian},
                                       std::pair{&en_keys_, TKeyboardLanguage::English}}) {
      const std::vector<TKeyDef>& defs = KeyboardLayout(layout);
      for (size_t i = 0; i < defs.size(); ++i) {
        const int32_t code = defs[i].Code;
        // With Shift on and CapsLock off, both Shift keys are down and every other key is up.
        const bool down = code == key::CapsLock                               ? CapsLock
                          : code == key::LeftShift || code == key::RightShift ? Shift
                                                                              : false;
        TButtonLook& look = ButtonLook((*keys)[i]);
        // Only keys whose state changed are redrawn, which spares repainting two whole layouts on
        // each press.
        if (look.Down != down) {
          look.Down = down;
          Redraw((*keys)[i]);
        }
      }
    }
  }

  void SendKey(int32_t Code, const std::string& Text) override {
    if (Code == key::Return) {
      // The window sees Return first, as it sees the physical key: it accepts.
      presenter_.KeyDown(key::Return);
      return;
    }
    SetFocus(edit_);
    if (Code == key::Backspace) {
      // The edit control treats the backspace character as a deletion: the selection if there is
      // one, else the character before the caret.
      SendMessageW(edit_, WM_CHAR, VK_BACK, 0);
      return;
    }
    if (Code != 0 && Code != key::Space) return;  // Tab: a single field has nowhere to move to
    // One message per UTF-16 unit, inserted at the caret or over the selection, as if typed.
    for (const wchar_t unit : platform::Wide(Text)) SendMessageW(edit_, WM_CHAR, unit, 0);
  }

  void FocusText() override { SetFocus(edit_); }

  void Finish(bool Accepted) override {
    accepted_ = Accepted;
    // The text is read while the edit control still exists, whatever the answer; Run passes it on
    // together with accepted_.
    text_ = GetText(edit_);
    done_ = true;
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = WindowObject<TKeyboardWindow>(window, message, lparam);
    if (self != nullptr) {
      switch (message) {
        case WM_COMMAND:
          // Other notifications, such as the edit field's changes, carry a different code and fall
          // through to the default handling.
          if (HIWORD(wparam) == BN_CLICKED) {
            const int id = LOWORD(wparam);
            Guarded([&] { self->Command(id); });
            return 0;
          }
          break;
        // Default handling would destroy the window under the running loop; the presenter ends the
        // input instead.
        case WM_CLOSE:
          self->presenter_.Close();
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // The form sees key presses before the field does.
  bool Preview(const MSG& Message) {
    // The focus is normally in the edit field, so messages for child windows count as well. Alt
    // combinations arrive as WM_SYSKEYDOWN and pass by.
    if (Message.message != WM_KEYDOWN || (Message.hwnd != window_ && !IsChild(window_, Message.hwnd)))
      return false;
    return presenter_.KeyDown(static_cast<int32_t>(Message.wParam));
  }

  void Command(int Id) {
    if (Id == id::KeyboardAccept) return presenter_.Accept();
    if (Id == id::KeyboardClose) return presenter_.Close();
    if (Id == id::KeyboardLanguage) return presenter_.SwitchLanguage();
    for (const auto& [base, layout] : {std::pair{id::RussianKeys, TKeyboardLanguage::Russian},
                                       std::pair{id::EnglishKeys, TKeyboardLanguage::English}}) {
      const std::vector<TKeyDef>& keys = KeyboardLayout(layout);
      // Button ids run from base in layout order, so base + 3 is the fourth key. The two id ranges
      // must not overlap, or the Russian layout would win.
      if (Id >= base && Id < base + static_cast<int>(keys.size())) {
        presenter_.KeyTouched(keys[static_cast<size_t>(Id - base)]);
        // A touched key takes the focus; the caret belongs in the field.
        if (!done_) SetFocus(edit_);
        return;
      }
    }
  }

  // Creates the buttons in layout order: Keys[i], id Base + i and layout[i] all mean the same key,
  // which Command and ShowModifiers rely on.
  HWND MakeKeys(HWND Panel, TKeyboardLanguage Language, int Base, std::vector<HWND>& Keys) {
    const std::vector<TKeyDef>& layout = KeyboardLayout(Language);
    for (size_t i = 0; i < layout.size(); ++i) {
      const TKeyDef& key = layout[i];
      // Layout pixels to the key area's, with a pixel of gap around each key.
      const int left = key.X * kWidth / kLayoutWidth, right = (key.X + key.Width) * kWidth / kLayoutWidth;
      // Both edges are scaled, not the size, so neighbouring keys round their common edge alike
      // and no error builds up along a row.
      const int top = key.Y * kKeysHeight / kLayoutHeight,
                bottom = (key.Y + key.Height) * kKeysHeight / kLayoutHeight;
      TButtonLook look = Look(kWhite, kDarkText, key_font_.Get());
      if (key.Code != 0 && key.Code != key::Space) {
        look.Face = kClearColour;
        look.Font = bar_font_.Get();
      }
      look.Small = platform::Wide(key.ShiftCaption);
      look.SmallFont = small_font_.Get();
      // A key scaled to 0..79 covers pixels 1 to 77, and its neighbour starting at 79 begins at
      // pixel 80.
      Keys.push_back(MakeButton(Panel, Base + static_cast<int>(i), key.Caption, look, left + 1, top + 1,
                                right - left - 2, bottom - top - 2));
      // The keys never hold the focus: it stays in the field.
      SetWindowLongW(Keys.back(), GWL_STYLE, GetWindowLongW(Keys.back(), GWL_STYLE) & ~WS_TABSTOP);
    }
    return Panel;
  }

  void Build() {
    const HWND root = MakePanel(window_, kPanelColour, 0, 0, kWidth, kHeight);
    edit_ = MakeEdit(root, id::KeyboardText, text_font_.Get(), kTextMargin, kTextMargin,
                     kWidth - 2 * kTextMargin, kTextHeight - 2 * kTextMargin);
    ru_ = MakeKeys(MakePanel(root, kLabelColour, 0, kTextHeight, kWidth, kKeysHeight),
                   TKeyboardLanguage::Russian, id::RussianKeys, ru_keys_);
    en_ = MakeKeys(MakePanel(root, kLabelColour, 0, kTextHeight, kWidth, kKeysHeight),
                   TKeyboardLanguage::English, id::EnglishKeys, en_keys_);
    // The Russian layout is the starting one, matching the caption given to the language button
    // below.
    ShowWindow(en_, SW_HIDE);
    // 53 + 254 = 307: the language button takes 307 to 347, the two answer buttons 347 to 387.
    const int bar_top = kTextHeight + kKeysHeight;
    language_ = MakeButton(root, id::KeyboardLanguage, kLanguageRussian,
                           Look(kTestColour, kWhite, bar_font_.Get()), 0, bar_top, kWidth, kBarHeight);
    // "Закрыть" and "Принять" share the bar.
    const int half = kWidth / 2;
    MakeButton(root, id::KeyboardClose, kKeyboardClose, Look(kCancelColour, kWhite, bar_font_.Get()), 0,
               bar_top + kBarHeight, half, kBarHeight);
    MakeButton(root, id::KeyboardAccept, kKeyboardAccept, Look(kSaveColour, kWhite, bar_font_.Get()), half,
               bar_top + kBarHeight, kWidth - half, kBarHeight);
  }

  TWindowClass class_;
  TFont text_font_, key_font_, small_font_, bar_font_;
  TVirtualKeyboardPresenter presenter_;
  HWND window_ = nullptr;
  HWND edit_ = nullptr;
  HWND ru_ = nullptr;
  HWND en_ = nullptr;
  HWND language_ = nullptr;
  std::vector<HWND> ru_keys_, en_keys_;
  // RunModal is given this flag and Finish sets it; Command also checks it before touching the
  // focus.
  bool done_ = false;
  bool accepted_ = false;
  std::string text_;
};

}  // namespace

std::optional<std::string> VirtualKeyboardInput() {
  TKeyboardWindow keyboard;
  return keyboard.Run();
}

}  // namespace quorvel::ui::win32
