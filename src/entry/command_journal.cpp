// The receipt journal commands: what the journal holds, and a receipt asked about now.
#include <chrono>
#include <cstdio>

#include "client/quorvel.hpp"
#include "entry/command.hpp"
#include "entry/frame.hpp"
#include "transport/log_summary.hpp"

namespace quorvel::command {
namespace {

constexpr int64_t kMaxRows = 1000;

std::string UtcText(int64_t Millis) {
  // Calendar arithmetic rather than the C library's gmtime: the same on every system and for every year.
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds{Millis}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{floor<seconds>(at - day)};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

TJson RowJson(const TJournalRow& row) {
  return {
      {"operation_id", row.OperationId}, {"state", row.State},      {"started_at", UtcText(row.StartedAt)},
      {"answered", row.Answered},        {"given_up", row.GivenUp}, {"body_hash", row.BodyHash}};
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
    since = JournalMillis(std::chrono::sys_days(*parsed));
  }
  const int64_t limit = args.OptionalInteger("limit", 100, 1, kMaxRows);
  std::vector<TJournalRow> rows;
  if (!KassaClient()->UseJournal(
          [&](TReceiptJournal& journal) { rows = journal.List(state, since, static_cast<size_t>(limit)); }))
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
  std::string failure;
  std::optional<TJson> answer = entry::RunInBackground<TJson>(
      entry::TRunChoices::TLogIn::kFirst, entry::TRunChoices::TWhenBusy::kQueue,
      [id](TQuorvel& client) {
        client.Transport().ClearErrorList();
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
