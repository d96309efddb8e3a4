// One API log record: at most 50 µs median.
#include <benchmark/benchmark.h>

#include "temp_home.hpp"
#include "transport/kassa_log.hpp"

namespace {

void BM_AddLogApi(benchmark::State& state) {
  quorvel::testing::TempHome home;
  quorvel::TKassaLog log;
  log.SetTable("TQuorvel");
  const std::string detail = "URL: https://127.0.0.1/api/v1/receipt/status/?operation_id=42\r\n"
                             "[HEADER] X-Kassa-Auth-Token=***\r\n";
  const std::string message = R"({"data":{"status":"SUCCESS","ticket":{"fpd":"123456789"}}})";
  for (auto _ : state) log.AddLogApi("IN", detail, message);
}
BENCHMARK(BM_AddLogApi)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
