// Registering the integration on the terminal: the request, the manager's decision fetched on demand,
// the pending request kept in the store between the two, and the state texts of the settings windows.
#include <charconv>
#include <cstdio>

#include "client/service_session.hpp"
#include "client/terminal.hpp"
#include "model/state.hpp"
#include "model/text.hpp"
#include "platform/clock.hpp"
#include "platform/timezone.hpp"
#include "settings/settings_store.hpp"

namespace quorvel {

namespace {
using namespace std::chrono;

constexpr std::string_view kRegistrationFailed = "Регистрация интеграции завершилась ошибкой";

// Calendar fields of a TDateTime, whole seconds.
struct TFields {
  // The members stay in this order because Fields fills them by position.
  int Year, Month, Day, Hour, Minute, Second;
};
// Floors to seconds and then to days, so a time before 1970 still lands on the right calendar day
// with a time of day that is not negative. Month and day pass through unsigned because the
// calendar types convert to int no other way.
TFields Fields(TDateTime t) {
  const sys_seconds s = floor<seconds>(FromDateTime(t));
  const sys_days day = floor<days>(s);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(s - day);
  return {int(ymd.year()),           int(unsigned(ymd.month())),  int(unsigned(ymd.day())),
          int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count())};
}

// The caller must match pattern and with_year: true passes five numbers starting with the year,
// false passes four with the day before the month. For 5 March 09:07, "%02d.%02d %02d:%02d" with
// false gives "05.03 09:07". Text beyond 31 characters is cut.
std::string Format(const char* pattern, TDateTime t, bool with_year) {
  const TFields f = Fields(t);
  char text[32];
  if (with_year)
    std::snprintf(text, sizeof text, pattern, f.Year, f.Month, f.Day, f.Hour, f.Minute);
  else
    std::snprintf(text, sizeof text, pattern, f.Day, f.Month, f.Hour, f.Minute);
  return text;
}

// The stored send time; 0 when the text is no whole number.
int64_t ReadStamp(std::string_view text) {
  int64_t value = 0;
  // from_chars skips no blanks and stops at the first character that is no digit, so the end is
  // checked too: "17x" gives 0, as do an empty text and a number too large for 64 bits. The caller
  // trims first.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}
}  // namespace

// The stamp is not plain Unix time: the local offset is taken off, so that RegistrationSentTime,
// which reads it through the local calendar, gets the digits of SentUtc back. With an offset of
// 18000 seconds, 10:00 is stored as the instant 05:00 UTC and read back as 10:00. When the offset
// is unknown, 0 is used.
int64_t RegistrationStamp(TDateTime SentUtc) {
  const TFields f = Fields(SentUtc);
  const int64_t unix_seconds = floor<seconds>(FromDateTime(SentUtc)).time_since_epoch().count();
  const long offset =
      platform::LocalUtcOffsetSeconds({f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second}).value_or(0);
  return unix_seconds - offset;
}

TDateTime RegistrationSentTime(int64_t Stamp) {
  const system_clock::time_point instant{seconds(Stamp)};
  const std::tm local = platform::LocalCalendarTime(instant);
  if (local.tm_mday == 0) return ToDateTime(instant);  // the zone could not be asked: no offset
  // std::tm counts years from 1900 and months from 0, hence the two corrections.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

// Forgets the pending request in the store; nothing is sent to the terminal. IntRegPending then
// answers an empty text and IntRegisterFetch has nothing to ask about.
void TTerminal::IntRegCancel() {
  WriteSettings({{setting::RegistrationProcessId, ""}, {setting::RegistrationSentAt, ""}});
}

// Tells whether a token is stored, not whether it is still valid: the expiry is not looked at.
bool TTerminal::IntRegistered() {
  return !ReadSetting(setting::KassaToken).empty();
}

std::string TTerminal::IntRegPending() {
  const std::vector<std::string> stored =
      ReadSettings({setting::RegistrationProcessId, setting::RegistrationSentAt});
  if (stored[0].empty()) return {};
  const int64_t stamp = ReadStamp(Trim(stored[1]));
  // A send time that is no number is as good as none: it must not show as a day of 1970.
  if (stamp <= 0) return "Есть незавершённый запрос на подтверждение";
  const TDateTime sent = RegistrationSentTime(stamp);
  const auto age = platform::Clock()->Now() - FromDateTime(sent);
  // The absolute value keeps the age from showing as negative when the clock was set back after
  // the sending. Part minutes are dropped: 119 seconds show as 1.
  const int64_t minutes = std::chrono::abs(duration_cast<std::chrono::minutes>(age)).count();
  return "Запрос отправлен " + Format("%02d.%02d %02d:%02d", sent, false) + ", " + std::to_string(minutes) +
         " мин назад";
}

std::string TTerminal::IntState() {
  // From the store alone, without the client: it answers while another operation holds the client.
  const std::vector<std::string> stored =
      ReadSettings({setting::KassaToken, setting::KassaTokenExpiry, setting::FactoryNumber});
  // An expiry that does not come out above zero is shown as "?" rather than as a date.
  const TDateTime expiry = ParseIsoDateTime(stored[1]);
  std::string text = stored[0].empty() ? "Интеграция не зарегистрирована"
                                       : "Зарегистрирована, токен действителен до " +
                                             (expiry > 0 ? Format("%04d-%02d-%02d %02d:%02d", expiry, true)
                                                         : std::string("?"));
  if (!stored[2].empty()) text += ". ЗН кассы: " + stored[2];
  if (SystemToken().empty()) text += ". Учётная система не передала токен интеграции";
  return text;
}

// True means ProcessId names a request the terminal holds, either new or taken up from the store.
// On false the reason is left for ErrorText.
bool TTerminal::RegisterPos(std::string& ProcessId) {
  ProcessId.clear();
  fRequestPath = "/v3/register";
  SetPosHeaders(false);
  fParams.push_back({"organizationName", fLoginData.Name, TParameterKind::GetOrPost, true});
  fParams.push_back({"organizationIdn", fLoginData.Bin, TParameterKind::GetOrPost, false});
  fParams.push_back({"integrationWithKassa", "true", TParameterKind::GetOrPost, false});
  // Taken before the exchange, so the time the terminal needs to answer does not shift the send
  // time.
  const TDateTime sent = ToDateTime(platform::Clock()->Now());
  if (!SendPos(TRequestMethod::Get)) return false;
  const std::shared_ptr<const TJson> answer = last_exchange_.Json();
  if (PosAnswerFailed(*answer)) {
    // This case is recognised by the wording of the error, compared in lower case, not by a code.
    if (AsciiLower(ErrorText()).find("not completed") != std::string::npos) {
      // The terminal still holds an earlier request: take it up again, with its own send time.
      ProcessId = ReadSetting(setting::RegistrationProcessId);
      errors_.Clear();
      if (!ProcessId.empty()) return true;
      errors_.Add(
          "На терминале есть незавершённый запрос, но его номер потерян. Дождитесь, пока запрос истечёт, "
          "либо отключите интеграцию в приложении Kaspi Pay");
      return false;
    }
    if (fSposCode == "126") {
      // Clearing the id alone is enough to drop the pending request: IntRegPending looks at the id
      // before the send time.
      WriteSetting(setting::RegistrationProcessId, "");
      errors_.Add(
          "На терминале уже активна интеграция. Чтобы выдать новый kassaToken, отключите её в приложении "
          "Kaspi "
          "Pay и зарегистрируйте заново");
    }
    return false;
  }
  ProcessId = AnswerText(*answer, "data.processId", true);
  if (ProcessId.empty()) {
    errors_.Add(std::string(kRegistrationFailed));
    return false;
  }
  const std::string stamp = std::to_string(RegistrationStamp(sent));
  // IntRegisterFetch takes the id from the store, so a request whose id could not be saved is
  // reported as failed even though the terminal accepted it.
  if (!WriteSettings({{setting::RegistrationProcessId, ProcessId}, {setting::RegistrationSentAt, stamp}})) {
    errors_.Add("Не удалось сохранить номер запроса в настройках плагина");
    return false;
  }
  return true;
}

// There are three outcomes: true when the tokens were stored; false with Waiting set when there is
// no decision yet, without an error added here; false with Waiting clear when the request failed.
bool TTerminal::PollRegStatus(const std::string& ProcessId, bool& Waiting) {
  Waiting = false;
  fRequestPath = "/v3/regStatus";
  SetPosHeaders(false);
  fParams.push_back({"processId", ProcessId, TParameterKind::GetOrPost, false});
  if (!SendPos(TRequestMethod::Get)) return false;
  const std::shared_ptr<const TJson> answer = last_exchange_.Json();
  if (PosAnswerFailed(*answer)) {
    // This code ends the request, so the stored id goes and the terminal's own error gives way to
    // the advice. Other failed answers leave the id in place, and the fetch can be repeated.
    if (fSposCode == "101") {
      IntRegCancel();
      errors_.Clear();
      errors_.Add(
          "Терминал закрыл процесс регистрации, токен получить не удалось. Отключите интеграцию в "
          "приложении Kaspi Pay и зарегистрируйте её заново");
    }
    return false;
  }
  const std::string status = AsciiLower(AnswerText(*answer, "data.status", true));
  if (status == "success") {
    const bool ok = StoreTokens(*answer);
    IntRegCancel();  // the terminal has closed the request, whether or not a kassaToken came
    return ok;
  }
  // A missing status counts as waiting, so the pending request is kept.
  if (status.empty() || status == "wait") {
    Waiting = true;
    return false;
  }
  // Whatever other status comes is final. One not named below gets the general failure text.
  IntRegCancel();
  errors_.Add(status == "rejectedbyexecutive" ? "Руководитель отклонил регистрацию интеграции в Kaspi Pay"
              : status == "processexpired" ? "Время на подтверждение регистрации истекло"
                                           : std::string(kRegistrationFailed));
  return false;
}

// Checks the settings, finds the terminal's address if none is set, and sends the request. "Ok"
// means that the request is waiting for the manager, not that the integration is registered;
// IntRegisterFetch gets the decision.
TKassaAuthorizationResult TTerminal::IntRegisterStart() {
  auto lock = Acquire();
  TKassaAuthorizationResult result = BeginTerminalOperation();
  if (!CheckIntegrationKeys()) {
    result.ErrorMessage = ErrorText();
    return result;
  }
  if (Trim(fLoginData.Name).empty() || Trim(fLoginData.Bin).empty()) {
    result.ErrorMessage = "Не заданы название организации и БИН в настройках плагина";
    return result;
  }
  if (!ValidationServiceUrl().empty()) {
    // Only a note: the terminal itself decides whether it takes the token.
    std::string message;
    if (!CheckSystemToken(message)) {
      if (TKassaLog* log = dm_.Log()) log->AddLogApi("WARN", "system token validation failed", message);
    }
  }
  // Drops what the token check may have left, so that a later ErrorText does not report a failure
  // that was meant as a note.
  errors_.Clear();

  // Pin holds the terminal's address here. Discovery is tried first and LookupPosAddress after it;
  // an address already set skips both.
  if (Trim(fLoginData.Pin).empty()) {
    std::string host, id;
    if (DiscoverPos(host, id)) {
      errors_.Clear();
      // A discovered id is adopted when no ZNK is set; one already set is not replaced.
      if (!id.empty() && Trim(LoginData.Get().ZNK).empty()) AdoptTerminalId(id);
    } else {
      errors_.Clear();
      host = LookupPosAddress();
    }
    if (host.empty()) {
      result.ErrorMessage = ErrorText();
      return result;
    }
    // The address goes to the working copy this operation uses, to the shared LoginData and to the
    // store.
    fLoginData.Pin = host;
    LoginData.Update([&](TKassaAuthorization& s) { s.Pin = host; });
    WriteSetting(setting::Pin, host);
  }

  if (!OpenPos()) {
    result.ErrorMessage = ErrorText();
    return result;
  }
  std::string process_id;
  bool ok = false;
  {
    // The block ends the connection object's life before the result is filled in.
    TPosConnection connection(*this);
    ok = RegisterPos(process_id);
  }
  if (!ok) {
    result.ErrorMessage = ErrorText();
    return result;
  }
  result.Status = "Ok";
  // Token carries the process id at this stage, and ErrorMessage carries text for the user on
  // success as well.
  result.Token = process_id;
  result.ErrorMessage = "Запрос отправлен. Руководитель должен подтвердить его в приложении Kaspi Pay";
  return result;
}

TKassaAuthorizationResult TTerminal::IntRegisterFetch() {
  auto lock = Acquire();
  TKassaAuthorizationResult result = BeginTerminalOperation();
  if (!CheckIntegrationKeys()) {
    result.ErrorMessage = ErrorText();
    return result;
  }
  // The id comes from the store, not from memory, so the fetch does not depend on the start having
  // run in the same process.
  const std::string process_id = ReadSetting(setting::RegistrationProcessId);
  if (process_id.empty()) {
    result.ErrorMessage = "Запрос на подтверждение ещё не отправлен";
    return result;
  }
  if (!OpenPos()) {
    result.ErrorMessage = ErrorText();
    return result;
  }
  bool ok = false;
  bool waiting = false;
  {
    TPosConnection connection(*this);
    ok = PollRegStatus(process_id, waiting);
  }
  if (ok) {
    result.Status = "Ok";
    result.Token = session_.Token();
    result.ErrorMessage = "Интеграция зарегистрирована";
  } else {
    // Waiting is told by its own text while Status is not set to "Ok"; the stored id remains, so
    // the host can call again.
    result.ErrorMessage = waiting ? std::string(kRegNotYetConfirmed) : ErrorText();
  }
  return result;
}

}  // namespace quorvel
