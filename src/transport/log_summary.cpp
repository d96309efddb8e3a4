#include "transport/log_summary.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <unordered_map>

#include "transport/kassa_log.hpp"

namespace quorvel {
namespace {

constexpr std::string_view kUnknownStatus = "unknown";
constexpr std::string_view kNoTransportCode = "none";

// Counts of keys in order of first appearance, each found by its key: a day of receipts has a status
// path for each receipt.
class TCounter {
 public:
  explicit TCounter(TLogCounts& counts) : counts_(counts) {}
  void Add(std::string_view key) {
    const auto [it, added] = at_.try_emplace(std::string(key), counts_.size());
    if (added) {
      counts_.emplace_back(it->first, 1);
    } else {
      ++counts_[it->second].second;
    }
  }

 private:
  TLogCounts& counts_;
  std::unordered_map<std::string, size_t> at_;
};

// True when text has a digit wherever pattern has "0" and pattern's own character everywhere else.
bool Matches(std::string_view text, std::string_view pattern) {
  // Equal lengths keep pattern[i] in range and guarantee the fixed offsets that callers pass to
  // Number.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '0' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// The number of the digits text[from, from + width), which Matches has checked.
int Number(std::string_view text, size_t from, size_t width) {
  int value = 0;
  std::from_chars(text.data() + from, text.data() + from + width, value);
  return value;
}

// The status of a detail "HTTP <status>"; nothing for any other text.
std::optional<std::string_view> HttpStatus(std::string_view detail) {
  if (detail.substr(0, kLogHttpStatus.size()) != kLogHttpStatus) return std::nullopt;
  const std::string_view status = detail.substr(kLogHttpStatus.size());
  // The whole rest must be digits: "503" passes, "503 x" does not. The result is a view into
  // detail and must not outlive it.
  if (status.empty() || status.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return status;
}

// Shorter keys first, so that statuses and codes go in numeric order.
void SortByKey(TLogCounts& counts) {
  // By size first, "99" goes before "200", and "none" before "10005".
  std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
}

}  // namespace

std::optional<std::chrono::year_month_day> ParseLogDay(std::string_view Day) {
  if (!Matches(Day, "0000-00-00")) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(Number(Day, 0, 4)),
                                         std::chrono::month(static_cast<unsigned>(Number(Day, 5, 2))),
                                         std::chrono::day(static_cast<unsigned>(Number(Day, 8, 2)))};
  // The pattern lets "2023-02-30" through; ok() turns it down because that month has 28 days.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<int64_t> LogTimeMs(std::string_view Dt) {
  if (!Matches(Dt, "0000-00-00 00:00:00.000") && !Matches(Dt, "0000-00-00 00:00:00")) return std::nullopt;
  const auto date = ParseLogDay(Dt.substr(0, 10));
  const int hour = Number(Dt, 11, 2), minute = Number(Dt, 14, 2), second = Number(Dt, 17, 2);
  if (!date || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  using namespace std::chrono;
  // No time zone is applied, so the count serves for differences between stamps. Milliseconds
  // start at offset 20, which the 19-character form does not have.
  const auto time = sys_days(*date) + hours(hour) + minutes(minute) + seconds(second) +
                    milliseconds(Dt.size() > 19 ? Number(Dt, 20, 3) : 0);
  return duration_cast<milliseconds>(time.time_since_epoch()).count();
}

std::string LogRequestPath(std::string_view Detail) {
  constexpr std::string_view kPrefix = "URL: ";
  if (Detail.substr(0, kPrefix.size()) != kPrefix) return {};
  std::string_view url = Detail.substr(kPrefix.size());
  // Cut to the first line before the search for "://", so later lines cannot affect the path.
  url = url.substr(0, url.find_first_of("\r\n"));
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const size_t slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  }
  return std::string(url.substr(0, url.find_first_of("?#")));
}

TLogSummary SummarizeLog(const std::vector<TLogEntry>& Entries, size_t SlowestCount) {
  TLogSummary summary;
  std::vector<TLogExchange> closed;
  // Requests still waiting for the record that ends them, by exchange; an older log's request, which
  // names none, under "".
  std::map<std::string, TLogExchange, std::less<>> open;
  TCounter requests(summary.RequestsPerPath), statuses(summary.AnswersPerStatus),
      codes(summary.FailuresPerTransportCode);
  const auto close = [&](TLogExchange exchange, const TLogEntry& entry) {
    const auto sent = LogTimeMs(exchange.Dt), received = LogTimeMs(entry.Dt);
    if (sent && received) exchange.DurationMs = *received - *sent;
    if (!exchange.Status.empty()) statuses.Add(exchange.Status);
    if (!exchange.TransportCode.empty()) codes.Add(exchange.TransportCode);
    closed.push_back(std::move(exchange));
  };
  for (const TLogEntry& entry : Entries) {
    if (entry.Method == "GET" || entry.Method == "POST") {
      TLogExchange request{entry.Id, entry.Dt, entry.Method, LogRequestPath(entry.Detail), {}, {}, {}};
      requests.Add(request.Path);
      // An older log's process runs one exchange at a time: a new request means the last one's end
      // was never written.
      if (const auto it = open.find(entry.Exchange); it != open.end()) {
        ++summary.NoRecord;
        it->second = std::move(request);
      } else {
        open.emplace(entry.Exchange, std::move(request));
      }
      continue;
    }
    const bool answer = entry.Method == kLogIn;
    if (!answer && entry.Method != kLogFail) continue;
    const auto it = open.find(entry.Exchange);
    if (it == open.end()) continue;  // an end without its request is no exchange
    TLogExchange exchange = std::move(it->second);
    open.erase(it);
    // The first line of the detail is the status or the code.
    const std::string_view detail =
        std::string_view(entry.Detail).substr(0, entry.Detail.find_first_of("\r\n"));
    if (answer) {
      exchange.Status = HttpStatus(detail).value_or(kUnknownStatus);
    } else {
      const size_t blank = std::min(detail.find(' '), detail.size());
      exchange.TransportCode = blank == 0 ? kNoTransportCode : detail.substr(0, blank);
      if (blank < detail.size()) exchange.Status = HttpStatus(detail.substr(blank + 1)).value_or("");
    }
    close(std::move(exchange), entry);
  }
  summary.NoRecord += static_cast<int64_t>(open.size());
  SortByKey(summary.AnswersPerStatus);
  SortByKey(summary.FailuresPerTransportCode);

  std::stable_sort(closed.begin(), closed.end(), [](const TLogExchange& a, const TLogExchange& b) {
    return a.DurationMs.value_or(-1) > b.DurationMs.value_or(-1);
  });
  if (closed.size() > SlowestCount) closed.resize(SlowestCount);
  summary.Slowest = std::move(closed);
  return summary;
}

}  // namespace quorvel
