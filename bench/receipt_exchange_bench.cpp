// One receipt of 100 lines through the login and the receipt operation against the in-process emulator,
// beside the same HTTP exchanges (same bodies, same requests, one reused connection) made by a bare
// libcurl loop in the same run, and one bare synced SQLite row. overhead_ratio is the plug-in's time
// over the bare loop's; durable_ratio the plug-in's time over the bare loop's plus the bare row's: the
// least a receipt that survives a crash between its row and its send costs.
//
// Per plug-in receipt: syncs (of every SQLite file: journal, store, API log, on any thread while the
// receipt runs), thread_syncs (those the receipt's own thread made and waited for; the rest are the
// API log writer's checkpoints), plugin_cpu_us and bare_cpu_us (CPU time of the thread running the
// receipt, the figures to compare on a busy machine), store_opens (the settings store's file opened),
// api_log_writes (records added to the API log) and requests (HTTP exchanges with the service).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "client/quorvel.hpp"
#include "client/receipt_body.hpp"
#include "counting_vfs.hpp"
#include "emulator.hpp"
#include "platform/clock.hpp"
#include "settings/settings_store.hpp"
#include "temp_home.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Real time moved on by the benchmark, pauses that take none.
class NoPauseClock final : public platform::IClock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now() + offset_.load();
  }
  std::chrono::steady_clock::time_point Monotonic() const override { return SteadyClock::now(); }
  void Sleep(std::chrono::milliseconds) override {}
  void Advance(std::chrono::hours by) { offset_ = offset_.load() + by; }

 private:
  std::atomic<std::chrono::system_clock::duration> offset_{};
};

// CPU time of the calling thread: on a busy machine, what a step costs apart from waiting its turn.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TKassaCheckParam HundredLines() {
  TKassaCheckParam r;
  r.OperationType = 2;
  long double total = 0;
  for (int i = 0; i < 100; ++i) {
    TKassaCheckProduct p;
    p.Name = "Позиция товара номер " + std::to_string(i);
    p.Quantity = 1 + i % 3;
    p.Price = 100 + i;
    p.Discount = i % 4 == 0 ? 5 : 0;
    p.nkt = "0460" + std::to_string(100000 + i);
    total += p.Quantity * p.Price - p.Discount;
    r.Product.push_back(p);
  }
  r.Payment = {{0, total, ""}};
  r.DiscountM = 12.5L;
  return r;
}

// The exchanges of one receipt as plain libcurl calls on one handle, so the connection is reused.
class BareClient {
 public:
  BareClient(std::string base, const std::string& token) : base_(std::move(base)), easy_(curl_easy_init()) {
    for (const std::string line : {"Accept: application/json", "Content-Type: application/json", "Expect:"})
      headers_ = curl_slist_append(headers_, line.c_str());
    headers_ = curl_slist_append(headers_, (std::string(kKassaAuthHeader) + ": " + token).c_str());
  }
  ~BareClient() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // True when the service answered 200.
  bool Exchange(const std::string& path, const std::string* body) {
    answer_.clear();
    curl_easy_reset(easy_);
    const std::string url = base_ + path;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &answer_);
    if (body != nullptr) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body->c_str());
    }
    long status = 0;
    return curl_easy_perform(easy_) == CURLE_OK &&
           curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }

 private:
  static size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  std::string base_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string answer_;
};

// One row committed with a full sync in a WAL file, as the journal's row before a send is.
class BareSyncedRow {
 public:
  explicit BareSyncedRow(const std::filesystem::path& file) {
    if (sqlite3_open(file.string().c_str(), &db_) != SQLITE_OK) return;
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "CREATE TABLE t(id TEXT PRIMARY KEY, h TEXT, at INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?1, ?2, ?3)", -1, &insert_, nullptr);
  }
  ~BareSyncedRow() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  BareSyncedRow(const BareSyncedRow&) = delete;
  BareSyncedRow& operator=(const BareSyncedRow&) = delete;

  bool Write() {
    if (insert_ == nullptr) return false;
    const std::string id = "BARE" + std::to_string(++serial_);
    sqlite3_bind_text(insert_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 2, "0123456789abcdef0123456789abcdef", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 3, serial_);
    const bool ok = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    return ok;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  int64_t serial_ = 0;
};

void BM_ReceiptOverhead(benchmark::State& state) {
  testing::TempHome home;
  // Every SQLite file the receipt touches, counted from its first open.
  testing::CountingVfs(true);
  struct TRestoreVfs {
    ~TRestoreVfs() { testing::RestoreDefaultVfs(); }
  } restore_vfs;
  testing::TDiskCounts& disk = testing::DiskCounts();
  auto clock = std::make_shared<NoPauseClock>();
  platform::SetClock(clock);
  struct TRestoreClock {
    ~TRestoreClock() { platform::SetClock(nullptr); }
  } restore_clock;
  emulator::Options options;
  options.terminal_enabled = false;
  options.polls_before_final = 1;  // one "in progress" answer, then the final one
  options.journal_capacity = 64;
  emulator::Emulator emu(options);
  emu.Start();

  auto dm = std::make_shared<TDM>(std::make_shared<TKassaLog>());
  TQuorvel client(dm);
  TKassaAuthorization settings;
  settings.URL = emu.ServiceUrl();
  settings.Password = emu.MintKassaToken();
  // As at a till: the token in the store, read by every login.
  if (!WriteSetting(setting::KassaToken, settings.Password)) return state.SkipWithError("the store failed");
  settings.Timeout = "5000";
  const TKassaCheckParam receipt = HundredLines();

  // One receipt through the plug-in. With range(0) set, the login checks the token every time, as after
  // a long pause; otherwise the token checked at the start is still fresh, as on most receipts.
  const bool check_token = state.range(0) != 0;
  const auto plugin_receipt = [&] {
    if (check_token) clock->Advance(3h);
    const TKassaAuthorizationResult login = client.IntLoginData(settings);
    return login.Status == "Ok" && client.IntMoneyCheck(receipt).Status == "Ok";
  };
  if (client.IntLoginData(settings).Status != "Ok") return state.SkipWithError("the login failed");
  emu.ClearJournal();
  if (!plugin_receipt()) return state.SkipWithError("the plug-in's receipt failed");
  const size_t requests = emu.Journal(emulator::Role::kService).size();
  if (requests != (check_token ? 4u : 3u)) return state.SkipWithError("unexpected number of exchanges");

  // The bare loop sends the same body, with an operation id of its own each time (same length).
  std::string body = BuildReceiptBody(receipt, false, {}).Text;
  const size_t id_at = body.find("\"operation_id\":\"") + 16;
  BareClient bare(emu.ServiceUrl(), settings.Password);
  uint64_t serial = 0;
  const std::string list = "/api/v1/shift/get-shift-list/?date_start=2024-03-08&date_end=2024-03-09";
  const auto bare_receipt = [&] {
    char id[33];
    std::snprintf(id, sizeof id, "BE%030llu", static_cast<unsigned long long>(++serial));
    body.replace(id_at, 32, id);
    const std::string status = "/api/v1/receipt/status/" + std::string(id) + "/";
    return (!check_token || bare.Exchange(list, nullptr)) &&
           bare.Exchange("/api/v1/receipt/create_new_receipt/", &body) && bare.Exchange(status, nullptr) &&
           bare.Exchange(status, nullptr);
  };

  BareSyncedRow row(home.Path() / "bare.db");
  const std::string log_table = "LogApi_" + std::string(kClientLogTable);
  const auto log_records = [&] { return static_cast<long long>(dm->Log()->GetLog(log_table).size() / 2); };
  const long long records_before = log_records();
  SteadyClock::duration plugin_time{}, bare_time{}, row_time{};
  std::chrono::nanoseconds plugin_cpu{}, bare_cpu{};
  long long plugin_syncs = 0, plugin_thread_syncs = 0, plugin_store_opens = 0;
  for (auto _ : state) {
    const long long syncs = disk.syncs, opens = disk.store_opens, thread_syncs = testing::ThreadSyncs();
    const auto cpu_start = ThreadCpuTime();
    const auto start = SteadyClock::now();
    const bool plugin_ok = plugin_receipt();
    const auto middle = SteadyClock::now();
    const auto cpu_middle = ThreadCpuTime();
    plugin_syncs += disk.syncs - syncs;
    plugin_thread_syncs += testing::ThreadSyncs() - thread_syncs;
    plugin_store_opens += disk.store_opens - opens;
    const bool bare_ok = bare_receipt();
    const auto bare_end = SteadyClock::now();
    plugin_cpu += cpu_middle - cpu_start;
    bare_cpu += ThreadCpuTime() - cpu_middle;
    const bool row_ok = row.Write();
    plugin_time += middle - start;
    bare_time += bare_end - middle;
    row_time += SteadyClock::now() - bare_end;
    if (!plugin_ok || !bare_ok) return state.SkipWithError("an exchange failed");
    if (!row_ok) return state.SkipWithError("the bare row failed");
  }
  const double receipts = static_cast<double>(state.iterations());
  const double plugin_us = std::chrono::duration<double, std::micro>(plugin_time).count();
  const double bare_us = std::chrono::duration<double, std::micro>(bare_time).count();
  const double row_us = std::chrono::duration<double, std::micro>(row_time).count();
  state.counters["plugin_us"] = benchmark::Counter(plugin_us, benchmark::Counter::kAvgIterations);
  state.counters["bare_us"] = benchmark::Counter(bare_us, benchmark::Counter::kAvgIterations);
  state.counters["bare_row_us"] = benchmark::Counter(row_us, benchmark::Counter::kAvgIterations);
  state.counters["plugin_cpu_us"] = benchmark::Counter(
      std::chrono::duration<double, std::micro>(plugin_cpu).count(), benchmark::Counter::kAvgIterations);
  state.counters["bare_cpu_us"] = benchmark::Counter(
      std::chrono::duration<double, std::micro>(bare_cpu).count(), benchmark::Counter::kAvgIterations);
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["syncs"] = static_cast<double>(plugin_syncs) / receipts;
  state.counters["thread_syncs"] = static_cast<double>(plugin_thread_syncs) / receipts;
  state.counters["store_opens"] = static_cast<double>(plugin_store_opens) / receipts;
  state.counters["api_log_writes"] = static_cast<double>(log_records() - records_before) / receipts;
  state.counters["overhead_ratio"] = bare_us > 0 ? plugin_us / bare_us : 0;
  state.counters["durable_ratio"] = bare_us + row_us > 0 ? plugin_us / (bare_us + row_us) : 0;
}
BENCHMARK(BM_ReceiptOverhead)
    ->ArgName("token_checked")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace quorvel
