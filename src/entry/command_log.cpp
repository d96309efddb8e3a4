// The API log commands: a day's tables, its records and a summary for support. The day's file is
// opened read-only; a day is taken only in the form yyyy-mm-dd, so it can never lead elsewhere.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "client/quorvel.hpp"
#include "entry/command.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "platform/timezone.hpp"
#include "transport/dm.hpp"
#include "transport/kassa_log.hpp"
#include "transport/log_summary.hpp"

namespace quorvel::command {
namespace {

constexpr int64_t kDefaultRecords = 100;
constexpr int64_t kMaxRecords = 1000;
constexpr size_t kSlowest = 10;

std::chrono::year_month_day Today() {
  const std::tm now = platform::LocalCalendarTime(platform::Clock()->Now());
  return {std::chrono::year(now.tm_year + 1900), std::chrono::month(static_cast<unsigned>(now.tm_mon + 1)),
          std::chrono::day(static_cast<unsigned>(now.tm_mday))};
}

std::string DayText(std::chrono::year_month_day day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

std::chrono::year_month_day RequestedDay(const TArgs& args) {
  const std::optional<std::string> day = args.OptionalString("day");
  if (!day) return Today();
  const auto parsed = ParseLogDay(*day);
  if (!parsed) throw TCommandError("\"day\": a date \"yyyy-mm-dd\" is expected");
  return *parsed;
}

std::string RequestedTable(const TArgs& args) {
  return args.OptionalString("table").value_or("LogApi_" + std::string(kClientLogTable));
}

// What this process has logged is in the file before the file is read.
void FlushOwnLog() {
  try {
    if (TKassaLog* log = DM()->Log()) log->Flush();
  } catch (const TError&) {
    // No transport, so nothing of ours is waiting to be written.
  }
}

// The reader's own failures (no file that day, no such table) are the caller's answer as they stand.
template <class F>
TJson WithDayLog(const TArgs& args, F&& read) {
  const std::chrono::year_month_day day = RequestedDay(args);
  FlushOwnLog();
  try {
    TLogReader reader(day);
    std::error_code unknown_size;
    const std::uintmax_t bytes = std::filesystem::file_size(reader.File(), unknown_size);
    TJson answer = {{"day", DayText(day)},
                    {"file", platform::PathToUtf8(reader.File().filename())},
                    {"bytes", unknown_size ? TJson() : TJson(bytes)}};
    AppendMembers(answer, read(reader));
    return answer;
  } catch (const TLogError& e) {
    throw TCommandError(e.what());
  }
}

TJson Counts(const TLogCounts& counts) {
  TJson object = TJson::object();
  for (const auto& [key, count] : counts) AppendNewMember(object, key, count);
  return object;
}

// An exchange without a status or a transport code shows null there, so every one has the same members.
TJson TextOrNull(const std::string& text) {
  return text.empty() ? TJson() : TJson(text);
}

}  // namespace

TJson LogTables(const TArgs& args) {
  return WithDayLog(args, [](const TLogReader& reader) { return TJson{{"tables", reader.Tables()}}; });
}

TJson LogRecords(const TArgs& args) {
  const std::string table = RequestedTable(args);
  const int64_t limit = args.OptionalInteger("limit", kDefaultRecords, 1, kMaxRecords);
  const int64_t offset = args.OptionalInteger("offset", 0, 0, INT64_MAX);
  return WithDayLog(args, [&](const TLogReader& reader) {
    return TJson{{"table", table}, {"records", reader.Records(table, limit, offset)}};
  });
}

TJson LogSummary(const TArgs& args) {
  const std::string table = RequestedTable(args);
  return WithDayLog(args, [&](const TLogReader& reader) {
    const TLogSummary summary = SummarizeLog(reader.Entries(table), kSlowest);
    TJson slowest = TJson::array();
    for (const TLogExchange& exchange : summary.Slowest) {
      slowest.push_back({{"id", exchange.Id},
                         {"dt", exchange.Dt},
                         {"method", exchange.Method},
                         {"path", exchange.Path},
                         {"duration_ms", exchange.DurationMs ? TJson(*exchange.DurationMs) : TJson()},
                         {"status", TextOrNull(exchange.Status)},
                         {"transport_code", TextOrNull(exchange.TransportCode)}});
    }
    return TJson{
        {"table", table},
        {"requests", Counts(summary.RequestsPerPath)},
        {"answers_per_status", Counts(summary.AnswersPerStatus)},
        {"failures_per_transport_code", Counts(summary.FailuresPerTransportCode)},
        {"no_record", summary.NoRecord},
        {"slowest", std::move(slowest)},
    };
  });
}

}  // namespace quorvel::command
