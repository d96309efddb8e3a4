// The receipt journal commands: what the journal holds, and a receipt asked about now.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "client/quorvel.hpp"
#include "entry/command.hpp"
#include "entry/frame.hpp"
#include "platform/process.hpp"
#include "platform/timezone.hpp"
#include "transport/json_value.hpp"
#include "transport/log_summary.hpp"

namespace quorvel::command {
namespace {

// Answers two requests about the receipt journal. JournalList checks its filters, reads the
// matching rows through the client's journal and turns them into JSON with UTC times.
// JournalVerify runs in the background: it asks about one receipt first and reads its journal row
// afterwards, so the state it answers is the one held after the verdict.
constexpr int64_t kMaxRows = 1000;

// The time as the till's clock shows it, with its offset, as a receipt's time reads
// (2026-12-15T02:44:21+05:00). The offset is what the local calendar time differs from UTC by at that
// instant, so the hour that a clock set back repeats still reads right.
std::string LocalText(int64_t Millis) {
  using namespace std::chrono;
  const sys_seconds at = floor<seconds>(sys_time<milliseconds>{milliseconds{Millis}});
  const std::tm local = platform::LocalCalendarTime(at);
  const sys_days day =
      sys_days(year_month_day(year(local.tm_year + 1900), month(static_cast<unsigned>(local.tm_mon + 1)),
                              std::chrono::day(static_cast<unsigned>(local.tm_mday))));
  const sys_seconds wall = day + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
  const long offset = static_cast<long>((wall - at).count());
  const long minutes_east = (offset < 0 ? -offset : offset) / 60;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', minutes_east / 60, minutes_east % 60);
  return text;
}

// Unix milliseconds of the local midnight that starts Day.
int64_t LocalDayStart(std::chrono::year_month_day Day) {
  const platform::LocalTime midnight{static_cast<int>(Day.year()),
                                     static_cast<int>(static_cast<unsigned>(Day.month())),
                                     static_cast<int>(static_cast<unsigned>(Day.day())),
                                     0,
                                     0,
                                     0};
  const int64_t offset = platform::LocalUtcOffsetSeconds(midnight).value_or(0);
  return JournalMillis(std::chrono::sys_days(Day)) - offset * 1000;
}

// A row left in "sending" by a till that no longer runs: its sending ended without its state, so the
// service may hold the receipt or not, as for an uncertain one. This process sends nothing while it
// lists, so its own rows are never left.
bool LeftSending(const TJournalRow& Row) {
  return Row.State == journal_state::Sending &&
         !(Row.OwnerPid > 0 && platform::ProcessRunning(Row.OwnerPid, Row.OwnerStart));
}

TJson RowJson(const TJournalRow& row) {
  // The receipt's number, once the service registered it.
  std::string number;
  const TJsonParsed answer = ParseJsonLimited(row.Answer);
  if (const TJson* fpd = answer.Error.empty() ? FindJsonValue(answer.Value, "data.ticket.fpd") : nullptr)
    number = fpd->is_string() ? fpd->get<std::string>() : fpd->dump();
  TJson json = {{"operation_id", row.OperationId},
                {"state", row.State},
                {"started_at", LocalText(row.StartedAt)},
                {"amount", row.Amount},
                {"receipt_number", number},
                {"answered", row.Answered},
                {"given_up", row.GivenUp},
                {"body_hash", row.BodyHash}};
  if (row.State == journal_state::Sending) json["in_flight"] = !LeftSending(row);
  return json;
}

std::string_view VerdictName(TQuorvel::TVerdict Verdict) {
  switch (Verdict) {
    case TQuorvel::TVerdict::kRegistered:
      return "registered";
    case TQuorvel::TVerdict::kRejected:
      return "rejected";
    case TQuorvel::TVerdict::kUnknown:
      return "unknown";
    case TQuorvel::TVerdict::kInProgress:
      return "in_progress";
    case TQuorvel::TVerdict::kNoAnswer:
      return "no_answer";
    case TQuorvel::TVerdict::kRefused:
      return "refused";
  }
  // Reached only by a value outside the enumerators above.
  return "";
}

}  // namespace

TJson JournalList(const TArgs& args) {
  const std::string state = args.OptionalString("state").value_or("");
  if (!state.empty() && !JournalStateKnown(state))
    throw TCommandError("\"state\": sending, accepted, registered, failed or uncertain is expected");
  int64_t since = 0;
  if (const std::optional<std::string> day = args.OptionalString("since")) {
    const auto parsed = ParseLogDay(*day);
    if (!parsed) throw TCommandError("\"since\": a date \"yyyy-mm-dd\" is expected");
    since = LocalDayStart(*parsed);
  }
  const int64_t limit = args.OptionalInteger("limit", 100, 1, kMaxRows);
  std::vector<TJournalRow> rows;
  if (!KassaClient()->UseJournal([&](TReceiptJournal& journal) {
        rows = journal.List(state, since, static_cast<size_t>(limit));
        if (state != journal_state::Uncertain) return;
        // The rows whose fate is as open as an uncertain one's, newest first with them.
        for (TJournalRow& row : journal.List(journal_state::Sending, since, static_cast<size_t>(limit)))
          if (LeftSending(row)) rows.push_back(std::move(row));
        std::stable_sort(rows.begin(), rows.end(), [](const TJournalRow& a, const TJournalRow& b) {
          return a.StartedAt > b.StartedAt;
        });
        if (rows.size() > static_cast<size_t>(limit)) rows.resize(static_cast<size_t>(limit));
      }))
    throw TCommandError("the receipt journal is unavailable: " + KassaClient()->JournalProblem());
  TJson list = TJson::array();
  for (const TJournalRow& row : rows) list.push_back(RowJson(row));
  return {{"rows", std::move(list)}};
}

// The row of one receipt as the journal holds it now; nothing is sent.
TJson JournalGet(const TArgs& args) {
  const std::string id = args.String("operation_id");
  if (id.empty()) throw TCommandError("\"operation_id\": a text that is not empty is expected");
  std::optional<TJournalRow> row;
  if (!KassaClient()->UseJournal([&](TReceiptJournal& journal) { row = journal.Find(id); }))
    throw TCommandError("the receipt journal is unavailable: " + KassaClient()->JournalProblem());
  return {{"row", row ? RowJson(*row) : TJson()}};
}

TJson JournalVerify(const TArgs& args) {
  const std::string id = args.String("operation_id");
  if (id.empty()) throw TCommandError("\"operation_id\": a text that is not empty is expected");
  // Only a receipt the journal holds has a row to bring up to date; another id is most likely mistyped,
  // and asking the service about it would answer "unknown" as if the receipt were safe to send again.
  std::optional<TJournalRow> held;
  if (!KassaClient()->UseJournal([&](TReceiptJournal& journal) { held = journal.Find(id); }))
    throw TCommandError("the receipt journal is unavailable: " + KassaClient()->JournalProblem());
  if (!held)
    throw TCommandError("\"operation_id\": the receipt journal holds no receipt " + id +
                        " (journal list shows the ones it holds); nothing was asked");
  std::string failure;
  std::optional<TJson> answer = entry::RunInBackground<TJson>(
      entry::TRunChoices::TLogIn::kFirst, entry::TRunChoices::TWhenBusy::kQueue,
      [id](TQuorvel& client) {
        client.ClearErrors();
        std::shared_ptr<const TJson> status;
        const TQuorvel::TVerdict verdict = client.VerifyReceipt(id, status);
        TJson result = {{"operation_id", id}, {"verdict", VerdictName(verdict)}};
        if (status)
          result["ticket"] = status->contains("data") ? (*status)["data"].value("ticket", TJson()) : TJson();
        if (verdict == TQuorvel::TVerdict::kNoAnswer || verdict == TQuorvel::TVerdict::kRefused)
          result["message"] = client.ErrorText();
        std::optional<TJournalRow> row;
        client.UseJournal([&](TReceiptJournal& journal) { row = journal.Find(id); });
        result["state"] = row ? TJson(row->State) : TJson();
        return result;
      },
      failure);
  if (!answer) throw TCommandError(failure);
  return std::move(*answer);
}

}  // namespace quorvel::command
