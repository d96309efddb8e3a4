/*
 * Shows the settings dialog as a Win32 view over a presenter that holds the values. ShowModal lets
 * one window run at a time; Run creates the controls at provisional sizes, starts the presenter
 * and enters the modal loop. Operator input travels from WindowProc through Command to the
 * presenter, and state comes back through Render, which fills the controls and calls Layout to
 * place the visible rows. The rendering_ flag separates the two directions, so text written by
 * Render is not taken for typing. FitHeight resizes the window for its visible rows, and Layout
 * scrolls them when they do not fit.
 */
#include "ui/win32/settings_window.hpp"

#include <array>
#include <functional>
#include <vector>

#include "platform/win32/wide.hpp"
#include "ui/forms/main_form.hpp"
#include "ui/forms/operator_dialogs.hpp"
#include "ui/win32/control_ids.hpp"
#include "ui/win32/controls.hpp"
#include "ui/win32/kaspi_reg_window.hpp"
#include "ui/win32/virtual_keyboard.hpp"

namespace quorvel::ui::win32 {
namespace {

using forms::TField;

constexpr int kWidth = 590, kHeight = 768, kBorder = 1;
constexpr int kMargin = 8, kGap = 6;
constexpr int kFieldRow = 76, kNdsHeight = 52, kKaspiHeight = 108, kLibRow = 24, kFooter = 56;
constexpr int kSide = 40, kSmallGap = 4, kFindPosWidth = 150, kBinWidth = 264;
constexpr DWORD kStyle = WS_POPUP | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = 0;

struct TFieldDesign {
  const char* Caption;
  bool DigitsOnly;
};
// In the order of TField; the captions as designed, those in use come with the state.
constexpr std::array<TFieldDesign, forms::kFieldCount> kFields = {{{"Логин:", false},
                                                                   {"Пароль:", false},
                                                                   {"ЗНК:", false},
                                                                   {"WEB адрес:", false},
                                                                   {"Пин код:", false},
                                                                   {"Наименование юр. лица:", false},
                                                                   {"ИИН/БИН:", false},
                                                                   {"Время ожидания (таймаут)", true},
                                                                   {"НСП (Наличный расчет)", true},
                                                                   {"НСП (Безналичный расчет)", true}}};

// The value of a TField picks the entry in kFields, fields_ and State.Fields, and is also the
// offset added to each field control id. A new field therefore needs its place in all of them.
constexpr size_t Index(TField Field) {
  return static_cast<size_t>(Field);
}

// The window open on this process, so that a second opening brings it forward instead.
HWND g_open = nullptr;

class TSettingsWindow final : public forms::IMainFormView {
 public:
  TSettingsWindow(std::shared_ptr<forms::IFormClient> Client,
                  std::shared_ptr<forms::IBackgroundRunner> Runner)
      : class_(kSettingsClass, WindowProc),
        label_font_(L"Segoe UI", 17),
        state_font_(L"Segoe UI", 15),
        edit_font_(L"Segoe UI", 18),
        small_font_(L"Segoe UI", 20, true),
        bar_font_(L"Segoe UI", 17, true),
        footer_font_(L"Segoe UI", 19, true),
        client_(Client),
        runner_(Runner),
        presenter_(*this, std::move(Client), std::move(Runner)) {}

  // The window goes before the members, so its controls never outlive the fonts they use. g_open
  // is cleared only when this object had created a window.
  ~TSettingsWindow() override {
    if (window_ == nullptr) return;
    g_open = nullptr;
    DestroyWindow(window_);
  }

  // Returns false only when the window cannot be created. Build precedes the presenter's calls
  // because those can reach Render and FitHeight, which need the handles. The last Layout gives
  // the controls their places even if neither call did.
  bool Run() {
    const RECT frame = CentredFrame(kWidth, kHeight, kStyle, kExStyle);
    window_ = CreateWindowExW(kExStyle, class_.Name(), L"Tolvane.", kStyle, frame.left, frame.top,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              ThisModule(), this);
    if (window_ == nullptr) return false;
    g_open = window_;
    Build();
    presenter_.FormCreate();
    presenter_.FormShow();
    Layout();
    RunModal(window_, done_);
    return true;
  }

  // The view.
  void Render(const forms::TMainFormState& State) override {
    // Setting an edit's text sends EN_CHANGE back at once through Command. Without the flag, a
    // SetText here would call SetField in the middle of rendering, while later fields still show
    // older values.
    rendering_ = true;
    for (size_t i = 0; i < forms::kFieldCount; ++i) SetText(fields_[i].Edit, State.Fields[i]);
    SetText(pay_system_, State.PaySystem);
    SendMessageW(round_type_, CB_SETCURSEL, static_cast<WPARAM>(State.RoundType), 0);
    SendMessageW(connection_, CB_SETCURSEL, static_cast<WPARAM>(State.ConnectionMethod), 0);
    SetText(nds_, State.Nds ? "Да" : "Нет");
    ButtonLook(nds_).Face = State.Nds ? kSaveColour : kSwitchOffColour;
    Redraw(nds_);
    if (!State.Caption.empty()) SetText(window_, State.Caption);
    SetText(lib_name_, State.LibName);
    SetText(fields_[Index(TField::Znk)].Label, State.LabelZnk);
    SetText(fields_[Index(TField::Pin)].Label, State.LabelPin);
    SetText(fields_[Index(TField::Pas)].Label, State.LabelPas);
    SetText(find_pos_, State.FindPos);
    SetText(kaspi_state_, State.KaspiState);
    // Only these three rows follow the state; the others stay visible. The flags take effect in
    // Layout below.
    rows_[kLoginRow].Visible = State.LoginRowVisible;
    rows_[kPaymentRow].Visible = State.PaymentRowVisible;
    rows_[kNspRow].Visible = State.NspRowVisible;
    // Applied by the Place functions during Layout. The payment button below is switched at once,
    // and its 44 px beside the combo stay reserved when it is hidden.
    connection_visible_ = State.ConnectionMethodVisible;
    refresh_visible_ = State.KaspiRefreshVisible;
    validate_visible_ = State.KaspiValidateVisible;
    ShowWindow(payment_setting_, State.PaymentSettingVisible ? SW_SHOW : SW_HIDE);
    rendering_ = false;
    Layout();
  }

  // Adds up the height the window needs: a fixed 108 px, the same amount Layout takes off for
  // margins, library name, footer and gaps, plus the visible rows and the gaps between them. All
  // ten rows make 108 + 768 + 54 = 930; without the login, payment and NSP rows it is 930 - 3 * 82
  // = 684. It reads the flags Render last set, so it has to follow a Render that changes them.
  void FitHeight() override {
    int rows = 2 * kMargin + kLibRow + kFooter + 2 * kGap;
    int shown = 0;
    for (const TRow& row : rows_) {
      if (!row.Visible) continue;
      rows += row.Height;
      ++shown;
    }
    if (shown > 1) rows += (shown - 1) * kGap;
    // An empty result leaves the window as it is. Otherwise the new height is stored first,
    // because Layout works from client_height_.
    if (const std::optional<int> fitted =
            forms::FitClientHeight(rows, 2 * kBorder, WorkAreaHeight(window_), client_height_)) {
      client_height_ = *fitted;
      const RECT frame = CentredFrame(kWidth, client_height_, kStyle, kExStyle);
      SetWindowPos(window_, nullptr, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
    }
  }

  // The win32:: qualifier reaches the free function; without it the name would find this method,
  // which would call itself.
  std::optional<std::string> VirtualKeyboardInput() override { return win32::VirtualKeyboardInput(); }
  void ShowKaspiRegForm() override { win32::ShowKaspiRegForm(client_, runner_); }
  void Close() override { done_ = true; }
  void ShowMessage(const std::string& Text) override { forms::OperatorShowMessage(Text); }
  void ShowInfo(const std::string& Text) override { forms::OperatorShowInfo(Text); }
  forms::TAnswer Ask(const std::string& Text, bool WithCancel) override {
    return forms::OperatorAsk(Text, WithCancel);
  }

 private:
  struct TFieldControls {
    HWND Label = nullptr, Edit = nullptr, Key = nullptr, Clear = nullptr;
  };
  // A row of the panel: placed by Place at the row's width.
  struct TRow {
    HWND Panel = nullptr;
    int Height = kFieldRow;
    bool Visible = true;
    // Moves the row's controls for the width it is given. Layout calls it for visible rows only,
    // and each call reads the visibility flags of that moment.
    std::function<void(int)> Place;
  };
  // The order is the order on screen, since Layout stacks rows_ from first to last. kRowCount
  // stays at the end because it sizes the array.
  enum : size_t {
    kLoginRow,
    kZnkRow,
    kWebRow,
    kPinRow,
    kOrgRow,
    kPaymentRow,
    kTimeoutRow,
    kNspRow,
    kNdsRow,
    kKaspiRow,
    kRowCount
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = WindowObject<TSettingsWindow>(window, message, lparam);
    if (self != nullptr) {
      switch (message) {
        case WM_COMMAND:
          Guarded([&] { self->Command(LOWORD(wparam), HIWORD(wparam)); });
          return 0;
        case WM_CLOSE:
          // Alt+F4 and the taskbar close like "Отмена".
          Guarded([&] { self->presenter_.btn_cancel_clientClick(); });
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // Sorts by control id first, because notification codes mean something only for their own kind
  // of control: CBN_SELCHANGE and BN_PAINT are both 1. Edits and combos return early, and the rest
  // react to a click alone. Each field range spans kFieldCount ids, so FieldEdit + 2 is the edit
  // of the third field.
  void Command(int Id, int Code) {
    if (Id >= id::FieldEdit && Id < id::FieldEdit + static_cast<int>(forms::kFieldCount)) {
      if (Code == EN_CHANGE && !rendering_)
        presenter_.SetField(static_cast<TField>(Id - id::FieldEdit),
                            GetText(fields_[Id - id::FieldEdit].Edit));
      return;
    }
    if (Id == id::PaySystem) {
      if ((Code == CBN_EDITCHANGE || Code == CBN_SELCHANGE) && !rendering_) {
        // When this arrives, the combo's edit part still holds the old text, so the chosen item is
        // written into it before GetText reads it below. The index fits PaySystems() because Build
        // adds the items in that order to an unsorted list; CB_ERR is negative and is skipped.
        if (Code == CBN_SELCHANGE) {
          const LRESULT item = SendMessageW(pay_system_, CB_GETCURSEL, 0, 0);
          if (item >= 0) SetText(pay_system_, forms::PaySystems()[static_cast<size_t>(item)]);
        }
        presenter_.SetPaySystem(GetText(pay_system_));
      }
      return;
    }
    if (Id == id::RoundType || Id == id::ConnectionMethod) {
      if (Code == CBN_SELCHANGE && !rendering_) {
        const int item = static_cast<int>(
            SendMessageW(Id == id::RoundType ? round_type_ : connection_, CB_GETCURSEL, 0, 0));
        Id == id::RoundType ? presenter_.SetRoundType(item) : presenter_.SetConnectionMethod(item);
      }
      return;
    }
    if (Code != BN_CLICKED) return;
    if (Id >= id::FieldClear && Id < id::FieldClear + static_cast<int>(forms::kFieldCount))
      return presenter_.ClearClick(static_cast<TField>(Id - id::FieldClear));
    if (Id >= id::FieldKey && Id < id::FieldKey + static_cast<int>(forms::kFieldCount))
      return presenter_.KeyClick(static_cast<TField>(Id - id::FieldKey));
    switch (Id) {
      case id::Nds:
        // The button keeps no state of its own: the presenter's flag is flipped and the window is
        // filled again from it.
        presenter_.SetNds(!presenter_.State().Nds);
        Render(presenter_.State());
        return;
      case id::FindPos:
        return presenter_.btn_FindPosClick();
      case id::KaspiRegister:
        return presenter_.btn_KaspiRegisterClick();
      case id::KaspiRefresh:
        return presenter_.btn_KaspiRefreshClick();
      case id::KaspiValidate:
        return presenter_.btn_KaspiValidateClick();
      case id::CancelClient:
        return presenter_.btn_cancel_clientClick();
      case id::Test:
        return presenter_.btn_testClick();
      case id::Save:
        return presenter_.btn_saveClick();
      default:
        return;  // the payment-settings button has nothing to do in this plug-in
    }
  }

  HWND Label(HWND Parent, int Id, std::string_view Caption) {
    return MakeLabel(Parent, Id, Caption, label_font_.Get(), kLabelColour, 0, 0, 10, 10,
                     SS_LEFT | SS_ENDELLIPSIS);
  }

  // A field's label over its edit, with the keyboard and clear buttons (and Extra) to its right.
  void FieldCell(TField Field, HWND Row) {
    TFieldControls& controls = fields_[Index(Field)];
    const int i = static_cast<int>(Index(Field));
    controls.Label = Label(Row, id::FieldLabel + i, kFields[Index(Field)].Caption);
    controls.Edit = MakeEdit(Row, id::FieldEdit + i, edit_font_.Get(), 0, 0, 10, 10,
                             kFields[Index(Field)].DigitsOnly ? ES_NUMBER : 0);
    controls.Key = MakeButton(Row, id::FieldKey + i, "абв", Look(kTestColour, kWhite, bar_font_.Get()), 0, 0,
                              kSide, kSide);
    controls.Clear = MakeButton(Row, id::FieldClear + i, "×",
                                Look(kClearColour, kDarkText, small_font_.Get()), 0, 0, kSide, kSide);
  }
  // Works from the right edge inwards and gives the edit what remains. For the PIN row at 572 px,
  // right is 564: clear starts at 524, key at 480, the 150 px extra button at 326, and the edit
  // runs from 8 to 322.
  void PlaceField(TField Field, int X, int Width, HWND Extra = nullptr, int ExtraWidth = 0) {
    const TFieldControls& c = fields_[Index(Field)];
    const int left = X + kMargin, right = X + Width - kMargin;
    MoveWindow(c.Label, left, 4, right - left, 24, TRUE);
    const int top = kFieldRow - 6 - kSide;
    MoveWindow(c.Clear, right - kSide, top, kSide, kSide, TRUE);
    MoveWindow(c.Key, right - 2 * kSide - kSmallGap, top, kSide, kSide, TRUE);
    int edit_right = right - 2 * kSide - 2 * kSmallGap;
    if (Extra != nullptr) {
      MoveWindow(Extra, edit_right - ExtraWidth, top, ExtraWidth, kSide, TRUE);
      edit_right -= ExtraWidth + kSmallGap;
    }
    MoveWindow(c.Edit, left, top, edit_right - left, kSide, TRUE);
  }

  HWND Combo(HWND Row, int Id, DWORD Kind) {
    const HWND combo =
        CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | Kind, 0, 0, 10,
                        200, Row, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), ThisModule(), nullptr);
    SendMessageW(combo, WM_SETFONT, reinterpret_cast<WPARAM>(edit_font_.Get()), FALSE);
    return combo;
  }
  // The temporary wide string lives until SendMessageW returns, and the combo keeps its own copy.
  static void AddItem(HWND Combo, std::string_view Item) {
    SendMessageW(Combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(platform::Wide(Item).c_str()));
  }
  void PlaceCombo(HWND LabelWindow, HWND ComboWindow, int X, int Width, HWND Extra = nullptr) {
    const int left = X + kMargin, right = X + Width - kMargin;
    MoveWindow(LabelWindow, left, 4, right - left, 24, TRUE);
    const int extra = Extra != nullptr ? kSide + kSmallGap : 0;
    // For a drop-down combo the height includes the opened list; the closed box is as high as its
    // font makes it. At a width of 286 with an extra button, the combo gets 270 - 44 = 226 px and
    // the button starts at 238.
    MoveWindow(ComboWindow, left, kFieldRow - 6 - kSide, right - left - extra, 240, TRUE);
    if (Extra != nullptr) MoveWindow(Extra, right - kSide, kFieldRow - 6 - kSide, kSide, kSide, TRUE);
  }

  // Creates the controls and gives the rows their Place functions; final positions come only with
  // Layout. The nesting matters: frame shows as the 1 px border around main_, the rows are
  // children of scroll_, and the library name and footer belong to main_ so that they stay put
  // while the rows scroll.
  void Build() {
    const HWND frame = MakePanel(window_, kLabelColour, 0, 0, kWidth, kHeight);
    main_ = MakePanel(frame, kPanelColour, kBorder, kBorder, kWidth - 2 * kBorder, kHeight - 2 * kBorder);
    scroll_ = MakePanel(main_, kPanelColour, kMargin, kMargin, 10, 10, WS_VSCROLL);
    frame_ = frame;
    for (size_t i = 0; i < kRowCount; ++i)
      rows_[i].Panel = MakePanel(scroll_, kRowColour, 0, 0, 10, kFieldRow);

    FieldCell(TField::Tel, rows_[kLoginRow].Panel);
    FieldCell(TField::Pas, rows_[kLoginRow].Panel);
    // Masks the display only; GetText still gives Command the typed text.
    SendMessageW(fields_[Index(TField::Pas)].Edit, EM_SETPASSWORDCHAR, L'*', 0);
    rows_[kLoginRow].Place = [this](int W) {
      // The second half takes the odd pixel: a width of 555 splits into 277 and 278.
      PlaceField(TField::Tel, 0, W / 2);
      PlaceField(TField::Pas, W / 2, W - W / 2);
    };
    FieldCell(TField::Znk, rows_[kZnkRow].Panel);
    rows_[kZnkRow].Place = [this](int W) { PlaceField(TField::Znk, 0, W); };
    FieldCell(TField::Web, rows_[kWebRow].Panel);
    rows_[kWebRow].Place = [this](int W) { PlaceField(TField::Web, 0, W); };
    FieldCell(TField::Pin, rows_[kPinRow].Panel);
    find_pos_ = MakeButton(rows_[kPinRow].Panel, id::FindPos, "Найти терминал",
                           Look(kTestColour, kWhite, state_font_.Get()), 0, 0, kFindPosWidth, kSide);
    rows_[kPinRow].Place = [this](int W) { PlaceField(TField::Pin, 0, W, find_pos_, kFindPosWidth); };
    FieldCell(TField::Name, rows_[kOrgRow].Panel);
    FieldCell(TField::Bin, rows_[kOrgRow].Panel);
    // The BIN's twelve digits need less room than a name.
    rows_[kOrgRow].Place = [this](int W) {
      PlaceField(TField::Name, 0, W - kBinWidth);
      PlaceField(TField::Bin, W - kBinWidth, kBinWidth);
    };

    const HWND payment = rows_[kPaymentRow].Panel;
    pay_label_ = Label(payment, 0, "Терминал:");
    // Editable, unlike the other two combos, so a name outside the list can be typed; Command then
    // hears of it through CBN_EDITCHANGE.
    pay_system_ = Combo(payment, id::PaySystem, CBS_DROPDOWN | CBS_AUTOHSCROLL);
    for (const std::string_view item : forms::PaySystems()) AddItem(pay_system_, item);
    payment_setting_ = MakeButton(payment, id::PaymentSetting, "…",
                                  Look(kTestColour, kWhite, small_font_.Get()), 0, 0, kSide, kSide);
    round_label_ = Label(payment, 0, "Тип округления:");
    round_type_ = Combo(payment, id::RoundType, CBS_DROPDOWNLIST);
    // The position in the list is the value itself: Render selects by State.RoundType and Command
    // passes the selected index back. Reordering kRoundTypes would change what a number stands
    // for; the connection list below works the same way.
    for (const std::string_view item : forms::kRoundTypes) AddItem(round_type_, item);
    rows_[kPaymentRow].Place = [this](int W) {
      PlaceCombo(pay_label_, pay_system_, 0, W / 2, payment_setting_);
      PlaceCombo(round_label_, round_type_, W / 2, W - W / 2);
    };

    const HWND timeout = rows_[kTimeoutRow].Panel;
    FieldCell(TField::Tout, timeout);
    connection_label_ = Label(timeout, 0, "Способ подключения:");
    connection_ = Combo(timeout, id::ConnectionMethod, CBS_DROPDOWNLIST);
    for (const std::string_view item : forms::kConnectionMethods) AddItem(connection_, item);
    rows_[kTimeoutRow].Place = [this](int W) {
      PlaceField(TField::Tout, 0, W / 2);
      PlaceCombo(connection_label_, connection_, W / 2, W - W / 2);
      // With the connection combo hidden, the timeout field still keeps to its half of the row.
      ShowWindow(connection_label_, connection_visible_ ? SW_SHOW : SW_HIDE);
      ShowWindow(connection_, connection_visible_ ? SW_SHOW : SW_HIDE);
    };
    FieldCell(TField::NspCash, rows_[kNspRow].Panel);
    FieldCell(TField::NspCard, rows_[kNspRow].Panel);
    rows_[kNspRow].Place = [this](int W) {
      PlaceField(TField::NspCash, 0, W / 2);
      PlaceField(TField::NspCard, W / 2, W - W / 2);
    };

    rows_[kNdsRow].Height = kNdsHeight;
    const HWND nds = rows_[kNdsRow].Panel;
    nds_label_ = Label(nds, id::LabelNds, "Передавать НДС");
    nds_ = MakeButton(nds, id::Nds, "Нет", Look(kSwitchOffColour, kWhite, label_font_.Get()), 0, 0, 96, 36);
    rows_[kNdsRow].Place = [this](int W) {
      MoveWindow(nds_label_, kMargin, (kNdsHeight - 24) / 2, W - 2 * kMargin - 96, 24, TRUE);
      MoveWindow(nds_, W - kMargin - 96, (kNdsHeight - 36) / 2, 96, 36, TRUE);
    };

    rows_[kKaspiRow].Height = kKaspiHeight;
    const HWND kaspi = rows_[kKaspiRow].Panel;
    register_ = MakeButton(kaspi, id::KaspiRegister, "Регистрация",
                           Look(kTestColour, kWhite, bar_font_.Get()), 0, 0, 10, kSide);
    refresh_ = MakeButton(kaspi, id::KaspiRefresh, "Обновить токены",
                          Look(kTestColour, kWhite, bar_font_.Get()), 0, 0, 10, kSide);
    validate_ = MakeButton(kaspi, id::KaspiValidate, "Проверить токен",
                           Look(kTestColour, kWhite, bar_font_.Get()), 0, 0, 10, kSide);
    kaspi_state_ =
        MakeLabel(kaspi, id::KaspiState, "", state_font_.Get(), kLabelColour, 0, 0, 10, 10, SS_CENTER);
    rows_[kKaspiRow].Place = [this](int W) {
      // The bar's visible buttons share its width.
      std::vector<HWND> shown{register_};
      // The register button is in the list from the start, so count is at least 1 and the division
      // below cannot be by zero. At 572 px inner is 556: three buttons get (556 - 12) / 3 = 181 px
      // each, two get 275, one gets the full 556.
      if (refresh_visible_) shown.push_back(refresh_);
      if (validate_visible_) shown.push_back(validate_);
      ShowWindow(refresh_, refresh_visible_ ? SW_SHOW : SW_HIDE);
      ShowWindow(validate_, validate_visible_ ? SW_SHOW : SW_HIDE);
      const int count = static_cast<int>(shown.size());
      const int inner = W - 2 * kMargin, width = (inner - (count - 1) * kGap) / count;
      for (int i = 0; i < count; ++i)
        MoveWindow(shown[static_cast<size_t>(i)], kMargin + i * (width + kGap), kMargin, width, kSide, TRUE);
      MoveWindow(kaspi_state_, kMargin, kMargin + kSide + 4, inner, kKaspiHeight - kMargin - kSide - 8, TRUE);
    };

    lib_name_ = MakeLabel(main_, id::LibName, "", label_font_.Get(), kLabelColour, 0, 0, 10, 10, SS_CENTER);
    cancel_ = MakeButton(main_, id::CancelClient, "Отмена", Look(kCancelColour, kWhite, footer_font_.Get()),
                         0, 0, 10, kFooter);
    test_ =
        MakeButton(main_, id::Test, "Тест", Look(kTestColour, kWhite, footer_font_.Get()), 0, 0, 10, kFooter);
    save_ = MakeButton(main_, id::Save, "Сохранить", Look(kSaveColour, kWhite, footer_font_.Get()), 0, 0, 10,
                       kFooter);
  }

  // Places the rows at the window's height: the library's name and the footer at the bottom, the rows
  // above them, scrolling when the screen leaves them less room than they need.
  void Layout() {
    // Before Build there are no panels to move.
    if (scroll_ == nullptr) return;
    const int inner_width = kWidth - 2 * kBorder, inner_height = client_height_ - 2 * kBorder;
    MoveWindow(frame_, 0, 0, kWidth, client_height_, TRUE);
    MoveWindow(main_, kBorder, kBorder, inner_width, inner_height, TRUE);
    const int width = inner_width - 2 * kMargin;
    const int footer_top = inner_height - kMargin - kFooter;
    // The save button takes what the rounding leaves: at 572 px, third is 185 and save gets 572 -
    // 2 * 193 = 186.
    const int third = (width - 2 * kMargin) / 3;
    MoveWindow(cancel_, kMargin, footer_top, third, kFooter, TRUE);
    MoveWindow(test_, kMargin + third + kMargin, footer_top, third, kFooter, TRUE);
    MoveWindow(save_, kMargin + 2 * (third + kMargin), footer_top, width - 2 * (third + kMargin), kFooter,
               TRUE);
    const int lib_top = footer_top - kGap - kLibRow;
    MoveWindow(lib_name_, kMargin, lib_top, width, kLibRow, TRUE);
    // This comes to inner_height - 108. At the starting height that is 766 - 108 = 658, less than
    // the 822 px of all ten rows, so they would scroll.
    const int scroll_height = lib_top - kGap - kMargin;

    int content = 0;
    for (const TRow& row : rows_)
      if (row.Visible) content += (content > 0 ? kGap : 0) + row.Height;
    const bool scrolls = content > scroll_height;
    MoveWindow(scroll_, kMargin, kMargin, width, scroll_height, TRUE);
    SetPanelScroll(scroll_, content);
    // The scroll bar takes its width from the panel's client area, so the rows have to be narrower
    // or their right ends would lie outside it.
    const int row_width = width - (scrolls ? GetSystemMetrics(SM_CXVSCROLL) : 0);
    int top = 0;
    for (TRow& row : rows_) {
      ShowWindow(row.Panel, row.Visible ? SW_SHOW : SW_HIDE);
      // A hidden row takes neither height nor gap, and its controls keep their old places until it
      // is shown again.
      if (!row.Visible) continue;
      MoveWindow(row.Panel, 0, top, row_width, row.Height, TRUE);
      if (row.Place) row.Place(row_width);
      top += row.Height + kGap;
    }
  }

  TWindowClass class_;
  TFont label_font_, state_font_, edit_font_, small_font_, bar_font_, footer_font_;
  // Declared before presenter_ because initialisation follows declaration order: the constructor
  // copies both pointers here and only then moves its parameters into the presenter. Placed after
  // it, these could be empty when ShowKaspiRegForm passes them to the registration window.
  std::shared_ptr<forms::IFormClient> client_;
  std::shared_ptr<forms::IBackgroundRunner> runner_;
  forms::TMainFormPresenter presenter_;
  HWND window_ = nullptr;
  HWND frame_ = nullptr, main_ = nullptr, scroll_ = nullptr;
  std::array<TRow, kRowCount> rows_{};
  std::array<TFieldControls, forms::kFieldCount> fields_{};
  HWND find_pos_ = nullptr, pay_label_ = nullptr, pay_system_ = nullptr, payment_setting_ = nullptr;
  HWND round_label_ = nullptr, round_type_ = nullptr, connection_label_ = nullptr, connection_ = nullptr;
  HWND nds_label_ = nullptr, nds_ = nullptr, register_ = nullptr, refresh_ = nullptr, validate_ = nullptr;
  HWND kaspi_state_ = nullptr, lib_name_ = nullptr, cancel_ = nullptr, test_ = nullptr, save_ = nullptr;
  int client_height_ = kHeight;
  bool connection_visible_ = true, refresh_visible_ = true, validate_visible_ = true;
  bool rendering_ = false;
  bool done_ = false;
};

}  // namespace

// Returns true only after a window was created and run; false means a desktop that is not visible,
// a window already open or a failed creation.
bool TWin32SettingsWindow::ShowModal(std::shared_ptr<forms::IBackgroundRunner> Runner) {
  if (!DesktopVisible()) return false;
  if (g_open != nullptr && IsWindow(g_open)) {
    // Opened again from under its own loop (a host's timer, say): the operator gets the one window.
    SetForegroundWindow(g_open);
    return false;
  }
  bool shown = false;
  {
    // Lives in its own block so that the window is destroyed and g_open cleared before
    // PostQuitAgain is called.
    TSettingsWindow window(forms::ProcessFormClient(), std::move(Runner));
    shown = window.Run();
  }
  PostQuitAgain();
  return shown;
}

}  // namespace quorvel::ui::win32
