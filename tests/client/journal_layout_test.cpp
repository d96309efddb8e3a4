// The receipt journal opens every layout earlier versions wrote: each is brought to this one, in
// place, its rows kept as they were and read as their version meant them.
#include <gmock/gmock.h>

#include "client/receipt_journal.hpp"
#include "sqlite_file.hpp"
#include "temp_home.hpp"

namespace quorvel::testing {
namespace {

using ::testing::ElementsAre;

// The table of each layout as its version made it, and rows written in its columns: an open receipt
// and a registered one.
struct TLayout {
  const char* Name;
  std::string Sql;
};

constexpr const char* kEightColumns =
    "CREATE TABLE \"receipts\"(\"operation_id\" TEXT NOT NULL PRIMARY KEY, \"body_hash\" TEXT NOT NULL,"
    " \"started_at\" INTEGER NOT NULL, \"state\" TEXT NOT NULL, \"answer\" TEXT NOT NULL DEFAULT '',"
    " \"answered\" INTEGER NOT NULL DEFAULT 0, \"given_up\" INTEGER NOT NULL DEFAULT 0,"
    " \"updated_at\" INTEGER NOT NULL";
constexpr const char* kOwner =
    ", \"owner_pid\" INTEGER NOT NULL DEFAULT 0, \"owner_start\" TEXT NOT NULL DEFAULT ''";
constexpr const char* kKeyed = ", \"keyed\" INTEGER NOT NULL DEFAULT 1";
constexpr const char* kByHash =
    "CREATE INDEX \"receipts_by_hash\" ON \"receipts\"(\"body_hash\", \"started_at\");";
constexpr const char* kUnsettled =
    "CREATE INDEX \"receipts_unsettled\" ON \"receipts\"(\"body_hash\", \"started_at\") WHERE "
    " \"state\" IN ('sending', 'accepted', 'uncertain') OR (\"state\"='registered' AND \"answered\"=0);";
constexpr const char* kOpen =
    "CREATE INDEX \"receipts_open\" ON \"receipts\"(\"body_hash\", \"started_at\") WHERE"
    " \"state\"='sending' OR \"state\"='accepted' OR \"state\"='uncertain' OR"
    " (\"state\"='registered' AND \"answered\"=0);";
constexpr const char* kRows =
    "INSERT INTO \"receipts\"(\"operation_id\", \"body_hash\", \"started_at\", \"state\", \"updated_at\")"
    " VALUES('OPEN1', 'hash-open', 1700000000000, 'sending', 1700000000000);"
    "INSERT INTO \"receipts\"(\"operation_id\", \"body_hash\", \"started_at\", \"state\", \"answer\","
    " \"answered\", \"updated_at\") VALUES('DONE1', 'hash-done', 1700000001000, 'registered',"
    " '{\"data\":{\"status\":2}}', 1, 1700000002000);";

std::string Table(const std::string& Extra) {
  return std::string(kEightColumns) + Extra + ");";
}

const TLayout kLayouts[] = {
    {"the first journal: eight columns, an index of every row", Table("") + kByHash + kRows},
    {"an index of the open rows, its states as a list", Table("") + kUnsettled + kRows},
    {"rows naming their process", Table(kOwner) + kUnsettled + kRows},
    {"the states of the index one by one", Table(kOwner) + kOpen + kRows},
    {"rows saying whether the host gave their id", Table(std::string(kOwner) + kKeyed) + kOpen + kRows},
};

const std::vector<std::string> kColumnsNow = {"operation_id", "body_hash",   "started_at", "state",
                                              "answer",       "answered",    "given_up",   "updated_at",
                                              "owner_pid",    "owner_start", "keyed",      "amount"};

TEST(JournalLayout, EveryEarlierLayoutIsBroughtToThisOneWithItsRowsAsTheyWere) {
  for (const TLayout& layout : kLayouts) {
    SCOPED_TRACE(layout.Name);
    TempHome home;
    const std::filesystem::path file = TReceiptJournal::DefaultPath();
    ExecOnFile(file, "PRAGMA journal_mode=WAL;" + layout.Sql);
    ASSERT_EQ(FileLayout(file), 0);
    for (int open = 0; open < 2; ++open) {  // and a second open finds nothing more to do
      TReceiptJournal journal(file);
      const std::optional<TJournalRow> open_row = journal.Find("OPEN1");
      ASSERT_TRUE(open_row);
      EXPECT_EQ(open_row->State, journal_state::Sending);
      EXPECT_EQ(open_row->BodyHash, "hash-open");
      EXPECT_EQ(open_row->StartedAt, 1700000000000);
      // A row that never said whether the host gave its id is matched by its id alone.
      EXPECT_TRUE(open_row->Keyed);
      EXPECT_FALSE(journal.FindUnsettled("hash-open", 1700000000000));
      EXPECT_EQ(open_row->Amount, "");
      const std::optional<TJournalRow> done = journal.Find("DONE1");
      ASSERT_TRUE(done);
      EXPECT_EQ(done->State, journal_state::Registered);
      EXPECT_EQ(done->Answer, "{\"data\":{\"status\":2}}");
      EXPECT_TRUE(done->Answered);
      EXPECT_EQ(done->UpdatedAt, 1700000002000);
    }
    EXPECT_EQ(FileLayout(file), 1);
    EXPECT_EQ(TableColumns(file, "receipts"), kColumnsNow);
    EXPECT_THAT(FileIndexes(file), ElementsAre("receipts_open", "sqlite_autoindex_receipts_1"));

    // Rows written now keep the receipt's amount beside the old ones.
    TReceiptJournal journal(file);
    TJournalRow row;
    row.OperationId = "NEW1";
    row.BodyHash = "hash-new";
    row.StartedAt = 1700000003000;
    row.State = journal_state::Sending;
    row.Amount = "1120.00";
    journal.Begin(row);
    EXPECT_EQ(journal.Find("NEW1")->Amount, "1120.00");
    EXPECT_EQ(journal.List("", 0, 10).size(), 3u);
  }
}

// A journal that a later version made keeps its layout number and is used as it stands.
TEST(JournalLayout, AJournalOfALaterLayoutIsUsedAsItStands) {
  TempHome home;
  const std::filesystem::path file = TReceiptJournal::DefaultPath();
  ExecOnFile(file,
             Table(std::string(kOwner) + kKeyed + ", \"amount\" TEXT NOT NULL DEFAULT '', \"later\" TEXT") +
                 kOpen + kRows + "PRAGMA user_version=7;");
  TReceiptJournal journal(file);
  EXPECT_EQ(journal.Find("OPEN1")->State, journal_state::Sending);
  TJournalRow row;
  row.OperationId = "NEW1";
  row.BodyHash = "hash-new";
  row.StartedAt = 1700000003000;
  row.State = journal_state::Sending;
  journal.Begin(row);
  EXPECT_TRUE(journal.SetState("NEW1", journal_state::Failed));
  EXPECT_EQ(FileLayout(file), 7);
}

}  // namespace
}  // namespace quorvel::testing
