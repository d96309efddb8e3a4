// The receipt journal: a receipt whose fate the host does not know is asked about, never sent twice;
// a journal that cannot be used never stops a sale.
#include "client/receipt_journal.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "client/conversions.hpp"
#include "client/receipt_body.hpp"
#include "client_fixture.hpp"
#include "counting_vfs.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "scoped_env.hpp"
#include "settings/settings_store.hpp"

namespace quorvel::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

TKassaCheckParam Sale(std::string guid = {}) {
  return CashSale(std::move(guid));
}

TJournalRow SendingRow(const std::string& id, int64_t started, std::string hash = "body") {
  TJournalRow row;
  row.OperationId = id;
  row.BodyHash = std::move(hash);
  row.StartedAt = started;
  row.State = journal_state::Sending;
  return row;
}

class JournalTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    LogIn();
    emu_->ClearJournal();
  }
  std::vector<std::string> CreatedIds() const {
    std::vector<std::string> ids;
    for (const HttpRequest& r : Requests(path::kCreate))
      ids.push_back(Json::parse(r.body).value("operation_id", ""));
    return ids;
  }
  std::optional<TJournalRow> Row(const std::string& id) {
    std::optional<TJournalRow> row;
    EXPECT_TRUE(client_.UseJournal([&](TReceiptJournal& j) { row = j.Find(id); }));
    return row;
  }
};

TEST_F(JournalTest, AnAnswerLostAfterRegistrationIsRecoveredWithoutASecondReceipt) {
  struct Case {
    const char* name;
    std::string guid;
    std::string rvj;
    size_t receipts_on_service;  // distinct receipts the service registered
  };
  const Case cases[] = {
      {"without ExternalGuid: matched by its body", "", "", 1},
      {"with ExternalGuid", "5c1e0a4e-9a2b-4c3d-8e7f-0a1b2c3d4e5f", "", 1},
      // Bytes a JSON text escapes: the journal and the status request name the id the service got.
      {"ExternalGuid with a backslash and quotes", "till\\7\"north\"", "", 1},
      {"ExternalGuid with a line break", "till 7\nnorth", "", 1},
      {"ExternalGuid with a slash", "till/7", "", 1},
      // The host keeps its own journal: the same body without its id is a new receipt, as before...
      {"RVJ 0 without ExternalGuid", "", "0", 2},
      // ...and its own id sent again meets the service's duplicate answer, turned into the original ticket.
      {"RVJ 0 with ExternalGuid", "6d2f1b5f-0b3c-4d4e-9f80-1b2c3d4e5f60", "0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteSetting(setting::ReissueVerification, c.rvj));
    emu_->ClearJournal();
    emu_->Script(Role::kService, Fault::LoseAnswer().OnPath(std::string(path::kCreate)));
    const TGeneralCheckReport lost = client_.IntMoneyCheck(Sale(c.guid));
    EXPECT_EQ(lost.Status, "Error");
    EXPECT_EQ(lost.ErrorCode, "10006");
    ASSERT_THAT(CreatedIds(), SizeIs(1));
    const std::string first = CreatedIds()[0];
    EXPECT_EQ(lost.TransactionId, first);

    const TGeneralCheckReport again = client_.IntMoneyCheck(Sale(c.guid));
    EXPECT_EQ(again.Status, "Ok") << again.ErrorMessage;
    EXPECT_EQ(again.ErrorCode, "");
    std::set<std::string> distinct;
    for (const std::string& id : CreatedIds()) distinct.insert(id);
    EXPECT_EQ(distinct.size(), c.receipts_on_service);
    if (c.receipts_on_service == 1) {
      EXPECT_EQ(again.TransactionId, first);
      EXPECT_EQ(Row(first)->State, journal_state::Registered);
    }
    // The next sale of the same goods, after the host got its "Ok", is a new receipt.
    emu_->ClearJournal();
    const TGeneralCheckReport next = client_.IntMoneyCheck(Sale());
    EXPECT_EQ(next.Status, "Ok") << next.ErrorMessage;
    EXPECT_THAT(CreatedIds(), SizeIs(1));
  }
  EXPECT_THAT(LogMessages("WARN"), Contains(HasSubstr("operation_id=")));
}

TEST_F(JournalTest, AReissueAsksFirstAndActsOnTheAnswer) {
  const std::string status(path::kStatus);
  // A 401 on a poll after acceptance: the host renews its token and sends again; the receipt is
  // asked about, not sent twice.
  {
    SCOPED_TRACE("401 on a poll after acceptance");
    emu_->Script(Role::kService, Fault::Detail(401, "Unauthorized").OnPath(status));
    const TGeneralCheckReport refused = client_.IntMoneyCheck(Sale());
    EXPECT_EQ(refused.ErrorCode, "10003");
    ASSERT_THAT(CreatedIds(), SizeIs(1));
    EXPECT_EQ(refused.TransactionId, CreatedIds()[0]);
    client_.SetTokenBadForTests(false);
    const TGeneralCheckReport again = client_.IntMoneyCheck(Sale());
    EXPECT_EQ(again.Status, "Ok") << again.ErrorMessage;
    EXPECT_EQ(again.TransactionId, CreatedIds()[0]);
    EXPECT_THAT(CreatedIds(), SizeIs(1));
  }
  // Rejected by the service while its answer was lost: sent again under a new id.
  {
    SCOPED_TRACE("rejected");
    emu_->ClearJournal();
    TKassaCheckParam sale = Sale();
    sale.Product[0].Price = 150;
    sale.Payment[0].Summ = 150;
    emu_->SetPollsBeforeFinal(0);  // its fate is decided at the first status request that gets through
    emu_->FailNextReceipt("incorrect_price", "Неверная цена");
    emu_->Script(Role::kService, Fault::Close().OnPath(status).Times(1000));
    const TGeneralCheckReport open = client_.IntMoneyCheck(sale);
    EXPECT_EQ(open.ErrorCode, "10006");
    emu_->ClearScripts();
    const TGeneralCheckReport again = client_.IntMoneyCheck(sale);
    EXPECT_EQ(again.Status, "Ok") << again.ErrorMessage;
    ASSERT_THAT(CreatedIds(), SizeIs(2));
    EXPECT_NE(CreatedIds()[0], CreatedIds()[1]);
    EXPECT_EQ(Row(CreatedIds()[0])->State, journal_state::Failed);
  }
  // No answer to the question: "10006" again, nothing sent, the row stays open.
  {
    SCOPED_TRACE("no answer");
    emu_->ClearJournal();
    TKassaCheckParam sale = Sale();
    sale.Product[0].Price = 170;
    sale.Payment[0].Summ = 170;
    emu_->Script(Role::kService, Fault::Close().OnPath(status).Times(1000));
    EXPECT_EQ(client_.IntMoneyCheck(sale).ErrorCode, "10006");
    const TGeneralCheckReport again = client_.IntMoneyCheck(sale);
    EXPECT_EQ(again.ErrorCode, "10006");
    EXPECT_EQ(again.TransactionId, CreatedIds()[0]);
    EXPECT_THAT(CreatedIds(), SizeIs(1));
    EXPECT_EQ(Row(CreatedIds()[0])->State, journal_state::Uncertain);
  }
}

// A reissue whose status question the service refuses otherwise than with status 3 (too many
// requests, a refusal with a code of its own) leaves the receipt's fate open: it is never sent again
// under a new id, which would make it a second receipt.
TEST_F(JournalTest, AReissueWhoseQuestionIsRefusedIsNotSentAgain) {
  struct Case {
    const char* name;
    Fault refusal;
  };
  const Case cases[] = {
      {"429", Fault::Answer(429, R"({"detail":"Too many requests"})")},
      {"400 with a code", Fault::CodeMessage(400, "bad_request", "Некорректный запрос")},
      {"403", Fault::Detail(403, "Forbidden")},
      {"500", Fault::Answer(500, "{}")},
  };
  int price = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->ClearJournal();
    client_.SetTokenBadForTests(false);
    TKassaCheckParam sale = Sale();
    sale.Product[0].Price = ++price;
    sale.Payment[0].Summ = price;
    emu_->Script(Role::kService, Fault::LoseAnswer().OnPath(std::string(path::kCreate)));
    ASSERT_EQ(client_.IntMoneyCheck(sale).ErrorCode, "10006");
    ASSERT_THAT(CreatedIds(), SizeIs(1));
    const std::string first = CreatedIds()[0];

    Fault refusal = c.refusal;
    emu_->Script(Role::kService, std::move(refusal.OnPath(std::string(path::kStatus)).Times(1000)));
    const TGeneralCheckReport again = client_.IntMoneyCheck(sale);
    emu_->ClearScripts();
    EXPECT_EQ(again.Status, "Error");
    EXPECT_THAT(CreatedIds(), ElementsAre(first));
    EXPECT_TRUE(JournalStateOpen(Row(first)->State)) << Row(first)->State;
  }
}

// The row of a receipt about to leave is on the disk before the request leaves, on every path that
// writes it without a look-up: the reissue rules off, a receipt sent again after the service said it
// never saw it (404) or rejected it (status 3).
TEST_F(JournalTest, TheRowBeforeEverySendIsSyncedBeforeTheRequestLeaves) {
  CountingVfs(true);
  struct TRestore {
    ~TRestore() { RestoreDefaultVfs(); }
  } restore;
  TDiskCounts& disk = DiskCounts();
  // Reopened through the counting VFS.
  TQuorvel till(dm_);
  till.SetScanTargets([] { return std::vector<std::string>(); });
  ASSERT_EQ(till.IntLoginData(Settings()).Status, "Ok");
  struct TTold {
    std::string id;
    long long syncs;
  };
  const auto sell = [&](const TKassaCheckParam& sale, std::vector<TTold>& told) {
    return till.IntMoneyCheck(sale, [&](const std::string& id, bool accepted) {
      if (!accepted) told.push_back({id, disk.syncs.load()});
    });
  };

  {
    SCOPED_TRACE("reissue rules off");
    ASSERT_TRUE(WriteSetting(setting::ReissueVerification, "0"));
    std::vector<TTold> told;
    const long long before = disk.syncs;
    EXPECT_EQ(sell(Sale(), told).Status, "Ok");
    ASSERT_THAT(told, SizeIs(1));
    EXPECT_GE(told[0].syncs - before, 1);
    ASSERT_TRUE(WriteSetting(setting::ReissueVerification, ""));
  }
  {
    SCOPED_TRACE("sent again after 404");
    const std::string guid = "8f4b3d71-2d5e-4f60-b1a2-3d4e5f607182";
    ASSERT_TRUE(till.UseJournal([&](TReceiptJournal& j) {
      j.Begin(SendingRow(CompactId(guid), JournalMillis(clock_->Now()), "left by a process that died"));
    }));
    std::vector<TTold> told;
    EXPECT_EQ(sell(Sale(guid), told).Status, "Ok");
    ASSERT_THAT(told, SizeIs(2));  // the question, then the send under the same id
    EXPECT_EQ(told[1].id, CompactId(guid));
    EXPECT_GE(told[1].syncs - told[0].syncs, 1);
  }
  {
    SCOPED_TRACE("sent again after status 3");
    emu_->ClearJournal();
    TKassaCheckParam sale = Sale();
    sale.Product[0].Price = 190;
    sale.Payment[0].Summ = 190;
    emu_->SetPollsBeforeFinal(0);
    emu_->FailNextReceipt("incorrect_price", "Неверная цена");
    emu_->Script(Role::kService, Fault::Close().OnPath(std::string(path::kStatus)).Times(1000));
    std::vector<TTold> first;
    ASSERT_EQ(sell(sale, first).ErrorCode, "10006");
    emu_->ClearScripts();
    std::vector<TTold> told;
    EXPECT_EQ(sell(sale, told).Status, "Ok");
    ASSERT_THAT(told, SizeIs(2));
    EXPECT_NE(told[1].id, told[0].id);
    EXPECT_GE(told[1].syncs - told[0].syncs, 1);
  }
}

TEST_F(JournalTest, ACrashBetweenTheRowAndTheSendIsSentUnderTheSameId) {
  const std::string guid = "7e3a2c60-1c4d-4e5f-a091-2c3d4e5f6071";
  const std::string id = CompactId(guid);
  ASSERT_TRUE(client_.UseJournal([&](TReceiptJournal& j) {
    TJournalRow row;
    row.OperationId = id;
    row.BodyHash = "left by a process that died";
    row.StartedAt = JournalMillis(clock_->Now());
    row.State = journal_state::Sending;
    j.Begin(row);
  }));
  const TGeneralCheckReport r = client_.IntMoneyCheck(Sale(guid));
  EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
  EXPECT_THAT(CreatedIds(), ElementsAre(id));
  // The first question was about the receipt the service never saw: 404.
  const auto asked = Requests(path::kStatus);
  ASSERT_FALSE(asked.empty());
  EXPECT_THAT(asked[0].path, HasSubstr(id));
  EXPECT_EQ(Row(id)->State, journal_state::Registered);
}

TEST_F(JournalTest, UnloadStopsThePollingAtItsNextPauseAndTheNextStartVerifies) {
  emu_->SetPollsBeforeFinal(3);
  clock_->OnSleep([this] { client_.StopForUnload(); });
  const TGeneralCheckReport stopped = client_.IntMoneyCheck(Sale());
  EXPECT_EQ(stopped.ErrorCode, "10006");
  EXPECT_THAT(Requests(path::kStatus), SizeIs(1));
  EXPECT_THAT(Requests(path::kShiftList), IsEmpty());
  const std::string id = CreatedIds().at(0);
  EXPECT_EQ(Row(id)->State, journal_state::Uncertain);

  // The library loaded again: a new client, the same journal.
  clock_->OnSleep(nullptr);
  TQuorvel next(dm_);
  next.SetScanTargets([] { return std::vector<std::string>(); });
  ASSERT_EQ(next.IntLoginData(Settings()).Status, "Ok");
  const TGeneralCheckReport again = next.IntMoneyCheck(Sale());
  EXPECT_EQ(again.Status, "Ok") << again.ErrorMessage;
  EXPECT_EQ(again.TransactionId, id);
  EXPECT_THAT(CreatedIds(), SizeIs(1));
}

// A registered row is answered from the journal only when what it keeps can be that receipt's result:
// a row damaged on disk, or written by something else, is asked about instead of answering "Ok" with
// an empty ticket. What the journal keeps of an answer is only what a result is built from.
TEST_F(JournalTest, ARegisteredRowWhoseAnswerCannotBeUsedIsAskedAbout) {
  emu_->Script(Role::kService, Fault::LoseAnswer().OnPath(std::string(path::kCreate)));
  ASSERT_EQ(client_.IntMoneyCheck(Sale()).ErrorCode, "10006");
  const std::string id = CreatedIds().at(0);
  const std::string stored[] = {"",
                                "{\"data\":{\"status\":2,\"ticket\":{\"fpd\":\"1",
                                "null",
                                "[]",
                                "{}",
                                R"({"data":{"status":2}})",
                                R"({"data":{"status":2,"ticket":{}}})",
                                R"({"data":{"status":2,"ticket":"fpd"}})",
                                R"({"data":{"status":1,"ticket":{"fpd":"1"}}})",
                                std::string(300, '[') + std::string(300, ']')};
  for (const std::string& answer : stored) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(client_.UseJournal(
        [&](TReceiptJournal& j) { ASSERT_TRUE(j.SetState(id, journal_state::Registered, answer)); }));
    emu_->ClearJournal();
    const TGeneralCheckReport again = client_.IntMoneyCheck(Sale());
    EXPECT_EQ(again.Status, "Ok") << again.ErrorMessage;
    EXPECT_FALSE(again.Check_number.empty());
    EXPECT_EQ(again.TransactionId, id);
    // Asked (once, or again on a fresh connection when the lost answer's one was dropped), never sent.
    EXPECT_THAT(Requests(path::kStatus), Not(IsEmpty()));
    EXPECT_THAT(Requests(path::kCreate), IsEmpty());
    // The host has its "Ok" now; the row is open again for the next damaged answer.
    ASSERT_TRUE(client_.UseJournal([&](TReceiptJournal& j) { j.MarkGivenUp(id); }));
  }

  // What was stored is the id, the status and the ticket members of the result, nothing else.
  const Json kept = Json::parse(Row(id)->Answer);
  EXPECT_EQ(kept["data"]["operation_id"], id);
  EXPECT_EQ(kept["data"]["status"], 2);
  std::set<std::string> members;
  for (const auto& [name, value] : kept["data"]["ticket"].items()) members.insert(name);
  EXPECT_THAT(members, Contains("fpd"));
  EXPECT_THAT(kept["data"], SizeIs(3));
}

TEST_F(JournalTest, AJournalThatCannotBeUsedNeverStopsASale) {
  const std::filesystem::path file = TReceiptJournal::DefaultPath();
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"corrupt file",
       [&] {
         std::filesystem::create_directories(file.parent_path());
         std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(4096, '\x5a');
       }},
      // Root may write anywhere, so a folder in its place stands for a file nobody can write.
      {"a folder in its place",
       [&] {
         std::filesystem::remove(file);
         std::filesystem::create_directories(file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    emu_->ClearJournal();
    const TGeneralCheckReport r = client_.IntMoneyCheck(Sale());
    EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
    EXPECT_THAT(CreatedIds(), SizeIs(1));
    EXPECT_THAT(LogMessages("WARN").back(), HasSubstr("EJournalError"));
  }
}

TEST(ReceiptJournal, TwoWritersAtOnceLoseNoRow) {
  TempHome home;
  constexpr int kRows = 40;
  const auto write = [](const std::string& prefix) {
    TReceiptJournal journal;  // a connection of its own, as another process has
    for (int i = 0; i < kRows; ++i) {
      TJournalRow row;
      row.OperationId = prefix + std::to_string(i);
      row.BodyHash = "h";
      row.StartedAt = JournalMillis(std::chrono::system_clock::now());
      row.State = journal_state::Sending;
      journal.Begin(row);
      journal.SetState(row.OperationId, journal_state::Accepted);
    }
  };
  std::thread a(write, "A");
  std::thread b(write, "B");
  a.join();
  b.join();
  TReceiptJournal journal;
  EXPECT_THAT(journal.List(journal_state::Accepted, 0, 1000), SizeIs(2 * kRows));
}

// Two tills with the same goods at the same moment: the look-up and the row are one step, so exactly
// one of them journals each receipt and the other finds it.
// Tills starting together on a fresh profile open the new journal file at the same moment: each one
// waits for the other's setting up as it waits for a write, and none goes without the journal.
TEST(ReceiptJournal, ConnectionsOpeningANewFileAtOnceAllOpenIt) {
  TempHome home;
  constexpr int kRounds = 20;
  constexpr int kTills = 4;
  for (int round = 0; round < kRounds; ++round) {
    const std::filesystem::path file = home.Path() / ("fresh" + std::to_string(round) + ".db");
    std::atomic<int> waiting{kTills};
    std::atomic<int> failed{0};
    std::vector<std::thread> tills;
    for (int t = 0; t < kTills; ++t) {
      tills.emplace_back([&, t] {
        --waiting;
        while (waiting > 0) std::this_thread::yield();
        try {
          TReceiptJournal journal(file);
          journal.Begin(SendingRow("R" + std::to_string(t), 1));
        } catch (const TJournalError&) {
          ++failed;
        }
      });
    }
    for (std::thread& till : tills) till.join();
    ASSERT_EQ(failed, 0) << "round " << round;
  }
}

TEST(ReceiptJournal, TwoWritersOfTheSameReceiptJournalItOnce) {
  TempHome home;
  constexpr int kReceipts = 40;
  std::atomic<int> found{0};
  const auto write = [&](const std::string& prefix) {
    TReceiptJournal journal;
    for (int i = 0; i < kReceipts; ++i) {
      TJournalRow row;
      row.OperationId = prefix + std::to_string(i);
      row.BodyHash = "body" + std::to_string(i);
      row.StartedAt = JournalMillis(std::chrono::system_clock::now());
      row.State = journal_state::Sending;
      if (journal.BeginUnlessEarlier(row)) ++found;
    }
  };
  std::thread a(write, "A");
  std::thread b(write, "B");
  a.join();
  b.join();
  TReceiptJournal journal;
  EXPECT_THAT(journal.List(journal_state::Sending, 0, 1000), SizeIs(kReceipts));
  EXPECT_EQ(found, kReceipts);
}

// Receipt after receipt, the row before each send costs one sync and its settled state one more,
// whatever the log's length: the log goes back into the database on a thread of its own, and stays
// short.
TEST(ReceiptJournal, TheRowBeforeTheSendAndItsSettleAreOneSyncEachAndTheLogStaysShort) {
  TempHome home;
  CountingVfs(true);
  TReceiptJournal journal;
  const std::string answer(600, 'a');
  for (int i = 0; i < 800; ++i) {
    TJournalRow row;
    row.OperationId = "OP" + std::to_string(i);
    row.BodyHash = "body";
    row.StartedAt = JournalMillis(std::chrono::system_clock::now());
    row.State = journal_state::Sending;
    // The syncs this thread waits for: the log is copied back on a thread of its own.
    const long long syncs = ThreadSyncs();
    ASSERT_FALSE(journal.BeginUnlessEarlier(row));
    ASSERT_EQ(ThreadSyncs() - syncs, 1) << "receipt " << i;
    journal.Settle(row.OperationId, answer);
    ASSERT_EQ(ThreadSyncs() - syncs, 2) << "receipt " << i;
  }
  std::error_code ec;
  const auto log = std::filesystem::file_size(journal.File().string() + "-wal", ec);
  EXPECT_FALSE(ec);
  EXPECT_LT(log, 1500u * 4120u);
  EXPECT_THAT(journal.List(journal_state::Registered, 0, 1000), SizeIs(800));
}

// "accepted" is written only for a receipt that waits for its status: one registered at the first
// status request goes from "sending" straight to "registered".
TEST_F(JournalTest, AReceiptIsAcceptedInTheJournalWhileItWaits) {
  emu_->SetPollsBeforeFinal(1);
  std::vector<std::string> during_pause;
  clock_->OnSleep([&] {
    for (const std::string& id : CreatedIds()) during_pause.push_back(Row(id)->State);
  });
  const TGeneralCheckReport r = client_.IntMoneyCheck(Sale());
  clock_->OnSleep(nullptr);
  EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
  EXPECT_THAT(during_pause, ElementsAre(std::string(journal_state::Accepted)));
  EXPECT_EQ(Row(r.TransactionId)->State, journal_state::Registered);
  EXPECT_TRUE(Row(r.TransactionId)->Answered);
}

// A receipt is known by the body that was sent, its operation id left out, wherever the id stands in
// it: rows written by earlier versions of the library go on matching their receipts.
TEST_F(JournalTest, TheRowHoldsTheHashOfTheSentBodyWithoutItsId) {
  struct Case {
    const char* name;
    TKassaCheckParam receipt;
  };
  TKassaCheckParam discounted = Sale();
  discounted.DiscountM = 10;
  discounted.Payment[0].Summ = 90;
  const TGeneralCheckReport sold = client_.IntMoneyCheck(Sale());
  ASSERT_EQ(sold.Status, "Ok") << sold.ErrorMessage;
  TKassaCheckParam sale_return = Sale();
  sale_return.OperationType = 3;
  sale_return.TransactionId = sold.TransactionId;
  const Case cases[] = {
      {"cash sale", Sale()},
      {"receipt-wide discount before the id", discounted},
      {"a return: the sale's id after it", sale_return},
      {"the host's own id", Sale("till\\7\"north\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->ClearJournal();
    const TGeneralCheckReport r = client_.IntMoneyCheck(c.receipt);
    ASSERT_EQ(r.Status, "Ok") << r.ErrorMessage;
    const std::vector<HttpRequest> sent = Requests(path::kCreate);
    ASSERT_THAT(sent, SizeIs(1));
    Json body = Json::parse(sent[0].body);
    EXPECT_EQ(sent[0].body, body.dump());
    const std::string id = body["operation_id"];
    body.erase("operation_id");
    EXPECT_EQ(Row(id)->BodyHash, ReceiptBodyHash(body.dump()));
  }
}

// Rows written by earlier versions are matched by these hashes: the function may change only if it
// gives the same text for the same body.
TEST(ReceiptJournal, TheBodyHashIsTheOneEarlierVersionsWrote) {
  EXPECT_EQ(ReceiptBodyHash(""), "cbf29ce48422232584222325cbf29ce4");
  EXPECT_EQ(ReceiptBodyHash("a"), "af63dc4c8601ec8c789e3e398d3ff5ff");
  EXPECT_EQ(ReceiptBodyHash(R"({"total_price":"1.00"})"), "91fced843efe8a50461c2727ce487cd5");
}

// A journal of an earlier version, whose index of open rows was written with a list of states and
// whose rows do not say whether the host gave their id: its open receipt is found by its id, never
// taken for a sale of the same goods without one, and the old index makes way for the new one.
TEST_F(JournalTest, AReceiptLeftOpenInAJournalOfAnEarlierVersionIsAskedAbout) {
  Json body = Json::parse(BuildReceiptBody(Sale(), false, {}).Text);
  body.erase("operation_id");
  const std::string started = std::to_string(JournalMillis(platform::Clock()->Now()) - 60'000);
  const std::filesystem::path file = TReceiptJournal::DefaultPath();
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  const std::string earlier =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE receipts(operation_id TEXT NOT NULL PRIMARY KEY, body_hash TEXT NOT NULL,"
      " started_at INTEGER NOT NULL, state TEXT NOT NULL, answer TEXT NOT NULL DEFAULT '',"
      " answered INTEGER NOT NULL DEFAULT 0, given_up INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT "
      "NULL,"
      " owner_pid INTEGER NOT NULL DEFAULT 0, owner_start TEXT NOT NULL DEFAULT '');"
      "CREATE INDEX receipts_unsettled ON receipts(body_hash, started_at) WHERE"
      " state IN ('sending', 'accepted', 'uncertain') OR (state='registered' AND answered=0);"
      "INSERT INTO receipts(operation_id, body_hash, started_at, state, updated_at) VALUES("
      "'0A1B2C3D4E5F60718293A4B5C6D7E8F9', '" +
      ReceiptBodyHash(body.dump()) + "', " + started + ", 'sending', " + started + ");";
  EXPECT_EQ(sqlite3_exec(db, earlier.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  // Another sale of the same goods is a receipt of its own.
  const TGeneralCheckReport other = client_.IntMoneyCheck(Sale());
  EXPECT_EQ(other.Status, "Ok") << other.ErrorMessage;
  ASSERT_THAT(CreatedIds(), SizeIs(1));
  EXPECT_NE(CreatedIds()[0], "0A1B2C3D4E5F60718293A4B5C6D7E8F9");
  // The same receipt sent again under its id: the service never got it, so it goes now, under that id.
  emu_->ClearJournal();
  const TGeneralCheckReport r = client_.IntMoneyCheck(Sale("0A1B2C3D4E5F60718293A4B5C6D7E8F9"));
  EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
  EXPECT_THAT(CreatedIds(), ElementsAre("0A1B2C3D4E5F60718293A4B5C6D7E8F9"));
  EXPECT_NE(r.Check_number, other.Check_number);

  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  std::vector<std::string> indexes;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='index' ORDER BY name", -1, &list,
                     nullptr);
  while (sqlite3_step(list) == SQLITE_ROW)
    indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  sqlite3_finalize(list);
  sqlite3_close(db);
  EXPECT_THAT(indexes, ElementsAre("receipts_open", "sqlite_autoindex_receipts_1"));
}

TEST(ReceiptJournal, TheWindowAndThePruneSurviveAClockSetBack) {
  TempHome home;
  TReceiptJournal journal;
  const int64_t t = JournalMillis(std::chrono::system_clock::now());
  TJournalRow row;
  row.OperationId = "OP";
  row.BodyHash = "hash";
  row.StartedAt = t;
  row.State = journal_state::Uncertain;
  journal.Begin(row);
  constexpr int64_t kMinute = 60'000;
  EXPECT_TRUE(journal.FindUnsettled("hash", t + 29 * kMinute));
  EXPECT_FALSE(journal.FindUnsettled("hash", t + 31 * kMinute));
  EXPECT_FALSE(journal.FindUnsettled("other", t));
  // Set back an hour: the row is still the recent one it is.
  EXPECT_TRUE(journal.FindUnsettled("hash", t - 60 * kMinute));
  // Set back a year: nothing is pruned. Set eight days ahead: the open row stays all the same, and
  // goes only once it is settled.
  EXPECT_EQ(journal.Prune(t - 365 * 24 * 60 * kMinute), 0);
  EXPECT_EQ(journal.Prune(t + 6 * 24 * 60 * kMinute), 0);
  for (const std::string_view open :
       {journal_state::Uncertain, journal_state::Sending, journal_state::Accepted}) {
    ASSERT_TRUE(journal.SetState("OP", open));
    EXPECT_EQ(journal.Prune(t + 800 * 24 * 60 * kMinute), 0) << open;
  }
  ASSERT_TRUE(journal.SetState("OP", journal_state::Failed));
  EXPECT_EQ(journal.Prune(t + 8 * 24 * 60 * kMinute), 1);
  // A registered row the host got "Ok" for is never matched by its body: that is a new sale.
  row.OperationId = "OP2";
  journal.Begin(row);
  journal.Settle("OP2", "{}");
  EXPECT_FALSE(journal.FindUnsettled("hash", t));
  journal.MarkGivenUp("OP2");
  EXPECT_TRUE(journal.FindUnsettled("hash", t));
}

// Large transactions: the first open of a week's journal drops thousands of rows at once, and a
// registered receipt's answer may be large. Both are ordinary writes of SQLite's own.
TEST(ReceiptJournal, ThePruneOfThousandsOfRowsAndALargeAnswerAreWritten) {
  TempHome home;
  TReceiptJournal journal;
  const int64_t now = JournalMillis(std::chrono::system_clock::now());
  constexpr int64_t kDay = 24 * 60 * 60 * 1000LL;
  {
    // A week of a busy till's settled receipts, written at once.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(journal.File().string().c_str(), &db), SQLITE_OK);
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
        " INSERT INTO receipts(operation_id, body_hash, started_at, state, answer, answered, updated_at)"
        " SELECT 'OLD' || i, 'body', " +
        std::to_string(now - 9 * kDay) + ", 'registered', printf('%.600c', 'a'), 1, 0 FROM n";
    EXPECT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  EXPECT_EQ(journal.Prune(now), 3000);
  EXPECT_THAT(journal.List("", 0, 10), IsEmpty());

  const std::string large(200 * 1024, 'z');
  journal.Begin(SendingRow("BIG", now));
  journal.Settle("BIG", large);
  TReceiptJournal reopened(journal.File());
  const std::optional<TJournalRow> row = reopened.Find("BIG");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->State, journal_state::Registered);
  EXPECT_EQ(row->Answer.size(), large.size());
}

// This test program run again with only the test below: it writes rows to the journal named in
// QUORVEL_KILLED_JOURNAL and kills itself right after its last commit.
TEST(KilledTill, DISABLED_WritesRowsAndIsKilled) {
  const char* file = std::getenv("QUORVEL_KILLED_JOURNAL");
  if (file == nullptr) GTEST_SKIP() << "started by another test only";
  TReceiptJournal journal{std::filesystem::path(file)};
  const int64_t now = JournalMillis(std::chrono::system_clock::now());
  for (int i = 0; i < 50; ++i) journal.Begin(SendingRow("K" + std::to_string(i), now));
  journal.Settle("K0", "{}");
  kill(getpid(), SIGKILL);
}

// A process killed right after its commits: the next one finds every row as it was committed, the
// settled ones too (they went without a sync, but a kill does not lose what the system holds).
TEST(ReceiptJournal, AProcessKilledRightAfterACommitLosesNoRow) {
  TempHome home;
  const std::filesystem::path file = TReceiptJournal::DefaultPath();
  { TReceiptJournal create(file); }
  ScopedEnv env({{"QUORVEL_KILLED_JOURNAL", file.string()}});
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=KilledTill.DISABLED_WritesRowsAndIsKilled";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  TReceiptJournal journal(file);
  EXPECT_THAT(journal.List(journal_state::Sending, 0, 100), SizeIs(49));
  EXPECT_EQ(journal.Find("K0")->State, journal_state::Registered);
}

// Another till on the same profile, in a process of its own: this test program run again with only
// this test, against the emulator of the test that starts it. It logs in, says it is ready, and sells
// one cash sale of 100 once told to go.
TEST(AnotherTill, DISABLED_SellsOneCashSale) {
  const char* url = std::getenv("QUORVEL_TILL_URL");
  const char* token = std::getenv("QUORVEL_TILL_TOKEN");
  const char* folder = std::getenv("QUORVEL_TILL_FOLDER");
  if (url == nullptr || token == nullptr || folder == nullptr) GTEST_SKIP() << "started by another test only";
  const std::filesystem::path signals(folder);
  platform::SetClock(std::make_shared<ManualClock>(system_clock::now()));
  auto dm = std::make_shared<TDM>(std::make_shared<TKassaLog>());
  TQuorvel till(dm);
  till.SetScanTargets([] { return std::vector<std::string>(); });
  TKassaAuthorization login;
  login.Name = "ТОО «Из настроек»";
  login.Bin = "990340001234";
  login.URL = url;
  login.Password = token;
  login.Timeout = "5000";
  LoginData.Set(login);
  ASSERT_EQ(till.IntLoginData(login).Status, "Ok");
  std::ofstream(signals / "ready") << "ready";
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(signals / "go")) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::sleep_for(1ms);
  }
  platform::SetClock(std::make_shared<ManualClock>(system_clock::now()));
  const TGeneralCheckReport r = till.IntMoneyCheck(CashSale());
  std::ofstream(signals / "result") << r.Status << ' ' << r.TransactionId << ' ' << r.Check_number;
  platform::SetClock(nullptr);
}

// Two tills of one profile sell the same goods, without ExternalGuid, at the same moment and half a
// second apart, while the service is slow to take a receipt: each row is still "sending" when the
// other till looks, and each till makes its own receipt.
TEST_F(JournalTest, TwoTillsSellingTheSameGoodsMakeTwoReceipts) {
  for (const std::chrono::milliseconds apart : {0ms, 500ms}) {
    SCOPED_TRACE(apart.count());
    emu_->ClearJournal();
    emu_->Script(Role::kService, Fault::Slow(800ms).OnPath(std::string(path::kCreate)).Times(2));
    const std::filesystem::path signals = home_.Path() / ("till" + std::to_string(apart.count()));
    std::filesystem::create_directories(signals);
    ScopedEnv env({{"QUORVEL_TILL_URL", emu_->ServiceUrl()},
                   {"QUORVEL_TILL_TOKEN", token_},
                   {"QUORVEL_TILL_FOLDER", signals.string()}});
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=AnotherTill.DISABLED_SellsOneCashSale";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (signals / "out").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(signals / "ready") && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(1ms);

    TGeneralCheckReport mine;
    std::thread sale([&] { mine = client_.IntMoneyCheck(Sale()); });
    if (apart > 0ms) std::this_thread::sleep_for(apart);
    std::ofstream(signals / "go") << "go";
    sale.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string other_status, other_id, other_number;
    std::ifstream(signals / "result") >> other_status >> other_id >> other_number;
    EXPECT_EQ(mine.Status, "Ok") << mine.ErrorMessage;
    EXPECT_EQ(other_status, "Ok");
    EXPECT_NE(mine.TransactionId, other_id);
    EXPECT_NE(mine.Check_number, other_number);
    const std::vector<std::string> ids = CreatedIds();
    const std::set<std::string> sent(ids.begin(), ids.end());
    EXPECT_THAT(sent, SizeIs(2));
  }
}

// A submit answer that cannot be read leaves the receipt's fate open: the row stays "uncertain", and the
// same sale sent again is asked about before it goes again, under the id it was first sent with.
TEST_F(JournalTest, AnUnreadableSubmitAnswerLeavesTheRowOpen) {
  for (Fault unreadable : {Fault::NotJson(), Fault::MalformedJson(), Fault::Answer(200, R"({"data":{}})")}) {
    SCOPED_TRACE(unreadable.body);
    emu_->ClearJournal();
    emu_->Script(Role::kService, std::move(unreadable.OnPath(std::string(path::kCreate))));
    const TGeneralCheckReport lost = client_.IntMoneyCheck(Sale());
    EXPECT_EQ(lost.ErrorCode, "10006") << lost.ErrorMessage;
    ASSERT_THAT(CreatedIds(), SizeIs(1));
    const std::string first = CreatedIds()[0];
    EXPECT_EQ(Row(first)->State, journal_state::Uncertain);

    const TGeneralCheckReport again = client_.IntMoneyCheck(Sale());
    EXPECT_EQ(again.Status, "Ok") << again.ErrorMessage;
    EXPECT_THAT(CreatedIds(), ElementsAre(first, first));
    EXPECT_THAT(Requests(path::kStatus), SizeIs(::testing::Ge(2u)));
  }
}

// Whose an open row is: a process that still runs with the id and start mark it wrote is another till,
// sending its own sale or about to send again the one it was told "10006" for; a process id now worn
// by a later process (its start mark differs) is a till that is gone, and its sale is asked about, not
// sent anew, by the till that takes the row over.
TEST_F(JournalTest, ARowOfAProcessWhoseIdWasReusedIsAskedAbout) {
  Json body = Json::parse(BuildReceiptBody(Sale(), false, {}).Text);
  body.erase("operation_id");
  const std::string hash = ReceiptBodyHash(body.dump());
  const std::string mark = platform::ProcessStartMark(1);
  ASSERT_FALSE(mark.empty());
  struct Case {
    const char* name;
    std::string start;
    std::string state;
    bool asked;
  };
  const Case cases[] = {
      {"a till that still runs, sending", mark, "sending", false},
      {"a till that still runs, told 10006", mark, "uncertain", false},
      {"the id reused by a later process", mark + "0", "sending", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->ClearJournal();
    const std::string id = "0A1B2C3D4E5F60718293A4B5C6D7E8F" + std::to_string(n++);
    ASSERT_TRUE(client_.UseJournal([](TReceiptJournal&) {}));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(TReceiptJournal::DefaultPath().string().c_str(), &db), SQLITE_OK);
    const std::string started = std::to_string(JournalMillis(platform::Clock()->Now()) - 60'000);
    const std::string insert =
        "INSERT INTO receipts(operation_id, body_hash, started_at, state, updated_at, owner_pid, owner_start,"
        " keyed) VALUES('" +
        id + "', '" + hash + "', " + started + ", '" + c.state + "', " + started + ", 1, '" + c.start +
        "', 0)";
    EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    const TGeneralCheckReport r = client_.IntMoneyCheck(Sale());
    EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
    ASSERT_THAT(CreatedIds(), SizeIs(1));
    // Asked about: the service never got it (404), so it goes under the row's own id.
    EXPECT_EQ(CreatedIds()[0] == id, c.asked);
    ASSERT_THAT(Requests(path::kStatus), Not(IsEmpty()));
    EXPECT_EQ(Requests(path::kStatus)[0].path.find(id) != std::string::npos, c.asked);
    // The other till's row is left to it; a row taken over is this process's.
    EXPECT_EQ(Row(id)->OwnerPid == platform::CurrentProcessId(), c.asked);
    if (!c.asked) {
      EXPECT_EQ(Row(id)->State, c.state);
    }
  }
}

// A process the system will not let this one signal (another user's) still runs: refused is not dead.
TEST(ProcessLiveness, AProcessOfAnotherUserRuns) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const int64_t parent = platform::CurrentProcessId();
  const std::string mark = platform::ProcessStartMark(parent);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As nobody, this test process belongs to another user.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const bool runs = platform::ProcessRunning(parent, mark) && !platform::ProcessRunning(parent, mark + "0");
    _exit(runs ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(InterruptibleSleep, StopEndsARealPauseAtOnce) {
  platform::SystemClock clock;
  std::stop_source stop;
  const auto begin = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(clock.SleepUnlessStopped(std::chrono::minutes(1), stop.get_token()));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(clock.SleepUnlessStopped(1ms, std::stop_source().get_token()));
}

}  // namespace
}  // namespace quorvel::testing
