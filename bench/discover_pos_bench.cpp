// The terminal scan when nothing answers: the sweep must stay short enough for the operator's
// "Найти терминал" and for a token renewal that has lost its terminal.
//
// On loopback every probe is refused at once. On a real network most addresses are empty and a probe
// waits out its whole time-out; the silent cases make that happen on loopback with a rule that drops
// the SYNs to the targets. Such a rule is set only inside a network namespace that holds nothing but
// loopback (as ./run.sh bench makes), where it can touch no real traffic and goes with the namespace.
#include <benchmark/benchmark.h>
#include <net/if.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "client/quorvel.hpp"
#include "model/state.hpp"
#include "temp_home.hpp"

namespace quorvel {
namespace {

constexpr const char* kTargetNet = "127.255.0.0/16";

// Whether this process's network has no interface but loopback.
bool OnlyLoopback() {
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return false;
  bool only_lo = true;
  for (const struct if_nameindex* i = names; i->if_index != 0; ++i)
    only_lo = only_lo && std::string(i->if_name) == "lo";
  if_freenameindex(names);
  return only_lo;
}

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Drops what is sent to the targets' port 8080 for its life, with nft or else iptables; Why() tells why not
// when neither could.
class DropRule {
 public:
  DropRule() {
    if (!OnlyLoopback()) {
      why_ = "not in a loopback-only network namespace (run it with ./run.sh bench)";
      return;
    }
    const std::string port = std::to_string(kPosPort);
    // Dropped on input: a packet dropped on its way out fails the connect at once instead.
    if (Run("nft 'add table ip quorvel_bench; add chain ip quorvel_bench input { type filter hook input "
            "priority 0; }; add rule ip quorvel_bench input ip daddr " +
            std::string(kTargetNet) + " tcp dport " + port + " drop'")) {
      remove_ = "nft delete table ip quorvel_bench";
    } else if (const std::string rule =
                   std::string("INPUT -d ") + kTargetNet + " -p tcp --dport " + port + " -j DROP";
               Run("iptables -I " + rule)) {
      remove_ = "iptables -D " + rule;
    } else {
      why_ = "neither nft nor iptables may add a drop rule here";
      return;
    }
    std::fprintf(stderr, "silent targets: SYNs to %s port %s dropped by \"%s\"'s rule in this namespace\n",
                 kTargetNet, port.c_str(), remove_.substr(0, remove_.find(' ')).c_str());
  }
  ~DropRule() {
    if (!remove_.empty()) Run(remove_);
  }
  DropRule(const DropRule&) = delete;
  DropRule& operator=(const DropRule&) = delete;

  const std::string& Why() const { return why_; }

 private:
  std::string remove_;
  std::string why_;
};

// The hosts of the subnet 10.1.2.3/Mask moved into 127.255.0.0/16.
std::vector<std::string> Targets(const char* Mask) {
  std::vector<std::string> targets;
  for (const std::string& host : ListLocalHosts({{"10.1.2.3", Mask}}))
    targets.push_back("127.255." + host.substr(std::string_view("10.1.").size()));
  return targets;
}

void BM_DiscoverPos(benchmark::State& state, const char* Mask, bool Silent) {
  testing::TempHome home;
  LoginData.Set({});
  std::optional<DropRule> drop;
  if (Silent) {
    drop.emplace();
    if (!drop->Why().empty()) {
      std::fprintf(stderr, "silent case skipped: %s\n", drop->Why().c_str());
      state.SkipWithError(("no drop rule: " + drop->Why()).c_str());
      return;
    }
  }
  const std::vector<std::string> targets = Targets(Mask);
  TQuorvel client(std::make_shared<TDM>());
  client.SetScanTargets([&] { return targets; });
  std::chrono::steady_clock::duration swept{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const TKassaAuthorizationResult found = client.IntDiscoverPos();
    if (found.Status == "Ok") state.SkipWithError(("something answers on " + found.Token).c_str());
    swept += std::chrono::steady_clock::now() - start;
  }
  state.counters["targets"] = static_cast<double>(targets.size());
  // How many probe time-outs one sweep lasts.
  state.counters["rounds"] = std::chrono::duration<double>(swept / state.iterations()) /
                             std::chrono::duration<double>(kPortProbeTimeout);
}
BENCHMARK_CAPTURE(BM_DiscoverPos, refused_22, "255.255.252.0", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DiscoverPos, silent_22, "255.255.252.0", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DiscoverPos, silent_24, "255.255.255.0", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace quorvel
