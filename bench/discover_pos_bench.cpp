// The terminal scan when nothing answers: the sweep must stay short enough for the operator's
// "Найти терминал" and for a token renewal that has lost its terminal.
#include <benchmark/benchmark.h>

#include "client/quorvel.hpp"
#include "model/state.hpp"
#include "temp_home.hpp"

namespace quorvel {
namespace {

void BM_DiscoverPos(benchmark::State& state) {
  testing::TempHome home;
  LoginData.Set({});
  // The 1 021 hosts of a /22 moved into loopback, where nothing listens on port 8080.
  std::vector<std::string> targets;
  for (const std::string& host : ListLocalHosts({{"10.1.2.3", "255.255.252.0"}}))
    targets.push_back("127.255." + host.substr(std::string_view("10.1.").size()));
  TQuorvel client(std::make_shared<TDM>());
  client.SetScanTargets([&] { return targets; });
  for (auto _ : state) {
    std::string host, id;
    if (client.DiscoverPos(host, id)) state.SkipWithError(("something answers on " + host).c_str());
  }
  state.counters["targets"] = static_cast<double>(targets.size());
}
BENCHMARK(BM_DiscoverPos)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace quorvel
