// The settings window's logic, without widgets: what it loads, what a save keeps, what a test saves,
// and how the terminal buttons behave while a registration step runs.
#include "ui/forms/main_form.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_forms.hpp"
#include "model/state.hpp"
#include "scoped_env.hpp"
#include "settings/settings_store.hpp"
#include "temp_home.hpp"
#include "ui/forms/kaspi_reg_form.hpp"
#include "ui/forms/settings_log.hpp"

namespace quorvel::testing {
namespace {

using forms::TField;
using forms::TMainFormState;

// A till's settings as a save from the window left them.
TKassaAuthorization Stored() {
  // Timeout, NspCash, RoundType and UseNds differ from what the window falls back to (7000 against
  // 5000, 1 against 0, 1 against 0, on against off), so a test can tell a loaded value from a
  // default.
  TKassaAuthorization values;
  values.Login = "cashier";
  values.Password = "kassa-token";
  values.ZNK = "ZNK-1";
  values.URL = "https://kassa.example";
  values.Pin = "127.0.0.9";
  values.PyS = "Kaspi Pay";
  values.Name = "ТОО Ромашка";
  values.Bin = "123456789012";
  values.Timeout = "7000";
  values.NspCash = "1";
  values.NspCard = "2";
  values.RoundType = "1";
  values.ConnectionMethod = "0";
  values.UseNds = "1";
  values.PaymentSetting = "payment";
  return values;
}

// Runs the real presenter and settings store in a temporary home, with fakes for the view, the
// client and the background runner. A test stores settings, opens the form, acts through form_ and
// then compares places that can disagree: the form's state, the view's messages, LoginData and the
// stored settings.
class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserInterface(ui_);
    Store(Stored());
    // Stored() sets no value for this key, so it is written by itself. It stands for a value the
    // window has no field for and must survive a save made there.
    WriteSetting("KTK", "kassa-token-2");
  }
  void TearDown() override {
    SetUserInterface(nullptr);
    // This flag and the interface outlive the fixture. Left true, it would make the terminal
    // buttons refuse in whichever test runs next in this process.
    forms::RegistrationSteps().RegOpRunning = false;
  }
  // Writes the settings and reloads them, as the export does before it opens the window.
  void Store(const TKassaAuthorization& values) {
    SaveSettings(values);
    LoadSettings();
    // Clearing comes last, so that nothing the save or the load told the recording interface is
    // left when the test starts.
    ui_->Clear();
  }
  void Open() {
    // FormCreate comes before FormShow wherever a presenter is opened here; the tests read the
    // state only after both.
    form_.FormCreate();
    form_.FormShow();
  }
  // "Сохранение завершено" as the window showed it.
  std::vector<std::string> SavedNotes() const {
    std::vector<std::string> notes;
    // The fake view records each message with its kind in front, "info: " or "message: ", so only
    // an exact match of kind and text counts. The size of the result tells how many saves were
    // announced.
    for (const std::string& shown : view_.Dialogs.Messages)
      if (shown == "info: " + std::string(forms::kSaved)) notes.push_back(shown);
    return notes;
  }
  std::string LogText() const {
    // Binary mode keeps the \r\n line ends as written. A log that cannot be opened gives an empty
    // string, which fails the searches made in it.
    std::ifstream in(forms::SettingsLogPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempHome home_;
  std::shared_ptr<RecordingUi> ui_ = std::make_shared<RecordingUi>();
  std::shared_ptr<FakeClient> client_ = std::make_shared<FakeClient>();
  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
  FakeMainView view_;
  // Must stay below view_, client_ and runner_: members are initialised in the order they are
  // declared, and this one is built from those three.
  forms::TMainFormPresenter form_{view_, client_, runner_};
};

TEST_F(MainFormTest, ShowsTheTerminalRowsWithThisPluginsCaptionsAndHidesTheRest) {
  Open();
  const TMainFormState& s = form_.State();
  EXPECT_EQ(s.Caption, "Tolvane. Plugins");
  EXPECT_EQ(s.LibName, "API Quorvel");
  EXPECT_EQ(s.LabelPin, "Адрес SmartPOS (IP или http(s)://IP):");
  EXPECT_EQ(s.LabelZnk, "ID терминала SmartPOS:");
  EXPECT_EQ(s.LabelPas, "kassaToken:");
  EXPECT_EQ(s.FindPos, "Найти терминал");
  // The flags are joined with ||, so a single row left visible is enough to fail the check.
  EXPECT_FALSE(s.LoginRowVisible || s.PaymentRowVisible || s.ConnectionMethodVisible || s.NspRowVisible ||
               s.KaspiRefreshVisible || s.KaspiValidateVisible);
  EXPECT_TRUE(s.KaspiRegisterFillsBar);
  EXPECT_EQ(s.KaspiState, "state line");
  EXPECT_EQ(view_.Fits, 1);
  EXPECT_EQ(s.Field(TField::Web), "https://kassa.example");
  EXPECT_EQ(s.Field(TField::Tout), "7000");
  EXPECT_EQ(s.RoundType, 1);
  EXPECT_TRUE(s.Nds);
  // "Несколько" brings the payment-setting button, in a row that stays hidden.
  form_.SetPaySystem("Несколько");
  EXPECT_TRUE(form_.State().PaymentSettingVisible);
  form_.SetPaySystem("Kaspi Pay");
  EXPECT_FALSE(form_.State().PaymentSettingVisible);
}

// Each odd value fails in its own way: empty text, "abc" where a number is needed, a number
// outside the list, and a word that does not switch the flag on. None of them stops the window
// from opening.
TEST_F(MainFormTest, MissingOrOddStoredValuesOpenWithTheDefaults) {
  TKassaAuthorization values = Stored();
  values.URL = "";
  values.Timeout = "";
  values.NspCash = "";
  values.RoundType = "abc";
  values.ConnectionMethod = "7";  // no such item
  values.UseNds = "yes";
  Store(values);
  Open();
  const TMainFormState& s = form_.State();
  EXPECT_EQ(s.Field(TField::Web), forms::kDefaultServiceUrl);
  EXPECT_EQ(s.Field(TField::Tout), "5000");
  EXPECT_EQ(s.Field(TField::NspCash), "0");
  EXPECT_EQ(s.RoundType, 0);
  EXPECT_EQ(s.ConnectionMethod, 0);
  EXPECT_FALSE(s.Nds);
  // Saving then writes what the window showed.
  form_.btn_saveClick();
  // The fallback is no longer just on display: after the save the empty TOUT holds "5000" and the
  // unusable "abc" in RTP has become "0".
  EXPECT_EQ(ReadSetting("TOUT"), "5000");
  EXPECT_EQ(ReadSetting("WEB"), forms::kDefaultServiceUrl);
  EXPECT_EQ(ReadSetting("RTP"), "0");
}

// An untouched form still closes on save and still leaves a " saved " line in the log, but shows
// no message at all.
TEST_F(MainFormTest, SavingWithoutAChangeWritesOnlyTheTerminalFieldsAndSaysNothing) {
  Open();
  form_.btn_saveClick();
  EXPECT_TRUE(view_.Closed);
  EXPECT_TRUE(SavedNotes().empty());
  EXPECT_TRUE(view_.Dialogs.Messages.empty());
  EXPECT_EQ(ReadSetting("PayS"), "payment");
  const std::string log = LogText();
  // The searched text starts after the timestamp, which changes from run to run. The \r\n at its
  // end proves that the address is the last item on the line.
  EXPECT_NE(log.find(" loaded  znk=[ZNK-1] pin=[127.0.0.9] name=[ТОО Ромашка] bin=[123456789012] "
                     "url=[https://kassa.example]\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" saved  znk=[ZNK-1]"), std::string::npos) << log;
}

// "Сохранение завершено" comes from the window, and only after a save that went through: a store that
// cannot be written shows its failure instead and keeps the window open.
TEST_F(MainFormTest, SavingAChangeSaysSoOnlyWhenTheStoreTookIt) {
  Open();
  form_.SetField(TField::Name, "ТОО Другая");
  {
    // A plain file now stands where the settings folder should be, so nothing can be created
    // beneath it. The variable is put back when the block ends, and the second save then reaches
    // the usual store.
    std::ofstream(home_.Path() / "blocker") << "x";
    ScopedEnv unwritable({{"XDG_CONFIG_HOME", (home_.Path() / "blocker").string()}});
    form_.btn_saveClick();
  }
  EXPECT_FALSE(view_.Closed);
  ASSERT_EQ(view_.Dialogs.Messages.size(), 1u);
  // Only the kind of message is fixed; the text after it depends on the failure, so it is printed
  // rather than compared.
  EXPECT_EQ(view_.Dialogs.Messages[0].rfind("message: ", 0), 0u) << view_.Dialogs.Messages[0];
  EXPECT_TRUE(SavedNotes().empty());
  view_.Dialogs.Messages.clear();
  // The edit survived the failed attempt: the same click, with no field set again, now saves the
  // new name and closes the window.
  form_.btn_saveClick();
  EXPECT_TRUE(view_.Closed);
  EXPECT_EQ(view_.Dialogs.Messages, std::vector<std::string>{"info: Сохранение завершено"});
  EXPECT_EQ(ReadSetting("NAM"), "ТОО Другая");
}

// A field emptied in the window never empties its stored value; the values outside the protected
// list are saved as the window holds them.
TEST_F(MainFormTest, ClearedFieldsKeepTheirStoredValuesButUnprotectedOnesAreSavedEmpty) {
  struct Case {
    TField Field;
    const char* Name;
    bool Protected;
  };
  // Protected is the expected outcome of clearing the field: true means the old value stays in the
  // store, false means the empty text replaces it.
  const Case cases[] = {
      {TField::Web, "WEB", true},  {TField::Pin, "PIN", true},  {TField::Znk, "ZNK", true},
      {TField::Name, "NAM", true}, {TField::Bin, "BIN", true},  {TField::Tout, "TOUT", true},
      {TField::Pas, "Pas", true},  {TField::Tel, "LOG", false}, {TField::NspCash, "NSPCASH", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The row before may have blanked a value, so every row starts again from the full set.
    Store(Stored());
    const std::string before = ReadSetting(c.Name);
    // With nothing stored beforehand, "kept" and "blanked" would look alike and the row would
    // prove nothing.
    ASSERT_FALSE(before.empty());
    forms::TMainFormPresenter form(view_, client_, runner_);
    form.FormCreate();
    form.FormShow();
    form.ClearClick(c.Field);
    // The view is shared by all rows and its messages pile up, so the notes are counted before and
    // after the click instead of expecting exactly one.
    const size_t notes = SavedNotes().size();
    form.btn_saveClick();
    EXPECT_EQ(SavedNotes().size(), notes + 1);  // a change: the settings were saved
    EXPECT_EQ(ReadSetting(c.Name), c.Protected ? before : "");
    LoadSettings();
    // Holds after a reload in every row, the one that clears the address field included.
    EXPECT_EQ(LoginData.Get().URL, "https://kassa.example");
  }
  // Tokens the window does not show come back too.
  EXPECT_EQ(ReadSetting("KTK"), "kassa-token-2");
}

TEST_F(MainFormTest, EmptiedPaySystemIsSavedEmpty) {
  Open();
  // Unlike the protected fields, an empty choice here replaces the stored "Kaspi Pay".
  form_.SetPaySystem("");
  form_.btn_saveClick();
  EXPECT_EQ(ReadSetting("PYS"), "");
}

// The two rows end the login differently: one gets a refusal and shows its text, the other has its
// wait given up and shows the connection error. What is stored and what LoginData holds must come
// out the same in both.
TEST_F(MainFormTest, AFailedOrAbandonedTestSavesNothingButTheLoginDataHoldsTheForm) {
  struct Case {
    const char* Name;
    bool GiveUp;
    std::string Shown;
  };
  for (const Case& c : {Case{"refused", false, "message: Неверный токен"},
                        Case{"given up", true, "message: Ошибка соединения!"}}) {
    SCOPED_TRACE(c.Name);
    // The row before left the edited name in LoginData; loading again brings back the stored one.
    LoadSettings();
    FakeMainView view;
    auto runner = std::make_shared<FakeRunner>();
    runner->GiveUp = c.GiveUp;
    client_->OnLogin = [](const TKassaAuthorization&) { return Answer("Error", "Неверный токен"); };
    forms::TMainFormPresenter form(view, client_, runner);
    form.FormCreate();
    form.FormShow();
    form.SetField(TField::Name, "ТОО Другая");
    form.SetField(TField::Web, "");
    form.btn_testClick();
    EXPECT_EQ(view.Dialogs.Messages, std::vector<std::string>{c.Shown});
    EXPECT_FALSE(view.Closed);
    EXPECT_EQ(ReadSetting("NAM"), "ТОО Ромашка");
    EXPECT_EQ(ReadSetting("WEB"), "https://kassa.example");
    // Here the two part on purpose: the login is tried with the values on the form, so LoginData
    // has the new name while the store keeps the old one.
    EXPECT_EQ(LoginData.Get().Name, "ТОО Другая");
    EXPECT_TRUE(SavedNotes().empty());
  }
}

TEST_F(MainFormTest, AGoodTestSavesTheFormTakesTheRenewedTokenAndStaysOpen) {
  Open();
  TKassaAuthorization seen;
  client_->OnLogin = [&](const TKassaAuthorization& login) {
    seen = login;
    // Plays a login that renews the token while it runs. The new token lands in LoginData, and the
    // form has to pick it up from there before saving, or the store would keep the old one.
    LoginData.Update([](TKassaAuthorization& data) { data.Password = "renewed"; });
    return Answer("Ok", "");
  };
  form_.SetField(TField::Name, "ТОО Другая");
  form_.SetField(TField::Tout, "9000");
  form_.btn_testClick();
  EXPECT_EQ(seen.Name, "ТОО Другая");
  EXPECT_EQ(seen.Timeout, "7000");  // the loaded time-out: the test does not take the field's
  // The order counts: the save is announced first, then the connection.
  EXPECT_EQ(view_.Dialogs.Messages,
            (std::vector<std::string>{"info: Сохранение завершено", "info: Соединение установленно"}));
  EXPECT_FALSE(view_.Closed);
  EXPECT_EQ(form_.State().Field(TField::Pas), "renewed");
  EXPECT_EQ(ReadSetting("Pas"), "renewed");
  EXPECT_EQ(ReadSetting("NAM"), "ТОО Другая");
  // The edited time-out is saved although the login itself still ran with 7000.
  EXPECT_EQ(ReadSetting("TOUT"), "9000");
}

TEST_F(MainFormTest, TerminalButtonsRefuseWhileARegistrationStepRuns) {
  Open();
  forms::RegistrationSteps().RegOpRunning = true;
  // Without an edit, a button that wrongly stored the fields would write the same address again
  // and the last check could not notice it.
  form_.SetField(TField::Pin, "10.0.0.1");
  form_.btn_FindPosClick();
  form_.btn_KaspiRefreshClick();
  form_.btn_KaspiValidateClick();
  form_.btn_KaspiRegisterClick();
  EXPECT_EQ(view_.Dialogs.Messages,
            std::vector<std::string>(4, "message: Дождитесь ответа терминала на предыдущий запрос"));
  EXPECT_TRUE(client_->Calls().empty());
  EXPECT_EQ(view_.RegForms, 0);
  EXPECT_EQ(ReadSetting("PIN"), "127.0.0.9");  // nothing stored either
}

TEST_F(MainFormTest, TerminalButtonsStoreTheFieldsRunInTheBackgroundAndShowTheAnswer) {
  Open();
  form_.SetField(TField::Pin, "");
  // Plays the terminal's side: it changes three values in LoginData, and each button then decides
  // which of them the form takes over.
  client_->OnTerminal = [] {
    LoginData.Update([](TKassaAuthorization& data) {
      data.Pin = "127.0.0.7";
      data.ZNK = "ZNK-7";
      data.Password = "fresh";
    });
    return Answer("Ok", "Терминал найден");
  };
  form_.btn_FindPosClick();
  // The blank address field left the stored address alone.
  EXPECT_EQ(ReadSetting("PIN"), "127.0.0.9");
  EXPECT_EQ(form_.State().Field(TField::Pin), "127.0.0.7");
  EXPECT_EQ(form_.State().Field(TField::Znk), "ZNK-7");
  EXPECT_EQ(form_.State().Field(TField::Pas), "kassa-token");  // only the refresh takes the token
  // This click stores the fields before its step runs, and the address field now holds what the
  // search found.
  form_.btn_KaspiRefreshClick();
  EXPECT_EQ(form_.State().Field(TField::Pas), "fresh");
  client_->OnTerminal = [] { return Answer("Error", "Терминал не найден"); };
  form_.btn_KaspiValidateClick();
  runner_->GiveUp = true;
  form_.btn_FindPosClick();
  // Refused while another operation runs: said so, and the search never runs.
  runner_->OtherOperation = true;
  // GiveUp is still set, yet the message is the one about the other operation: the refusal comes
  // before any wait.
  form_.btn_FindPosClick();
  EXPECT_EQ(
      view_.Dialogs.Messages,
      (std::vector<std::string>{"info: Терминал найден", "info: Терминал найден",
                                "message: Терминал не найден", "message: Ошибка соединения!",
                                "message: Выполняется другая операция. Повторите, когда она завершится"}));
  // Search, refresh, validation and the search that was given up make four; the refused fifth
  // click adds none.
  EXPECT_EQ(runner_->Waits(), 4);
  EXPECT_EQ(runner_->Kept(), 1u);  // only the search whose wait was given up
  EXPECT_EQ(ReadSetting("PIN"), "127.0.0.7");
}

TEST_F(MainFormTest, RegistrationTakesTheTokenAndAddressTheWindowLeft) {
  Open();
  // Runs in place of the registration window and leaves its result in LoginData, which the form
  // reads once that window is closed.
  view_.OnRegForm = [] {
    LoginData.Update([](TKassaAuthorization& data) {
      data.Password = "from-terminal";
      data.Pin = "127.0.0.8";
    });
  };
  client_->SetState("Зарегистрирована");
  form_.btn_KaspiRegisterClick();
  EXPECT_EQ(view_.RegForms, 1);
  EXPECT_EQ(form_.State().Field(TField::Pas), "from-terminal");
  EXPECT_EQ(form_.State().Field(TField::Pin), "127.0.0.8");
  EXPECT_EQ(form_.State().KaspiState, "Зарегистрирована");
  // A late step still holding the client: the line stays as it was instead of blocking the window.
  client_->SetState(std::nullopt);
  form_.btn_KaspiRegisterClick();
  EXPECT_EQ(form_.State().KaspiState, "Зарегистрирована");
}

TEST_F(MainFormTest, KeyboardAnswerReplacesTheFieldAndClosingItKeepsIt) {
  Open();
  view_.Keyboard = "10.1.1.1";
  form_.KeyClick(TField::Pin);
  EXPECT_EQ(form_.State().Field(TField::Pin), "10.1.1.1");
  // No value means the keyboard was closed and the field keeps its text; an empty string, used
  // below, is an answer like any other.
  view_.Keyboard = std::nullopt;
  form_.KeyClick(TField::Name);
  EXPECT_EQ(form_.State().Field(TField::Name), "ТОО Ромашка");
  // Accepting an empty text empties the field.
  view_.Keyboard = "";
  form_.KeyClick(TField::Bin);
  EXPECT_EQ(form_.State().Field(TField::Bin), "");
  form_.btn_cancel_clientClick();
  EXPECT_TRUE(view_.Closed);
  EXPECT_EQ(ReadSetting("NAM"), "ТОО Ромашка");
}

TEST(MainFormValues, WriteSettingGuardedNeverBlanksAStoredValue) {
  TempHome home;
  struct Case {
    const char* Stored;
    const char* Text;
    const char* After;
  };
  // Text made only of spaces, tabs or line breaks counts as blank and cannot replace "old". With
  // nothing stored there is nothing to protect, so two spaces are written as they are. Other text
  // is not trimmed: " x " keeps its spaces.
  for (const Case& c : {Case{"old", "new", "new"}, Case{"old", "", "old"}, Case{"old", " \r\n\t", "old"},
                        Case{"", "", ""}, Case{"", "  ", "  "}, Case{"old", " x ", " x "}}) {
    WriteSetting("WEB", c.Stored);
    forms::WriteSettingGuarded("WEB", c.Text);
    EXPECT_EQ(ReadSetting("WEB"), c.After) << "[" << c.Stored << "] + [" << c.Text << "]";
  }
}

TEST(MainFormValues, RestoreTakesOnlyAWholeSnapshot) {
  TempHome home;
  WriteSetting("KTK", "token");
  WriteSetting("TOUT", "5000");
  std::vector<std::string> snapshot = forms::SnapshotValues();
  // The position in the list tells which setting a value belongs to, so the size and both ends are
  // fixed here: KTK first, TOUT last.
  ASSERT_EQ(snapshot.size(), 16u);
  EXPECT_EQ(snapshot.front(), "token");
  EXPECT_EQ(snapshot.back(), "5000");
  WriteSetting("KTK", "");
  WriteSetting("TOUT", "6000");
  std::vector<std::string> cut = snapshot;
  cut.pop_back();
  // One value short, so the whole list is refused; even KTK, which is empty and whose value is
  // still in the list, is not filled.
  forms::RestoreValues(cut);
  EXPECT_EQ(ReadSetting("KTK"), "");
  forms::RestoreValues(snapshot);
  EXPECT_EQ(ReadSetting("KTK"), "token");
  EXPECT_EQ(ReadSetting("TOUT"), "6000");  // not empty: left as it is
}

TEST(MainFormValues, FitHeightShrinksToTheRowsWithinTheWorkAreaAndNeverGrows) {
  struct Case {
    int Rows, Frame, WorkArea, Client;
    std::optional<int> Expected;
  };
  // The expected height is Rows + Frame, cut to WorkArea, but at least 300, and nothing when that
  // is not below Client. So 600 + 10 gives 610, 900 + 10 is cut to 700, and 768 against 768 gives
  // nothing. In the last row the minimum of 300 wins even over a work area of 200.
  for (const Case& c : {Case{600, 10, 1000, 768, 610}, Case{900, 10, 700, 768, 700},
                        Case{100, 0, 1000, 768, 300}, Case{800, 0, 1000, 768, std::nullopt},
                        Case{768, 0, 1000, 768, std::nullopt}, Case{100, 0, 200, 768, 300}}) {
    EXPECT_EQ(forms::FitClientHeight(c.Rows, c.Frame, c.WorkArea, c.Client), c.Expected)
        << c.Rows << " " << c.Frame << " " << c.WorkArea << " " << c.Client;
  }
}

}  // namespace
}  // namespace quorvel::testing
