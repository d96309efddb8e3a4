// Receipts over HTTPS on a link with a real round trip: the emulated service behind a proxy on
// loopback that delays every chunk 20 ms each way and holds a new connection's first bytes one round
// trip, as a TCP handshake does. Counted from the proxy's timeline, per operation: connections opened
// (each with its TLS handshake), requests, round trips (a round trip is a turn of the conversation:
// the client speaks after the service last did), and the ratio of round trips to the protocol's
// minimum (one per request, and two more, TCP and TLS, where no connection could be kept).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/quorvel.hpp"
#include "emulator.hpp"
#include "model/state.hpp"
#include "platform/clock.hpp"
#include "settings/settings_store.hpp"
#include "temp_home.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kOneWay{20};

// Real time, pauses that take none: the service's poll interval is not what is measured here.
class NoPauseClock final : public platform::IClock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point Monotonic() const override {
    return std::chrono::steady_clock::now();
  }
  void Sleep(std::chrono::milliseconds) override {}
};

class DelayingProxy {
 public:
  struct TCounts {
    long long connections = 0;
    long long round_trips = 0;  // the TCP handshakes included
  };

  explicit DelayingProxy(int target_port) : target_port_(target_port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0)
      throw std::runtime_error("the proxy cannot listen on 127.0.0.1");
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~DelayingProxy() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int fd : sockets_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : pumps_) t.join();
    for (const int fd : sockets_) close(fd);
    close(listener_);
  }
  int Port() const { return port_; }
  TCounts Counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  struct TConnection {
    bool client_spoke_last = false;
  };

  void Accept() {
    while (true) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int service = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(target_port_));
      if (connect(service, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(client);
        close(service);
        continue;
      }
      for (const int fd : {client, service}) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      auto connection = std::make_shared<TConnection>();
      std::lock_guard lock(mutex_);
      ++counts_.connections;
      ++counts_.round_trips;  // the TCP handshake
      sockets_.push_back(client);
      sockets_.push_back(service);
      pumps_.emplace_back([this, client, service, connection] { Pump(client, service, connection, true); });
      pumps_.emplace_back([this, client, service, connection] { Pump(service, client, connection, false); });
    }
  }

  // Forwards what from says, each chunk a one-way delay later; the client's first bytes wait for the
  // handshake's round trip as well.
  void Pump(int from, int to, const std::shared_ptr<TConnection>& connection, bool from_client) {
    if (from_client) std::this_thread::sleep_for(2 * kOneWay);
    char chunk[16384];
    while (true) {
      const ssize_t n = recv(from, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      {
        std::lock_guard lock(mutex_);
        if (from_client && !connection->client_spoke_last) ++counts_.round_trips;
        connection->client_spoke_last = from_client;
      }
      std::this_thread::sleep_for(kOneWay);
      if (send(to, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    shutdown(to, SHUT_WR);
  }

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
  TCounts counts_;
};

int PortOf(const std::string& url) {
  return std::stoi(url.substr(url.rfind(':') + 1));
}

TKassaCheckParam Sale() {
  TKassaCheckParam r;
  r.OperationType = 2;
  TKassaCheckProduct line;
  line.Name = "Хлеб";
  line.Quantity = 1;
  line.Price = 150;
  r.Product = {line};
  r.Payment = {{0, 150, ""}};
  return r;
}

// One host process on the link: state.range(0) selects the operation (0 a receipt, 1 a copy, 2 an X
// report, 3 a cash deposit); the first one of the process is reported apart ("fresh_"), the rest as a
// host that stays up.
void BM_OperationOnALink(benchmark::State& state) {
  testing::TempHome home;
  platform::SetClock(std::make_shared<NoPauseClock>());
  struct TRestoreClock {
    ~TRestoreClock() { platform::SetClock(nullptr); }
  } restore_clock;
  emulator::Options options;
  options.terminal_enabled = false;
  options.polls_before_final = 0;
  options.keep_alive_seconds = 60;  // as a real service's front server
  options.keep_alive_requests = 100;
  options.journal_capacity = 256;
  emulator::Emulator emu(options);
  emu.Start();
  DelayingProxy proxy(PortOf(emu.ServiceHttpsUrl()));

  auto dm = std::make_shared<TDM>(std::make_shared<TKassaLog>());
  dm->SetTrustedCertificates(emu.CertificatePem());
  TQuorvel client(dm);
  TKassaAuthorization settings;
  settings.URL = "https://127.0.0.1:" + std::to_string(proxy.Port());
  settings.Password = emu.MintKassaToken();
  settings.Timeout = "5000";
  if (!WriteSetting(setting::KassaToken, settings.Password)) return state.SkipWithError("the store failed");
  LoginData.Set(settings);

  std::string copy_id;
  const auto operation = [&]() -> bool {
    if (client.IntLoginData(settings).Status != "Ok") return false;
    switch (state.range(0)) {
      case 0: {
        const TGeneralCheckReport r = client.IntMoneyCheck(Sale());
        if (copy_id.empty()) copy_id = r.TransactionId;
        return r.Status == "Ok";
      }
      case 1: {
        TKassaAdvParam copy;
        copy.FiscalNumber = copy_id;
        return client.IntCopyCheck(copy).Status == "Ok";
      }
      case 2:
        return client.IntReport('X').Status == "Ok";
      default:
        return client.IntMoneyOperation(1, 500, "").Status == "Ok";
    }
  };
  const auto requests = [&] { return static_cast<long long>(emu.Journal(emulator::Role::kService).size()); };

  // A copy needs a receipt, and an X report an open shift: one receipt first, through the same
  // process, so that the copy's or the report's first run finds a kept connection.
  if (state.range(0) == 1 || state.range(0) == 2) {
    if (client.IntLoginData(settings).Status != "Ok") return state.SkipWithError("the login failed");
    const TGeneralCheckReport first = client.IntMoneyCheck(Sale());
    if (first.Status != "Ok") return state.SkipWithError("the receipt before failed");
    copy_id = first.TransactionId;
  }
  DelayingProxy::TCounts before = proxy.Counts();
  long long requests_before = requests();
  const bool fresh_ok = operation();
  DelayingProxy::TCounts after = proxy.Counts();
  if (!fresh_ok) return state.SkipWithError("the first operation failed");
  const long long fresh_requests = requests() - requests_before;
  const long long fresh_connections = after.connections - before.connections;
  const long long fresh_trips = after.round_trips - before.round_trips;
  const long long fresh_minimum = fresh_requests + (fresh_connections > 0 ? 2 : 0);
  state.counters["fresh_connections"] = static_cast<double>(fresh_connections);
  state.counters["fresh_round_trips"] = static_cast<double>(fresh_trips);
  state.counters["fresh_ratio"] = static_cast<double>(fresh_trips) / static_cast<double>(fresh_minimum);

  before = proxy.Counts();
  requests_before = requests();
  for (auto _ : state) {
    if (!operation()) return state.SkipWithError("an operation failed");
  }
  after = proxy.Counts();
  const double n = static_cast<double>(state.iterations());
  const double trips = static_cast<double>(after.round_trips - before.round_trips) / n;
  const double per_request = static_cast<double>(requests() - requests_before) / n;
  state.counters["connections"] = static_cast<double>(after.connections - before.connections) / n;
  state.counters["tls_handshakes"] = state.counters["connections"];
  state.counters["requests"] = per_request;
  state.counters["round_trips"] = trips;
  state.counters["ratio"] = trips / per_request;
}
BENCHMARK(BM_OperationOnALink)
    ->ArgName("op")
    ->DenseRange(0, 3)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvel
