// The settings window's logic: loading the settings into the fields, the rows and captions this
// plug-in shows, saving with the protected values kept, the connection test and the terminal
// buttons with their background work. The view only shows the state and forwards the operator's
// clicks and edits.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/forms/form_services.hpp"

namespace quorvel::forms {

inline constexpr std::string_view kMainWindowCaption = "Tolvane. Plugins";
inline constexpr std::string_view kLibName = "API Quorvel";
inline constexpr std::string_view kSaved = "Сохранение завершено";
inline constexpr std::string_view kConnected = "Соединение установленно";
inline constexpr std::string_view kNoConnection = "Ошибка соединения!";
inline constexpr std::string_view kWaitForTerminal = "Дождитесь ответа терминала на предыдущий запрос";
inline constexpr std::string_view kSeveralPaymentSystems = "Несколько";
inline constexpr std::string_view kDefaultTimeout = "5000";
// The service's public base address, put into an empty address field.
inline constexpr std::string_view kDefaultServiceUrl = "https://kassa.kaspi.kz";
inline constexpr std::string_view kServiceUrlHint =
    "Например: https://kassa.kaspi.kz (рабочий сервис) или http://127.0.0.1:8080 (эмулятор на этом "
    "компьютере)";

// The text fields, each with its clear and keyboard button.
enum class TField : size_t { Tel, Pas, Znk, Web, Pin, Name, Bin, Tout, NspCash, NspCard };
inline constexpr size_t kFieldCount = 10;

inline const std::array<std::string_view, 9>& PaySystems() {
  static const std::array<std::string_view, 9> items = {"Kaspi Pay", "Halyk POS", "Forte POS",
                                                        "Jusan POS", "BCC POS",   "Freedom POS",
                                                        "Kaspi QR",  "Halyk QR",  "Несколько"};
  return items;
}
inline constexpr std::array<std::string_view, 3> kRoundTypes = {"Без округления", "Округление итога",
                                                                "Округление позиций"};
inline constexpr std::array<std::string_view, 2> kConnectionMethods = {"Wi-Fi", "USB"};

// The sixteen values a save from the window never leaves empty, in this order.
inline constexpr std::array<std::string_view, 16> kProtectedValueNames = {
    "KTK", "KTE", "RTK", "RTE", "ATK", "ATE", "RPI", "RPD",
    "KFN", "Pas", "ZNK", "NAM", "BIN", "PIN", "WEB", "TOUT"};

// What the view shows. Captions are the ones in use once FormShow has run.
struct TMainFormState {
  std::array<std::string, kFieldCount> Fields{};
  std::string PaySystem;
  int RoundType = 0;
  int ConnectionMethod = 0;
  bool Nds = false;

  std::string Caption;
  std::string LibName;
  std::string LabelZnk = "ЗНК:";
  std::string LabelPin = "Пин код:";
  std::string LabelPas = "Пароль:";
  std::string FindPos = "Найти терминал";
  std::string KaspiState;
  // Rows this plug-in hides, and the buttons of the integration bar.
  bool LoginRowVisible = true;
  bool PaymentRowVisible = true;
  bool ConnectionMethodVisible = true;
  bool NspRowVisible = true;
  bool KaspiRefreshVisible = true;
  bool KaspiValidateVisible = true;
  bool PaymentSettingVisible = false;
  // "Регистрация" fills the integration bar.
  bool KaspiRegisterFillsBar = false;

  std::string& Field(TField f) { return Fields[static_cast<size_t>(f)]; }
  const std::string& Field(TField f) const { return Fields[static_cast<size_t>(f)]; }
};

class IMainFormView : public IFormDialogs {
 public:
  virtual void Render(const TMainFormState& State) = 0;
  // Shrinks the window to its visible rows (FitClientHeight).
  virtual void FitHeight() = 0;
  // The on-screen keyboard, modal: the accepted text, nothing when closed without accepting.
  virtual std::optional<std::string> VirtualKeyboardInput() = 0;
  // The registration window, modal.
  virtual void ShowKaspiRegForm() = 0;
  // Ends the window's modal run.
  virtual void Close() = 0;
};

// The client height that fits the window to its rows: Rows (the visible top- and bottom-aligned rows
// with their margins) plus Frame (what the window adds around its main panel), capped at WorkArea and
// at least 300. Nothing when the window would not shrink: it never grows here.
std::optional<int> FitClientHeight(int Rows, int Frame, int WorkArea, int ClientHeight);

// Each protected value as stored now.
std::vector<std::string> SnapshotValues();
// Puts back each snapshot value that is not empty and is empty in the store now. A snapshot of any
// other size than sixteen changes nothing.
void RestoreValues(const std::vector<std::string>& Snapshot);
// Writes Text unless it is blank (nothing but blanks and control characters) while Name holds a
// non-empty value.
void WriteSettingGuarded(std::string_view Name, const std::string& Text);

class TMainFormPresenter {
 public:
  TMainFormPresenter(IMainFormView& View, std::shared_ptr<IFormClient> Client,
                     std::shared_ptr<IBackgroundRunner> Runner);

  void FormCreate();
  void FormShow();

  // Edits forwarded by the view.
  void SetField(TField Field, std::string Text);
  void SetPaySystem(std::string Text);  // cb_PaySystemChange
  void SetRoundType(int Index);
  void SetConnectionMethod(int Index);
  void SetNds(bool On);

  void btn_saveClick();
  void btn_testClick();
  void btn_cancel_clientClick();
  void btn_FindPosClick();
  void btn_KaspiRegisterClick();
  void btn_KaspiRefreshClick();
  void btn_KaspiValidateClick();
  void ClearClick(TField Field);
  void KeyClick(TField Field);

  const TMainFormState& State() const { return state_; }

 private:
  enum class TTerminalOp { FindPos, Refresh, Validate };
  void TerminalOp(TTerminalOp Op);
  // Work on a background thread behind the wait window; nothing when the operator gave up first or
  // the work failed. With Refused, the work runs only while no other operation runs or waits, and
  // never after one; Refused says whether it was refused for that.
  std::optional<TKassaAuthorizationResult> Background(std::function<TKassaAuthorizationResult()> Work,
                                                      bool* Refused = nullptr);
  void ShowKaspiState();
  void StoreTerminalFields();
  TKassaAuthorization FormValues() const;
  void Render() { view_.Render(state_); }

  IMainFormView& view_;
  std::shared_ptr<IFormClient> client_;
  std::shared_ptr<IBackgroundRunner> runner_;
  TMainFormState state_;
  std::string fPaymentSetting;
};

}  // namespace quorvel::forms
