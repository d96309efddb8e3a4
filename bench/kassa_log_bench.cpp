// One API log record: at most 50 µs median. Queued is what an exchange pays for a record; written
// is a record in the file before the call returns, as a POST's request is.
#include <benchmark/benchmark.h>

#include "temp_home.hpp"
#include "transport/kassa_log.hpp"

namespace {

void BM_AddLogApi(benchmark::State& state) {
  const bool written = state.range(0) != 0;
  quorvel::testing::TempHome home;
  quorvel::TKassaLog log;
  log.SetTable("TQuorvel");
  const std::string detail =
      "URL: https://127.0.0.1/api/v1/receipt/status/?operation_id=42\r\n"
      "[HEADER] X-Kassa-Auth-Token=***\r\n";
  const std::string message = R"({"data":{"status":"SUCCESS","ticket":{"fpd":"123456789"}}})";
  for (auto _ : state) {
    log.AddLogApi("IN", detail, message);
    if (written) log.Flush();
  }
}
BENCHMARK(BM_AddLogApi)
    ->ArgName("written")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
