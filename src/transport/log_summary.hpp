// A day's API log summed up for support: which requests went where, which got an answer, and the
// slowest exchanges.
//
// The log records a request ("GET"/"POST", its "URL: " line in the detail) and, when an answer below
// HTTP 500 came, an "IN" record after it. It records neither the answer's HTTP status nor the
// transport code of a failure, so the summary tells only answered from unanswered (a transport
// failure or a 5xx answer), and an exchange's duration is the time between its two records.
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
  int64_t Id = 0;
  std::string Dt;  // local "yyyy-mm-dd hh:nn:ss.zzz"
  std::string Method;
  std::string Detail;  // of requests only: the "URL: " line and the parameter lines
};

struct TLogExchange {
  int64_t Id = 0;  // of the request record
  std::string Dt;
  std::string Method;
  std::string Path;
  std::optional<int64_t> DurationMs;  // only when answered
};

struct TLogSummary {
  std::vector<std::pair<std::string, int64_t>> RequestsPerPath;  // in order of first appearance
  int64_t Answered = 0;
  int64_t Unanswered = 0;
  std::vector<std::pair<std::string, int64_t>> UnansweredPerPath;
  std::vector<TLogExchange> Slowest;  // answered exchanges, longest first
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
