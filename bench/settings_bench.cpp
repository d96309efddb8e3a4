// Every export reloads the settings before it starts, so the reload sits on the till's path.
#include <benchmark/benchmark.h>

#include "settings/settings_store.hpp"
#include "temp_home.hpp"
#include "ui/ui.hpp"

namespace quorvel {
namespace {

void BM_LoadSettings(benchmark::State& state) {
  testing::TempHome home;
  TKassaAuthorization s{"login",
                        "kassa-token-0123456789",
                        "ZNK-1",
                        "https://kassa.example/api",
                        "127.0.0.5",
                        "2",
                        "ТОО «Ромашка»",
                        "123456789012",
                        "5000",
                        "12",
                        "13",
                        "1",
                        "0",
                        "1",
                        "pay"};
  SaveSettings(s);
  WriteSetting("KTK", "kassa-token-0123456789");  // a store of realistic size
  for (auto _ : state) benchmark::DoNotOptimize(LoadSettings());
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace quorvel
