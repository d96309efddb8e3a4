// Shifts: the X and Z reports, closing the shift, and the duration check that explains a refused
// receipt.
#include "client/shift.hpp"

#include <charconv>
#include <optional>

#include "client/service_session.hpp"
#include "model/error_codes.hpp"
#include "model/state.hpp"
#include "model/text.hpp"
#include "platform/clock.hpp"

namespace quorvel {
namespace {

using namespace std::chrono;

constexpr std::string_view kShiftReport = "/api/v1/shift/get-report/";
constexpr std::string_view kCloseShift = "/api/v1/shift/manual-close-shift/";
constexpr std::string_view kUnknownReport = "Kaspi: запрошен неизвестный тип отчёта";
// The service's words for a report of a shift that is over.
constexpr std::string_view kShiftAlreadyClosedText = "Смена уже закрыта";

// The whole text must be a number that fits an int. "12" gives 12, while "", "12a" and an
// overflowing number give -1, which ranks below any real shift number.
int ShiftNumberOrMinusOne(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return text.empty() || ec != std::errc() || end != text.data() + text.size() ? -1 : value;
}

}  // namespace

// The latest start wins, and equal starts are decided by the higher number. Numbers are compared
// as integers, so of shifts "9" and "10" with one start time the second is chosen, where a text
// comparison would pick "9". Anything but an array gives an empty entry.
TShiftEntry ChooseCurrentShift(const TJson& Shifts) {
  TShiftEntry chosen;
  if (!Shifts.is_array()) return chosen;
  // Being empty at first, this lets the first entry in whatever its values, so a list whose only
  // shift has an unreadable start or number still yields that shift.
  std::optional<std::pair<TDateTime, int>> best;
  for (const TJson& shift : Shifts) {
    const TDateTime start = ParseServiceDateTime(GetJsonValue(shift, "start_time", true));
    const int number = ShiftNumberOrMinusOne(GetJsonValue(shift, "shift_number", true));
    if (best && !(start > best->first || (start == best->first && number > best->second))) continue;
    best = {start, number};
    // The service's own texts are kept rather than the parsed values, which serve only for the
    // comparison.
    chosen = {GetJsonValue(shift, "shift_number", true), GetJsonValue(shift, "start_time", true),
              GetJsonValue(shift, "end_time", true)};
  }
  return chosen;
}

// Only the last return says expired; whenever the data is missing or unreadable the verdict is
// false, and Decision tells why for the log.
TShiftVerdict JudgeShiftDuration(const TShiftEntry& Shift, std::string_view ErrorText, TDateTime Now) {
  if (Shift.Number.empty()) {
    std::string decision = "current shift not found, no decision";
    if (const std::string_view why = Trim(ErrorText); !why.empty()) decision += ": " + std::string(why);
    return {false, decision};
  }
  const TDateTime start = ParseServiceDateTime(Shift.StartTime);
  const TDateTime end = ParseServiceDateTime(Shift.EndTime);
  if (start == 0) return {false, "start_time not parsed, no decision"};
  const TUtcTime started = FromDateTime(start);
  // An end above 0 means the shift was closed. One closed later than this margin is not settled
  // here and goes on to the age test.
  if (end > 0 && started + kShiftClosedEarly > FromDateTime(end))
    return {false, "shift closed before 24 hours, not expired"};
  const TUtcTime now = FromDateTime(Now);
  // The subtraction runs from the later time to the earlier, so the figure is not negative when
  // the start lies ahead of the clock. It is cut to whole hours for the text only: an age of 23
  // hours 59 minutes reads as 23.
  const auto hours = duration_cast<std::chrono::hours>(now > started ? now - started : started - now).count();
  // The unrounded times decide, and a shift exactly kShiftLimit old already counts as expired.
  if (started + kShiftLimit > now)
    return {false, "started " + std::to_string(hours) + " hours ago, not expired"};
  return {true, "started " + std::to_string(hours) + " hours ago, expired"};
}

TShiftEntry TServiceSession::FindCurrentShift(TServiceReply& Reply) {
  // A week back to tomorrow in the computer's own days, so a shift opened just before midnight is seen.
  const sys_days today = LocalDay(platform::Clock()->Now());
  // On the 10th this asks for the 3rd to the 11th.
  const TRequestParameterList days = {{"date_start", FormatDay(today - std::chrono::days(7))},
                                      {"date_end", FormatDay(today + std::chrono::days(1))}};
  // The reply is handed out instead of being kept, so each caller chooses: GetCurrentShift makes
  // it the operation's, ShiftExpired uses it for the log alone.
  Reply = AskService(kShiftList, TRequestMethod::Get, nullptr, days);
  if (!Reply.Ok) return {};
  // This pointer must stay alive while shifts is used, since shifts points into the same JSON.
  const std::shared_ptr<const TJson> answer = Reply.Exchange.Json();
  const TJson* shifts = FindJsonValue(*answer, "data");
  return shifts == nullptr ? TShiftEntry() : ChooseCurrentShift(*shifts);
}

void TServiceSession::GetCurrentShift(std::string& StartTime, std::string& EndTime,
                                      std::string& ShiftNumber) {
  auto lock = Acquire();
  TServiceReply reply;
  TShiftEntry current = FindCurrentShift(reply);
  // Keeping the reply lets IntReport tell two cases apart when the number is empty: an empty error
  // text means there is no shift, any other text means the request failed.
  Keep(std::move(reply));
  StartTime = std::move(current.StartTime);
  EndTime = std::move(current.EndTime);
  ShiftNumber = std::move(current.Number);
}

void TServiceSession::CurrentShiftNumber(std::string& ShiftNumber) {
  std::string start, end;
  GetCurrentShift(start, end, ShiftNumber);
}

bool TServiceSession::ShiftExpired() {
  auto lock = Acquire();
  // The caller's failure is what the operator must see: the check leaves no trace but its log entry.
  TServiceReply reply;
  // Keep is not called here, so errors_ and the last exchange stay the caller's. A refused token
  // is still marked bad, because AskService does that itself.
  const TShiftEntry shift = FindCurrentShift(reply);
  const TShiftVerdict verdict =
      JudgeShiftDuration(shift, JoinErrorLines(reply.Errors.Lines), ToDateTime(NowUTC()));
  if (TKassaLog* log = dm_.Log()) {
    log->AddLogApi("SHIFT", "shift duration check",
                   "shift_number=" + shift.Number + "; start_time=" + shift.StartTime +
                       "; end_time=" + shift.EndTime + "; " + verdict.Decision);
  }
  return verdict.Expired;
}

// Null means the request failed, with the reason in errors_. The shared pointer keeps the answer
// usable after a later request replaces last_exchange_.
std::shared_ptr<const TJson> TServiceSession::GetShiftReport(const std::string& ShiftNumber) {
  auto lock = Acquire();
  if (!ServiceRequest(kShiftReport, TRequestMethod::Get, nullptr, {{"shift_number", ShiftNumber}}))
    return nullptr;
  return last_exchange_.Json();
}

std::shared_ptr<const TJson> TServiceSession::CloseShift() {
  auto lock = Acquire();
  if (!ServiceRequest(kCloseShift, TRequestMethod::Post)) return nullptr;
  return last_exchange_.Json();
}

TGeneralKassaReport TServiceSession::ParseShiftReport(const TJson& Answer) {
  const TKassaAuthorization login = LoginData.Get();
  const auto amount = [&](std::string_view path) { return AnswerText(Answer, path, false); };
  TGeneralKassaReport r;
  r.Created_at = amount("data.shift_start");
  // A shift still open has a null end, which AnswerText turns into an empty text.
  r.Closed_at = amount("data.shift_end");
  r.Company.Name = login.Name;
  r.Company.Bin = login.Bin;
  r.Company.Operator_name = kOfdShortName;
  r.Kassa.OfdName = kOfdShortName;
  r.Kassa.Shift = AnswerText(Answer, "data.shift_number", true);
  r.Kassa.Factory_number = KassaFactoryNumber();
  r.Start_shift.Sell = amount("data.cash_amount_on_opening");
  r.Finish_shift.Sell = amount("data.cash_amount_on_close");
  r.Sell.Summ = amount("data.total");
  r.Sell.Cash = amount("data.cash_total");
  r.Sell.Cart = amount("data.card_total");
  r.Sell.Count = amount("data.receipt_cnt");
  r.Return_sell.Summ = amount("data.return_total");
  r.Add_cash = amount("data.replenishment_sum");
  r.Reduce_cash = amount("data.withdrawal_sum");
  // The closing cash fills both this field and Finish_shift.Sell, just as the receipt count fills
  // both Sell.Count and Documents_count.
  r.Balance = amount("data.cash_amount_on_close");
  r.Documents_count = amount("data.receipt_cnt");
  return r;
}

TGeneralKassaReport TServiceSession::IntReport(char Report) {
  auto lock = Acquire();
  TGeneralKassaReport result;
  // The result starts as an error, so every path that obtains no report stays one. Without a token
  // it returns at once, before any request and with no message.
  result.Status = "Error";
  if (fToken.empty()) return result;

  std::shared_ptr<const TJson> answer;
  std::optional<TErrorState> close_failure;
  std::string number;
  bool no_shift = false;
  switch (Report) {
    case 'X':
      CurrentShiftNumber(number);
      if (!number.empty()) {
        answer = GetShiftReport(number);
      } else if (ErrorText().empty()) {
        // The service answered with no shift at all: the operator is told so, not left with nothing.
        no_shift = true;
        errors_.Add(std::string(kNoActiveShift));
      }
      break;
    case 'Z':
      if (const std::shared_ptr<const TJson> closed = CloseShift()) {
        number = AnswerText(*closed, "data.shift_number", true);
      } else {
        // The copy must be made now, because the requests for the shift number and the figures
        // each replace errors_.
        close_failure = errors_;  // what the operator is told, whatever the figures meet
      }
      // A close that was refused still shows the figures of the latest shift.
      if (number.empty()) CurrentShiftNumber(number);
      if (!number.empty()) answer = GetShiftReport(number);
      break;
    default:
      errors_.Add(std::string(kUnknownReport));
      break;
  }
  if (answer) {
    result = ParseShiftReport(*answer);
    // This status is provisional: the checks below can turn it back into an error while the
    // figures stay in the result.
    result.Status = "Ok";
  }

  // A failed close outranks a report that was then fetched. If the close is refused and shift 57
  // is found and read, the result holds the figures of 57 with status "Error" and the reason for
  // the refusal.
  if (close_failure && !JoinErrorLines(close_failure->Lines).empty()) {
    result.Status = "Error";
    result.ErrorMessage = JoinErrorLines(close_failure->Lines);
    result.ErrorCode = MatchErrorCode(close_failure->Codes, result.ErrorMessage, UnifiedErrorTable());
    // When the table matches nothing, the transport code recorded with the failed close is used.
    if (result.ErrorCode.empty()) result.ErrorCode = close_failure->Transport;
  } else if (MarkFailure(result.Status, result.ErrorMessage) == TFailure::kErrors) {
    // This text is looked for before no_shift is considered, and a rejected token reaches neither,
    // since MarkFailure then returns kToken.
    if (result.ErrorMessage.find(kShiftAlreadyClosedText) != std::string::npos) {
      result.ErrorCode = kCodeShiftAlreadyClosed;
    } else if (no_shift) {
      result.ErrorCode = kCodeNoShift;
    }
  }
  return result;
}

}  // namespace quorvel
