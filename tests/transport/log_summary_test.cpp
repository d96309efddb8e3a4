#include "transport/log_summary.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Counts = std::vector<std::pair<std::string, int64_t>>;

TEST(LogSummary, PairsEachRequestWithTheAnswerThatFollowsIt) {
  const std::string shifts = "URL: https://kassa.test/api/v1/shift/get-shift-list/?dateFrom=1&dateTo=2\r\n";
  const std::string create =
      "URL: https://kassa.test/api/v1/receipt/create_new_receipt/\r\n[HEADER / E] a=b\r\n";
  const std::string device = "URL: http://127.0.0.9:8080/v2/deviceinfo\r\n";
  const std::vector<TLogEntry> entries = {
      {1, "2024-05-01 10:00:00.000", "INFO", ""},
      {2, "2024-05-01 10:00:00.100", "GET", shifts},
      {3, "2024-05-01 10:00:00.350", "IN", ""},  // 250 ms
      {4, "2024-05-01 10:00:01.000", "POST", create},
      {5, "2024-05-01 10:00:01.010", "WARN", ""},  // a note in between does not end the exchange
      {6, "2024-05-01 10:00:02.000", "IN", ""},    // 1000 ms
      {7, "2024-05-01 10:00:03.000", "GET", device},
      {8, "2024-05-01 10:00:04.000", "GET", shifts},  // the terminal gave no answer
      {9, "2024-05-01 10:00:04.005", "IN", ""},       // 5 ms
      {10, "2024-05-01 10:00:05.000", "IN", ""},      // an answer record without a request is no exchange
      {11, "2024-05-01 23:59:59.990", "POST", create},
      {12, "2024-05-02 00:00:00.020", "IN", ""},       // 30 ms across midnight
      {13, "2024-05-02 00:00:01.000", "GET", device},  // still open when the log ends
  };
  const TLogSummary summary = SummarizeLog(entries, 3);
  EXPECT_EQ(summary.RequestsPerPath, (Counts{{"/api/v1/shift/get-shift-list/", 2},
                                             {"/api/v1/receipt/create_new_receipt/", 2},
                                             {"/v2/deviceinfo", 2}}));
  EXPECT_EQ(summary.Answered, 4);
  EXPECT_EQ(summary.Unanswered, 2);
  EXPECT_EQ(summary.UnansweredPerPath, (Counts{{"/v2/deviceinfo", 2}}));
  ASSERT_EQ(summary.Slowest.size(), 3u);
  EXPECT_EQ(summary.Slowest[0].Id, 4);
  EXPECT_EQ(summary.Slowest[0].DurationMs, 1000);
  EXPECT_EQ(summary.Slowest[0].Method, "POST");
  EXPECT_EQ(summary.Slowest[1].Id, 2);
  EXPECT_EQ(summary.Slowest[1].DurationMs, 250);
  EXPECT_EQ(summary.Slowest[2].Id, 11);
  EXPECT_EQ(summary.Slowest[2].DurationMs, 30);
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

  EXPECT_EQ(LogTimeMs("2024-05-01 10:00:00.250").value() - LogTimeMs("2024-05-01 10:00:00").value(), 250);
  for (const char* bad : {"", "2024-05-01", "2024-05-01 24:00:00", "2024-02-30 10:00:00",
                          "2024-05-01T10:00:00", "2024-05-01 10:00:00.25", "0000-00-00 00:00:00"}) {
    EXPECT_FALSE(LogTimeMs(bad)) << bad;
  }
  EXPECT_TRUE(ParseLogDay("2024-02-29"));
  for (const char* bad :
       {"2023-02-29", "2024-1-01", "2024-01-01x", "../../etc", "2024/01/01", " 2024-01-01", ""}) {
    EXPECT_FALSE(ParseLogDay(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvel
