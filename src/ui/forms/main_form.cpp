/*
 * Runs the settings window: fills its state from the settings in use, takes the operator's edits,
 * and writes them back on a save, after a login test or before a terminal step. FormCreate must
 * come before FormShow, which reads the payment system it filled in. Client operations go through
 * Background, which hands back a result or nothing. A blank field must not wipe a protected stored
 * value, so full saves sit between SnapshotValues and RestoreValues, and single writes pass
 * through WriteSettingGuarded.
 */
#include "ui/forms/main_form.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <mutex>

#include "settings/setting_names.hpp"
#include "ui/forms/form_store.hpp"
#include "ui/forms/kaspi_reg_form.hpp"
#include "ui/forms/settings_log.hpp"

namespace quorvel::forms {
namespace {

// True for empty text too. The cast matters: where char is signed, the bytes of Cyrillic UTF-8
// text are negative and would count as blank.
bool Blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// A valid 32-bit integer, as the store's own check reads one: an optional plus sign and decimal digits.
bool IsInteger32(std::string_view text) {
  // from_chars does not take a leading plus, so it is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12" passes, "12a" stops early and fails, and "2147483648"
  // fails as out of range.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// An index setting as the item to select: the stored number when it names an item, else the first.
int ItemIndex(const std::string& stored, size_t items) {
  // Also keeps stol below from throwing on empty or non-numeric text. With three items, "2" gives
  // 2, while "3", "-1" and "abc" give 0.
  if (!IsInteger32(stored)) return 0;
  const long value = std::stol(stored);
  return value >= 0 && static_cast<size_t>(value) < items ? static_cast<int>(value) : 0;
}

// What a background operation of the window shares with its thread.
struct TRecord {
  std::mutex Mutex;
  // Empty until the work has returned; work that throws leaves it empty.
  std::optional<TKassaAuthorizationResult> Result;
};

}  // namespace

// The client height to shrink to, or nothing when the window is already that small; it never asks
// for growth. Rows 900, frame 60, work area 800 and client height 1000 give min(960, 800) = 800.
// Rows 200 with the same frame give 260, raised to the floor of 300, which wins even over a
// smaller work area.
std::optional<int> FitClientHeight(int Rows, int Frame, int WorkArea, int ClientHeight) {
  const int height = std::max(std::min(Rows + Frame, WorkArea), 300);
  if (height < ClientHeight) return height;
  return std::nullopt;
}

// Values stand in the order of kProtectedValueNames, and RestoreValues pairs them with the names
// by position alone.
std::vector<std::string> SnapshotValues() {
  std::vector<std::string> values;
  values.reserve(kProtectedValueNames.size());
  for (const std::string_view name : kProtectedValueNames) values.push_back(ReadStoredSetting(name));
  return values;
}

// Puts back only what was lost: a value that was filled in the snapshot and is empty in the store
// now. One that was replaced by other text keeps the new text.
void RestoreValues(const std::vector<std::string>& Snapshot) {
  // A list of another length cannot be matched to the names, so nothing is restored.
  if (Snapshot.size() != kProtectedValueNames.size()) return;
  for (size_t i = 0; i < Snapshot.size(); ++i) {
    if (!Snapshot[i].empty() && ReadStoredSetting(kProtectedValueNames[i]).empty())
      WriteStoredSetting(kProtectedValueNames[i], Snapshot[i]);
  }
}

// Blank text is written only where the store has nothing to lose: spaces over a stored "7" leave
// the "7". Text that is not blank always goes to the store.
void WriteSettingGuarded(std::string_view Name, const std::string& Text) {
  if (!Blank(Text) || ReadStoredSetting(Name).empty()) WriteStoredSetting(Name, Text);
}

TMainFormPresenter::TMainFormPresenter(IMainFormView& View, std::shared_ptr<IFormClient> Client,
                                       std::shared_ptr<IBackgroundRunner> Runner)
    : view_(View), client_(std::move(Client)), runner_(std::move(Runner)) {}

void TMainFormPresenter::FormCreate() {
  const TKassaAuthorization data = SettingsInUse();
  state_.Field(TField::Web) = data.URL;
  state_.Field(TField::Pas) = data.Password;
  state_.Field(TField::Znk) = data.ZNK;
  state_.Field(TField::Tel) = data.Login;
  state_.Field(TField::Pin) = data.Pin;
  state_.PaySystem = data.PyS;
  // Kept outside state_; FormValues puts it back, so a save does not blank it.
  fPaymentSetting = data.PaymentSetting;
  state_.RoundType = ItemIndex(data.RoundType, kRoundTypes.size());
  state_.ConnectionMethod = ItemIndex(data.ConnectionMethod, kConnectionMethods.size());
  state_.Field(TField::Name) = data.Name;
  state_.Field(TField::Bin) = data.Bin;
  // Defaults fill the form only; the settings in use stay empty until something is saved or
  // tested.
  state_.Field(TField::Tout) = data.Timeout.empty() ? std::string(kDefaultTimeout) : data.Timeout;
  state_.Field(TField::NspCash) = data.NspCash.empty() ? "0" : data.NspCash;
  state_.Field(TField::NspCard) = data.NspCard.empty() ? "0" : data.NspCard;
  if (state_.Field(TField::Web).empty()) state_.Field(TField::Web) = kDefaultServiceUrl;
  LogSettings("loaded", {data.ZNK, data.Pin, data.Name, data.Bin, data.URL});
  state_.Nds = data.UseNds == "1";
  Render();
}

void TMainFormPresenter::FormShow() {
  state_.Caption = kMainWindowCaption;
  state_.LibName = kLibName;
  state_.LoginRowVisible = false;
  state_.PaymentRowVisible = false;
  state_.ConnectionMethodVisible = false;
  state_.NspRowVisible = false;
  state_.KaspiRefreshVisible = false;
  state_.KaspiValidateVisible = false;
  state_.LabelPin = "Адрес SmartPOS (IP или http(s)://IP):";
  state_.FindPos = "Найти терминал";
  state_.LabelPas = "kassaToken:";
  state_.LabelZnk = "ID терминала SmartPOS:";
  // Worked out again here as well as in SetPaySystem, since FormCreate sets the payment system
  // directly.
  state_.PaymentSettingVisible = state_.PaySystem == kSeveralPaymentSystems;
  state_.KaspiRegisterFillsBar = true;
  ShowKaspiState();
  // Comes after the Render inside ShowKaspiState, so the view already knows which rows are visible
  // when it fits its height.
  view_.FitHeight();
}

// Changes the state without a Render, unlike SetPaySystem, whose choice also shows or hides a row.
void TMainFormPresenter::SetField(TField Field, std::string Text) {
  state_.Field(Field) = std::move(Text);
}

void TMainFormPresenter::SetPaySystem(std::string Text) {
  state_.PaySystem = std::move(Text);
  state_.PaymentSettingVisible = state_.PaySystem == kSeveralPaymentSystems;
  Render();
}

void TMainFormPresenter::SetRoundType(int Index) {
  state_.RoundType = Index;
}

void TMainFormPresenter::SetConnectionMethod(int Index) {
  state_.ConnectionMethod = Index;
}

void TMainFormPresenter::SetNds(bool On) {
  state_.Nds = On;
}

void TMainFormPresenter::ShowKaspiState() {
  // While a late registration step still holds the client, the line stays as it was.
  if (std::optional<std::string> line = client_->State()) state_.KaspiState = std::move(*line);
  Render();
}

// The reverse of FormCreate: indexes become decimal text and the check box "1" or "0", the forms
// in which btn_saveClick compares them with the settings in use.
TKassaAuthorization TMainFormPresenter::FormValues() const {
  TKassaAuthorization values;
  values.Password = state_.Field(TField::Pas);
  values.ZNK = state_.Field(TField::Znk);
  values.Login = state_.Field(TField::Tel);
  values.URL = state_.Field(TField::Web);
  values.Pin = state_.Field(TField::Pin);
  values.PyS = state_.PaySystem;
  values.Name = state_.Field(TField::Name);
  values.Bin = state_.Field(TField::Bin);
  values.Timeout = state_.Field(TField::Tout);
  values.NspCash = state_.Field(TField::NspCash);
  values.NspCard = state_.Field(TField::NspCard);
  values.RoundType = std::to_string(state_.RoundType);
  values.ConnectionMethod = std::to_string(state_.ConnectionMethod);
  values.UseNds = state_.Nds ? "1" : "0";
  values.PaymentSetting = fPaymentSetting;
  return values;
}

void TMainFormPresenter::StoreTerminalFields() {
  // Filled by position, so the order must follow the members of TTerminalValues; swapped texts
  // would still compile.
  const TTerminalValues values{state_.Field(TField::Znk), state_.Field(TField::Pin),
                               state_.Field(TField::Name), state_.Field(TField::Bin),
                               state_.Field(TField::Web)};
  // Changes these six fields and leaves the rest of the settings in use alone. Blank fields are
  // taken here as they are, while the guarded writes below keep the stored value.
  UpdateSettingsInUse([&](TKassaAuthorization& data) {
    data.URL = values.Url;
    data.Pin = values.Pin;
    data.ZNK = values.Znk;
    data.Name = values.Name;
    data.Bin = values.Bin;
    data.Timeout = state_.Field(TField::Tout);
  });
  LogSettings("saved", values);
  WriteSettingGuarded(setting::URL, values.Url);
  WriteSettingGuarded(setting::Pin, values.Pin);
  WriteSettingGuarded(setting::ZNK, values.Znk);
  WriteSettingGuarded(setting::Name, values.Name);
  WriteSettingGuarded(setting::Bin, values.Bin);
  WriteSettingGuarded(setting::Timeout, state_.Field(TField::Tout));
}

void TMainFormPresenter::btn_saveClick() {
  // Must be read before anything is written, or RestoreValues would have no earlier values to put
  // back.
  const std::vector<std::string> snapshot = SnapshotValues();
  const TKassaAuthorization values = FormValues();
  const TKassaAuthorization loaded = SettingsInUse();
  // Compared as text with the settings in use, so a value normalised by FormCreate counts as a
  // change even if untouched: an empty NspCash is shown as "0" and differs.
  const bool changed = values.Password != loaded.Password || values.ZNK != loaded.ZNK ||
                       values.Login != loaded.Login || values.URL != loaded.URL || values.Pin != loaded.Pin ||
                       values.PyS != loaded.PyS || values.Name != loaded.Name || values.Bin != loaded.Bin ||
                       values.Timeout != loaded.Timeout || values.NspCash != loaded.NspCash ||
                       values.NspCard != loaded.NspCard || values.RoundType != loaded.RoundType ||
                       values.ConnectionMethod != loaded.ConnectionMethod || values.UseNds != loaded.UseNds ||
                       values.PaymentSetting != loaded.PaymentSetting;
  try {
    if (changed) {
      // The store goes first: if it throws, the settings in use are not replaced by values that
      // were never saved.
      SaveStoredSettings(values);
      SetSettingsInUse(values);
    }
    // Runs even when nothing changed; the snapshot then matches the store unless something else
    // emptied a value meanwhile.
    RestoreValues(snapshot);
    StoreTerminalFields();
  } catch (const std::exception& e) {
    // The store failed: say so and keep the window open, so nothing typed is lost.
    view_.ShowMessage(e.what());
    return;
  }
  // Only a save that went through is reported as done.
  if (changed) view_.ShowInfo(std::string(kSaved));
  view_.Close();
}

// Nothing comes back when the work was refused, threw, or had not finished when the operator gave
// up. Passing Refused selects RunAlone and tells the first case from the others; without it the
// work goes through Run.
std::optional<TKassaAuthorizationResult> TMainFormPresenter::Background(
    std::function<TKassaAuthorizationResult()> Work, bool* Refused) {
  // The record is the body's as much as ours: a body that outlives a given-up wait stores into it
  // and nobody reads it.
  auto record = std::make_shared<TRecord>();
  auto body = [record, work = std::move(Work)] {
    // Runs outside the lock, so a caller that gave up does not wait here for a slow operation.
    TKassaAuthorizationResult result = work();
    std::lock_guard lock(record->Mutex);
    record->Result = std::move(result);
  };
  if (Refused != nullptr) {
    *Refused = !runner_->RunAlone(std::move(body)).has_value();
  } else {
    runner_->Run(std::move(body));
  }
  // Needed even after the wait, because a body left running may be storing its result at this
  // moment. The copy is made before the lock is released.
  std::lock_guard lock(record->Mutex);
  return record->Result;
}

void TMainFormPresenter::btn_testClick() {
  // The test takes the form's values but keeps the loaded time-out, rounding, connection method and
  // payment setting.
  TKassaAuthorization form = FormValues();
  // Merging and replacing happen in one locked step, so the four kept values cannot change in
  // between. The form's values stay in use even if the login then fails; this method writes the
  // store only after "Ok".
  UpdateSettingsInUse([&](TKassaAuthorization& data) {
    form.Timeout = data.Timeout;
    form.RoundType = data.RoundType;
    form.ConnectionMethod = data.ConnectionMethod;
    form.PaymentSetting = data.PaymentSetting;
    data = form;
  });
  const TKassaAuthorization login = SettingsInUse();
  const std::optional<TKassaAuthorizationResult> result =
      Background([client = client_, login] { return client->LoginData(login); });
  if (!result) {
    view_.ShowMessage(std::string(kNoConnection));
    return;
  }
  if (result->Status != "Ok") {
    view_.ShowMessage(result->ErrorMessage);
    return;
  }
  // The login may have renewed the kassaToken.
  state_.Field(TField::Pas) = SettingsInUse().Password;
  try {
    // Taken after the login, so values the login itself stored are protected as well.
    const std::vector<std::string> snapshot = SnapshotValues();
    SaveStoredSettings(FormValues());
    RestoreValues(snapshot);
    StoreTerminalFields();
  } catch (const std::exception& e) {
    view_.ShowMessage(e.what());
    // Shows the kassaToken read back above, although the save failed.
    Render();
    return;
  }
  view_.ShowInfo(std::string(kSaved));
  ShowKaspiState();
  view_.ShowInfo(std::string(kConnected));
}

void TMainFormPresenter::TerminalOp(TTerminalOp Op) {
  // A registration step can outlive its window, so this check is needed even with that window
  // closed.
  if (RegOpRunning()) {
    view_.ShowMessage(std::string(kWaitForTerminal));
    return;
  }
  // The three client calls take no arguments, so the typed values are put into the settings before
  // the step starts.
  StoreTerminalFields();
  // A terminal step asked for while another operation runs is refused, and never reaches the terminal
  // after it.
  bool refused = false;
  const std::optional<TKassaAuthorizationResult> result = Background(
      [client = client_, Op] {
        return Op == TTerminalOp::FindPos   ? client->DiscoverPos()
               : Op == TTerminalOp::Refresh ? client->Refresh()
                                            : client->ValidateSystemToken();
      },
      &refused);
  if (refused) {
    view_.ShowMessage(std::string(kOperationRunning));
  } else if (!result) {
    view_.ShowMessage(std::string(kNoConnection));
  } else if (result->Status != "Ok") {
    view_.ShowMessage(result->ErrorMessage);
  } else {
    // The step's outcome is read back from the settings, and only into the fields it concerns, so
    // other edits in the form survive. Validate changes no field.
    const TKassaAuthorization data = SettingsInUse();
    if (Op == TTerminalOp::FindPos) {
      state_.Field(TField::Pin) = data.Pin;
      state_.Field(TField::Znk) = data.ZNK;
    } else if (Op == TTerminalOp::Refresh) {
      state_.Field(TField::Pas) = data.Password;
    }
    Render();
    // On "Ok" ErrorMessage carries the text to show as information.
    view_.ShowInfo(result->ErrorMessage);
  }
  // Reached after a refusal or failure too, so the state line is refreshed whatever the outcome.
  if (Op != TTerminalOp::Validate) ShowKaspiState();
}

void TMainFormPresenter::btn_FindPosClick() {
  TerminalOp(TTerminalOp::FindPos);
}

void TMainFormPresenter::btn_KaspiRefreshClick() {
  TerminalOp(TTerminalOp::Refresh);
}

void TMainFormPresenter::btn_KaspiValidateClick() {
  TerminalOp(TTerminalOp::Validate);
}

void TMainFormPresenter::btn_KaspiRegisterClick() {
  if (RegOpRunning()) {
    view_.ShowMessage(std::string(kWaitForTerminal));
    return;
  }
  StoreTerminalFields();
  view_.ShowKaspiRegForm();
  // Registration may have changed these settings while its window was open; without the reread, a
  // later save would write the old token and address back.
  const TKassaAuthorization data = SettingsInUse();
  state_.Field(TField::Pas) = data.Password;
  state_.Field(TField::Pin) = data.Pin;
  ShowKaspiState();
}

void TMainFormPresenter::btn_cancel_clientClick() {
  view_.Close();
}

// Empties the field in the window only. If a save then blanks a protected value in the store,
// RestoreValues brings the old one back.
void TMainFormPresenter::ClearClick(TField Field) {
  state_.Field(Field).clear();
  Render();
}

void TMainFormPresenter::KeyClick(TField Field) {
  // Closed without accepting: the field keeps what it held.
  std::optional<std::string> typed = view_.VirtualKeyboardInput();
  if (!typed) return;
  // Accepted empty text clears the field; only a closed keyboard leaves it alone.
  state_.Field(Field) = std::move(*typed);
  Render();
}

}  // namespace quorvel::forms
