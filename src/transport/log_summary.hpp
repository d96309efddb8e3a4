// A day's API log summed up for support: the requests per resource path, the answers per HTTP status,
// the failures per transport code and the slowest exchanges.
//
// An exchange is a request record ("GET"/"POST") and the "IN" or "FAIL" record that ends it (their
// forms are described with the method words in kassa_log.hpp); its duration is the time between the
// two. Records that name their exchange are paired by it, so processes that wrote the same file at
// once are told apart; records of older logs, which name none, are paired with the end that follows
// the request, as one process logs them. An "IN" without a status, as older logs have, counts under
// status "unknown". A failure counts under its transport code ("none" when it has none), and a failed
// answer of 500 or above under its status as well. A request that nothing ends (the process ended
// during the exchange) counts as having no record.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// What the summary reads of one log record.
struct TLogEntry {
  TLogEntry(int64_t id, std::string dt, std::string method, std::string detail = {},
            std::string exchange = {})
      : Id(id),
        Dt(std::move(dt)),
        Method(std::move(method)),
        Detail(std::move(detail)),
        Exchange(std::move(exchange)) {}

  int64_t Id = 0;
  std::string Dt;  // local "yyyy-mm-dd hh:nn:ss.zzz"
  std::string Method;
  std::string Detail;    // of requests, answers and failures only
  std::string Exchange;  // the exchange a request or its end belongs to; empty in older logs
};

struct TLogExchange {
  int64_t Id = 0;  // of the request record
  std::string Dt;
  std::string Method;
  std::string Path;
  std::optional<int64_t> DurationMs;  // nothing when a time stamp cannot be read
  std::string Status;                 // "200", "503", "unknown"; empty when no answer came
  std::string TransportCode;          // "10005", "10006", "none" for a failure; empty when answered
};

using TLogCounts = std::vector<std::pair<std::string, int64_t>>;

struct TLogSummary {
  TLogCounts RequestsPerPath;           // in order of first appearance
  TLogCounts AnswersPerStatus;          // answers and failed answers of 500 or above; in status order
  TLogCounts FailuresPerTransportCode;  // in code order
  int64_t NoRecord = 0;                 // requests followed by neither an answer nor a failure
  std::vector<TLogExchange> Slowest;    // answered and failed exchanges, longest first
};

// Entries in the order they were written.
TLogSummary SummarizeLog(const std::vector<TLogEntry>& Entries, size_t SlowestCount);

// The resource path of a request record's detail: the "URL: " line without scheme, host, port and
// query ("URL: http://127.0.0.1:9/api/v1/shift/get-report/?x=1" gives "/api/v1/shift/get-report/").
std::string LogRequestPath(std::string_view Detail);

// A day written "yyyy-mm-dd" exactly, a real date; nothing for any other text.
std::optional<std::chrono::year_month_day> ParseLogDay(std::string_view Day);

// A record's time stamp as milliseconds on a plain calendar count; nothing when it is not one.
std::optional<int64_t> LogTimeMs(std::string_view Dt);

}  // namespace quorvel
