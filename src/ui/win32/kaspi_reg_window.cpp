/*
 * Puts the registration presenter's state on screen in a modal popup and turns clicks, timer ticks
 * and close requests into presenter calls. ShowKaspiRegForm builds the window object on the stack,
 * and Run creates the window, lays out its controls, starts the presenter and then the timer, and
 * stays in RunModal. The presenter answers through the view methods: Render copies its state into
 * the controls, and Close raises the flag that RunModal watches. Build has to come before
 * FormShow, because Render writes straight to the control handles.
 */
#include "ui/win32/kaspi_reg_window.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "ui/forms/kaspi_reg_form.hpp"
#include "ui/forms/operator_dialogs.hpp"
#include "ui/win32/control_ids.hpp"
#include "ui/win32/controls.hpp"

namespace quorvel::ui::win32 {
namespace {

constexpr int kWidth = 620, kHeight = 340, kBorder = 5;
constexpr int kHeadHeight = 34, kAdvHeight = 73, kBarHeight = 56;
constexpr int kCancelWidth = 190, kFetchWidth = 210, kPad = 10, kGap = 8;
constexpr DWORD kStyle = WS_POPUP | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_TOPMOST;
constexpr UINT_PTR kPollTimer = 1;

class TKaspiRegWindow final : public forms::IKaspiRegView {
 public:
  TKaspiRegWindow(std::shared_ptr<forms::IFormClient> Client,
                  std::shared_ptr<forms::IBackgroundRunner> Runner)
      : class_(kRegistrationClass, WindowProc),
        head_font_(L"Segoe UI", 20, true),
        main_font_(L"Segoe UI", 18),
        adv_font_(L"Segoe UI", 14),
        button_font_(L"Segoe UI", 16, true),
        presenter_(*this, std::move(Client), std::move(Runner)) {}

  // The handle is null if Run was not reached or could not create the window. The destructor body
  // runs before the members go, so the presenter and fonts still exist while DestroyWindow sends
  // its last messages.
  ~TKaspiRegWindow() override {
    if (window_ == nullptr) return;
    KillTimer(window_, kPollTimer);
    DestroyWindow(window_);
  }

  void Run() {
    const RECT frame = CentredFrame(kWidth, kHeight, kStyle, kExStyle);
    window_ = CreateWindowExW(kExStyle, class_.Name(), L"Tolvane.Kassa", kStyle, frame.left, frame.top,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              ThisModule(), this);
    if (window_ == nullptr) return;
    Build();
    presenter_.FormShow();
    SetTimer(window_, kPollTimer, forms::kRegPollMilliseconds, nullptr);
    // done_ is passed by reference, so a Close made inside any dispatched message ends this run.
    RunModal(window_, done_);
  }

  void Render(const forms::TKaspiRegState& State) override {
    SetText(window_, State.Caption);
    SetText(head_, State.Head);
    SetText(adv_, State.Adv);
    SetText(cancel_, State.CancelCaption);
    SetText(send_, State.SendCaption);
    SetText(fetch_, State.FetchCaption);
    EnableWindow(send_, State.SendEnabled);
    EnableWindow(fetch_, State.FetchEnabled);
    for (const HWND button : {cancel_, send_, fetch_}) Redraw(button);
    // Only a changed text is measured and placed again, so renders that leave Main alone skip the
    // move and the full panel repaint.
    if (GetText(main_) != State.Main) {
      SetText(main_, State.Main);
      CentreMain();
    }
  }

  // Only raises the flag; the window itself goes in the destructor, after RunModal has returned,
  // so a presenter handler can call this while it is still running.
  void Close() override { done_ = true; }
  void ShowMessage(const std::string& Text) override { forms::OperatorShowMessage(Text); }
  void ShowInfo(const std::string& Text) override { forms::OperatorShowInfo(Text); }
  forms::TAnswer Ask(const std::string& Text, bool WithCancel) override {
    return forms::OperatorAsk(Text, WithCancel);
  }

 private:
  // Messages that arrive before WM_NCCREATE has bound the object find self null and take the
  // default handling.
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = WindowObject<TKaspiRegWindow>(window, message, lparam);
    if (self != nullptr) {
      switch (message) {
        case WM_COMMAND:
          if (HIWORD(wparam) == BN_CLICKED) {
            // The local id does not hide the namespace: a name before :: is looked up only among
            // namespaces, types and templates.
            const int id = LOWORD(wparam);
            Guarded([&] {
              if (id == id::RegSend) self->presenter_.btn_SendClick();
              if (id == id::RegFetch) self->presenter_.btn_FetchClick();
              if (id == id::RegCancel) self->presenter_.btn_CancelClick();
            });
          }
          return 0;
        case WM_TIMER:
          // Ticks still delivered after Close are dropped.
          if (wparam == kPollTimer && !self->done_) Guarded([&] { self->presenter_.tmr_pollTimer(); });
          return 0;
        // Closing takes the same path as the cancel button. Returning 0 keeps DefWindowProc from
        // destroying the window behind the presenter's back.
        case WM_CLOSE:
          Guarded([&] { self->presenter_.btn_CancelClick(); });
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void Build() {
    // The outer panel shows only as a 5-pixel border around the inner one.
    const HWND frame = MakePanel(window_, kLabelColour, 0, 0, kWidth, kHeight);
    panel_ = MakePanel(frame, kPanelColour, kBorder, kBorder, kWidth - 2 * kBorder, kHeight - 2 * kBorder);
    const int width = kWidth - 2 * kBorder - 2 * kPad;
    // Laid out from the bottom up, in the inner panel's coordinates: 340 - 10 - 10 - 56 puts the
    // buttons at 264, so adv_ starts at 183 and the main area runs from 48 to 175.
    const int bar_top = kHeight - 2 * kBorder - kPad - kBarHeight;
    head_ = MakeLabel(panel_, id::RegHead, "head", head_font_.Get(), kLabelColour, kPad, 6, width,
                      kHeadHeight, SS_CENTER);
    adv_ = MakeLabel(panel_, id::RegAdv, "adv", adv_font_.Get(), kLabelColour, kPad,
                     bar_top - kGap - kAdvHeight, width, kAdvHeight, SS_CENTER);
    main_top_ = 6 + kHeadHeight + kGap;
    main_bottom_ = bar_top - 2 * kGap - kAdvHeight;
    main_ = MakeLabel(panel_, id::RegMain, "main", main_font_.Get(), kLabelColour, kPad, main_top_, width,
                      main_bottom_ - main_top_, SS_CENTER);
    cancel_ = MakeButton(panel_, id::RegCancel, "cancel", Look(kCancelColour, kWhite, button_font_.Get()),
                         kPad, bar_top, kCancelWidth, kBarHeight);
    const int send_left = kPad + kCancelWidth + kGap;
    const int fetch_left = kPad + width - kFetchWidth;
    // The middle button takes what the outer two leave: from 208 to 382, 174 pixels wide.
    send_ = MakeButton(panel_, id::RegSend, "send", Look(kTestColour, kWhite, button_font_.Get()), send_left,
                       bar_top, fetch_left - kGap - send_left, kBarHeight);
    fetch_ = MakeButton(panel_, id::RegFetch, "fetch", Look(kSaveColour, kWhite, button_font_.Get()),
                        fetch_left, bar_top, kFetchWidth, kBarHeight);
  }

  // Label_Main sits in the middle of its area both ways: as high as its wrapped text, centred.
  void CentreMain() {
    RECT area{0, 0, kWidth - 2 * kBorder - 2 * kPad, 0};
    const HDC dc = GetDC(main_);
    // A fresh DC carries the default font, so the label's own font must be selected or the wrapped
    // height would be wrong.
    const HGDIOBJ old = SelectObject(dc, main_font_.Get());
    const std::wstring text = [this] {
      const int length = GetWindowTextLengthW(main_);
      // One extra character leaves room for the terminator that GetWindowTextW writes; the resize
      // below drops it again.
      std::wstring value(static_cast<size_t>(length) + 1, L'\0');
      GetWindowTextW(main_, value.data(), length + 1);
      value.resize(static_cast<size_t>(length));
      return value;
    }();
    // DT_CALCRECT draws nothing; it extends area.bottom to the height of the text wrapped at 590
    // pixels.
    DrawTextW(dc, text.c_str(), -1, &area, DT_CENTER | DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(main_, dc);
    const int available = main_bottom_ - main_top_;
    // Capped at the 127 pixels available, so longer text is cut off instead of running into adv_.
    // A measured height of 48 gives 50, and the label's top lands at 48 + (127 - 50) / 2 = 86.
    const int height = std::min<int>(available, area.bottom - area.top + 2);
    // Moved and repainted whole: a label that grows from the one line of the wait to the lines of an
    // answer would otherwise paint only the part it had (the panel clips its children).
    MoveWindow(main_, kPad, main_top_ + (available - height) / 2, kWidth - 2 * kBorder - 2 * kPad, height,
               TRUE);
    Redraw(main_);
    Redraw(panel_);
  }

  // Members are destroyed in reverse order, so the class registration outlasts the fonts and the
  // presenter.
  TWindowClass class_;
  TFont head_font_, main_font_, adv_font_, button_font_;
  forms::TKaspiRegPresenter presenter_;
  HWND window_ = nullptr, panel_ = nullptr;
  HWND head_ = nullptr, main_ = nullptr, adv_ = nullptr, cancel_ = nullptr, send_ = nullptr, fetch_ = nullptr;
  int main_top_ = 0, main_bottom_ = 0;
  bool done_ = false;
};

}  // namespace

void ShowKaspiRegForm(std::shared_ptr<forms::IFormClient> Client,
                      std::shared_ptr<forms::IBackgroundRunner> Runner) {
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  // Covers what runs outside Guarded, such as construction and FormShow. Unwinding has already
  // destroyed the window when the message appears.
  try {
    TKaspiRegWindow window(std::move(Client), std::move(Runner));
    window.Run();
  } catch (const std::exception& e) {
    forms::OperatorShowMessage(e.what());
  }
}

}  // namespace quorvel::ui::win32
