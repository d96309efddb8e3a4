/*
 * Checks how a list of log rows is turned into figures about HTTP exchanges, and how the small
 * readers of paths, times and days treat good and bad text. The first test feeds hand-made rows
 * through the summary and compares the counts per path, status and transport code, then the
 * slowest exchanges. The second test tries the readers one by one on literal strings.
 */
#include "transport/log_summary.hpp"

#include <gtest/gtest.h>

#include <iterator>

namespace quorvel {
namespace {

using Counts = std::vector<std::pair<std::string, int64_t>>;

TEST(LogSummary, PairsEachRequestWithTheAnswerOrFailureThatFollowsIt) {
  const std::string shifts = "URL: https://kassa.test/api/v1/shift/get-shift-list/?dateFrom=1&dateTo=2\r\n";
  // Parameter lines follow the address after a line break and must not end up in the path.
  const std::string create =
      "URL: https://kassa.test/api/v1/receipt/create_new_receipt/\r\n[HEADER / E] a=b\r\n";
  const std::string device = "URL: http://127.0.0.9:8080/v2/deviceinfo\r\n";
  // Rows pair up by order alone: an IN or FAIL closes the request that is still open, and a new
  // request takes the place of an open one.
  const std::vector<TLogEntry> entries = {
      {1, "2024-05-01 10:00:00.000", "INFO", ""},
      {2, "2024-05-01 10:00:00.100", "GET", shifts},
      {3, "2024-05-01 10:00:00.350", "IN", "HTTP 200"},  // 250 ms
      {4, "2024-05-01 10:00:01.000", "POST", create},
      {5, "2024-05-01 10:00:01.010", "WARN", ""},  // a note in between does not end the exchange
      {6, "2024-05-01 10:00:02.000", "IN", ""},    // 1000 ms; an older log's answer, status unknown
      {7, "2024-05-01 10:00:03.000", "GET", device},
      {8, "2024-05-01 10:00:04.000", "GET", shifts},      // the device request got no record of its end
      {9, "2024-05-01 10:00:04.005", "FAIL", "10005"},    // 5 ms
      {10, "2024-05-01 10:00:05.000", "IN", "HTTP 200"},  // an end without a request is no exchange
      {11, "2024-05-01 10:00:05.500", "FAIL", "10006"},
      {12, "2024-05-01 23:59:59.990", "POST", create},
      {13, "2024-05-02 00:00:00.020", "FAIL", "10006 HTTP 503"},  // 30 ms across midnight
      {14, "2024-05-02 00:00:00.500", "GET", shifts},
      {15, "2024-05-02 00:00:02.500", "IN", "HTTP 401"},  // 2000 ms
      {16, "2024-05-02 00:00:03.000", "GET", shifts},
      {17, "2024-05-02 00:00:03.400", "FAIL", "10006"},  // 400 ms
      {18, "2024-05-02 00:00:04.000", "POST", create},
      {19, "2024-05-02 00:00:04.001", "FAIL", ""},     // 1 ms; a failure without a transport code
      {20, "2024-05-02 00:00:05.000", "GET", device},  // still open when the log ends
  };
  const TLogSummary summary = SummarizeLog(entries, 5);
  // Requests count here whether or not they ended: the device path gets its 2 from rows 7 and 20,
  // and neither has an end.
  EXPECT_EQ(summary.RequestsPerPath, (Counts{{"/api/v1/shift/get-shift-list/", 4},
                                             {"/api/v1/receipt/create_new_receipt/", 3},
                                             {"/v2/deviceinfo", 2}}));
  // Row 13 counts in two tables because its failure also carries an HTTP status: 503 here and
  // 10006 below. Row 10 is left out, which keeps 200 at 1.
  EXPECT_EQ(summary.AnswersPerStatus, (Counts{{"200", 1}, {"401", 1}, {"503", 1}, {"unknown", 1}}));
  EXPECT_EQ(summary.FailuresPerTransportCode, (Counts{{"none", 1}, {"10005", 1}, {"10006", 2}}));
  EXPECT_EQ(summary.NoRecord, 2);

  struct Slow {
    int64_t id;
    const char* method;
    const char* path;
    int64_t duration_ms;
    const char* status;
    const char* transport_code;
  };
  // Seven requests have an end, and the limit of 5 passed above drops the 5 ms and 1 ms ones. The
  // longest comes first, with failures and answers ranked together.
  const Slow slowest[] = {
      {14, "GET", "/api/v1/shift/get-shift-list/", 2000, "401", ""},
      {4, "POST", "/api/v1/receipt/create_new_receipt/", 1000, "unknown", ""},
      {16, "GET", "/api/v1/shift/get-shift-list/", 400, "", "10006"},
      {2, "GET", "/api/v1/shift/get-shift-list/", 250, "200", ""},
      {12, "POST", "/api/v1/receipt/create_new_receipt/", 30, "503", "10006"},
  };
  // A fatal check, because the loop below indexes Slowest by the size of the expected table.
  ASSERT_EQ(summary.Slowest.size(), std::size(slowest));
  for (size_t i = 0; i < std::size(slowest); ++i) {
    SCOPED_TRACE(i);
    const TLogExchange& got = summary.Slowest[i];
    EXPECT_EQ(got.Id, slowest[i].id);
    // Ids run from 1 without gaps in the input, so id - 1 is the row's index. The time kept is
    // that of the request, not of its end.
    EXPECT_EQ(got.Dt, entries[static_cast<size_t>(slowest[i].id - 1)].Dt);
    EXPECT_EQ(got.Method, slowest[i].method);
    EXPECT_EQ(got.Path, slowest[i].path);
    EXPECT_EQ(got.DurationMs, slowest[i].duration_ms);
    EXPECT_EQ(got.Status, slowest[i].status);
    EXPECT_EQ(got.TransportCode, slowest[i].transport_code);
  }
}

TEST(LogSummary, ReadsTheLogsOwnForms) {
  struct PathCase {
    const char* detail;
    const char* path;
  };
  const PathCase paths[] = {
      {"URL: http://127.0.0.1:5000/api/v1/x/?a=1\r\nmore", "/api/v1/x/"},
      {"URL: https://host/v3/refresh", "/v3/refresh"},
      {"URL: https://host", "/"},
      {"URL: /relative?x", "/relative"},
      {"", ""},
      {"no url line", ""},
  };
  for (const PathCase& c : paths) EXPECT_EQ(LogRequestPath(c.detail), c.path) << c.detail;

  // Comparing a difference keeps the test free of any epoch or time zone. It also shows that the
  // milliseconds may be left out.
  EXPECT_EQ(LogTimeMs("2024-05-01 10:00:00.250").value() - LogTimeMs("2024-05-01 10:00:00").value(), 250);
  // A fraction needs three digits, and the day must exist in the calendar, so February 30 is
  // refused although its form is right.
  for (const char* bad : {"", "2024-05-01", "2024-05-01 24:00:00", "2024-02-30 10:00:00",
                          "2024-05-01T10:00:00", "2024-05-01 10:00:00.25", "0000-00-00 00:00:00"}) {
    EXPECT_FALSE(LogTimeMs(bad)) << bad;
  }
  EXPECT_TRUE(ParseLogDay("2024-02-29"));
  // The whole text must be a day: 2023 had no February 29, and one extra character at either end
  // is enough for a refusal.
  for (const char* bad :
       {"2023-02-29", "2024-1-01", "2024-01-01x", "../../etc", "2024/01/01", " 2024-01-01", ""}) {
    EXPECT_FALSE(ParseLogDay(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvel
