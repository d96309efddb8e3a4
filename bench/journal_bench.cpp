// What the receipt journal adds to one receipt: the steps a receipt that goes through without trouble
// takes on its journal (the look-up of an earlier copy of the same body, the row committed before the
// send, "accepted", then "registered" with its answer and the host's "Ok"), through the client as the
// receipt operation takes them. Beside it, in the same run, one bare committed row in a file with the
// same settings: the least any journal that survives a crash can cost.
//
// journal_us is the journal's wall time per receipt; the CPU column is its CPU time per receipt; syncs
// and log_writes count what reached the disk per receipt, sync_cpu_us the CPU time of those syncs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

#include "client/quorvel.hpp"
#include "client/receipt_journal.hpp"
#include "counting_vfs.hpp"
#include "temp_home.hpp"

namespace quorvel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A status answer of the size the service sends for a registered receipt.
std::string RegisteredAnswer(const std::string& id) {
  TJson ticket = {{"fpd", "1234567890"},
                  {"num_in_shift", 17},
                  {"operation_time", "2026-12-14T10:00:00"},
                  {"link", "https://ofd.example/t?i=1234567890&f=010102030405&s=1500.00&t=20261214T100000"},
                  {"org_name", "ТОО \"Ромашка\""},
                  {"bin", "012345678901"},
                  {"ofd_name", "ОФД"},
                  {"kkm_id", "30001234"},
                  {"use_address", "г. Алматы, ул. Абая, 1"},
                  {"shift_number", 42},
                  {"kgd_registry_id", "010101234567"},
                  {"factory_numb", "KS0001234"}};
  return TJson{{"data", {{"operation_id", id}, {"status", 2}, {"ticket", std::move(ticket)}}}}.dump();
}

void BM_JournalPerReceipt(benchmark::State& state) {
  testing::TempHome home;
  // Counting what reaches the disk, beneath the journal.
  testing::CountingVfs(true);
  testing::TDiskCounts& disk = testing::DiskCounts();
  auto dm = std::make_shared<TDM>(std::make_shared<TKassaLog>());
  TQuorvel client(dm);
  const std::string hash = ReceiptBodyHash(std::string(4000, 'x'));
  // The journal is opened (and pruned) by the first receipt of a process, not by every one.
  if (!client.UseJournal([](TReceiptJournal&) {})) return state.SkipWithError("the journal cannot be opened");

  // One answer for all: building it is not the journal's work, and the journal does not read it.
  const std::string answer = RegisteredAnswer("JR000000000000000000000000000001");
  // Operation ids as the service's are: random, so each row lands somewhere in the id index.
  std::mt19937_64 random(20261214);
  double journal_micros = 0;
  const long long syncs_before = disk.syncs;
  const long long sync_ticks_before = disk.sync_cpu_ticks;
  const long long writes_before = disk.log_writes;
  for (auto _ : state) {
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    const auto start = SteadyClock::now();
    const int64_t now = JournalMillis(std::chrono::system_clock::now());
    TJournalRow row;
    row.OperationId = id;
    row.BodyHash = hash;
    row.StartedAt = now;
    row.State = journal_state::Sending;
    bool ok = client.UseJournal([&](TReceiptJournal& j) {
      if (j.BeginUnlessEarlier(row)) state.SkipWithError("an earlier row was found");
    });
    ok = ok && client.UseJournal([&](TReceiptJournal& j) { j.Settle(id, answer); });
    journal_micros += std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
    if (!ok) return state.SkipWithError("a journal step failed");
  }
  const double receipts = static_cast<double>(state.iterations());
  state.counters["journal_us"] = journal_micros / receipts;
  // Syncs of the journal's files (its checkpoints' too) and writes to its log, per receipt.
  state.counters["syncs"] = static_cast<double>(disk.syncs - syncs_before) / receipts;
  state.counters["log_writes"] = static_cast<double>(disk.log_writes - writes_before) / receipts;
  // The CPU time the system spent in those syncs (on a virtual machine mostly the flush of its
  // virtual disk), included in the CPU column.
  state.counters["sync_cpu_us"] =
      static_cast<double>(disk.sync_cpu_ticks - sync_ticks_before) * (1e6 / CLOCKS_PER_SEC) / receipts;
  testing::RestoreDefaultVfs();
}
BENCHMARK(BM_JournalPerReceipt)->Name("journal_us")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// One bare row in its own file, in WAL mode with a full sync as the journal's first row: the least a
// row that survives a crash costs on this disk.
void BM_BareRow(benchmark::State& state) {
  testing::TempHome home;
  sqlite3* db = nullptr;
  if (sqlite3_open((home.Path() / "bare.db").string().c_str(), &db) != SQLITE_OK)
    return state.SkipWithError("cannot open the file");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t(id TEXT PRIMARY KEY, h TEXT, at INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
  int64_t serial = 0;
  for (auto _ : state) {
    const std::string id = "BARE" + std::to_string(++serial);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "0123456789abcdef0123456789abcdef", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, serial);
    if (sqlite3_step(insert) != SQLITE_DONE) return state.SkipWithError("the row failed");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_BareRow)->Name("journal_us_bare_row")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace quorvel
