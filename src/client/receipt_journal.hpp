// The receipt journal: one row per receipt submission, written before the request leaves, so that a
// receipt whose answer never reached the host can be asked about instead of being sent again.
//
// The rows live in their own SQLite file beside the settings store (folder 0700, file 0600). The row
// written before the send, and every state that settles a row (registered, failed), are committed with
// synchronous=FULL: the host is told a final answer only once the journal holds it, so a power cut can
// never leave the row of an answered receipt open for a later sale to be taken for. The states in
// between are committed without waiting for the disk: losing one leaves the row in an earlier, open
// state, which only makes the next reissue ask the service first.
//
// Every failure (a corrupt, locked or unwritable file) throws TJournalError; the caller goes on
// without the journal.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.hpp"

namespace quorvel {

class TJournalError : public TError {
 public:
  explicit TJournalError(const std::string& message) : TError("EJournalError", message) {}
};

namespace journal_state {
inline constexpr std::string_view Sending = "sending";    // the row is written, the request may not have left
inline constexpr std::string_view Accepted = "accepted";  // the service answered with the operation id
inline constexpr std::string_view Registered = "registered";  // the service confirmed the receipt
inline constexpr std::string_view Failed = "failed";          // the service certainly does not hold it
inline constexpr std::string_view Uncertain = "uncertain";    // it may hold it: ask before sending again
}  // namespace journal_state

// True for the states whose receipt the service may hold without our knowing its fate.
bool JournalStateOpen(std::string_view State);
// True for the five states above.
bool JournalStateKnown(std::string_view State);

// Settled rows (registered, failed) older than this are dropped when the journal is first opened in
// a process; a row whose fate is open stays until it is settled.
inline constexpr std::chrono::hours kJournalKeep{24 * 7};
// A receipt sent again without its ExternalGuid is matched by its body only within this time.
inline constexpr std::chrono::minutes kReissueWindow{30};

struct TJournalRow {
  std::string OperationId;
  std::string BodyHash;
  int64_t StartedAt = 0;  // the export's start, Unix milliseconds (UTC)
  std::string State;
  std::string Answer;     // for "registered": the status answer the result is built from (JSON text)
  bool Answered = false;  // the host got an "Ok" result for it
  bool GivenUp = false;   // the host stopped waiting for it
  int64_t UpdatedAt = 0;
  int64_t OwnerPid = 0;    // the process that wrote it (the journal fills it in)
  std::string OwnerStart;  // and that process's start mark, which tells it from a later one of its id
  // Written for a call that carried the host's ExternalGuid: only that id names the receipt again, and
  // a call without one is never taken for it, however alike the bodies. Rows of earlier versions,
  // which did not say, read as keyed: taking one for another sale of the same goods would make two
  // sales one receipt.
  bool Keyed = false;
  // The receipt's total as its body sends it ("1120.00"); empty in rows of earlier versions.
  std::string Amount;
};

// A settling write that could not be made when its receipt ended, made again before the journal is
// next used: until it is, the row must not be taken for a later sale.
struct TJournalSettle {
  std::string OperationId;
  std::string State;   // "registered" or "failed"
  std::string Answer;  // for "registered"
};

// The hash of a receipt body without its operation id: equal bodies, equal hashes, whatever id each
// carried. BodyWithoutId is the body's JSON text with "operation_id" removed; the second form takes it
// in the two pieces on either side of that member, as one text.
std::string ReceiptBodyHash(std::string_view BodyWithoutId);
std::string ReceiptBodyHash(std::string_view BeforeId, std::string_view AfterId);

int64_t JournalMillis(std::chrono::system_clock::time_point Time);

class TReceiptJournal {
 public:
  // The journal of the current user: "receipts.db" beside the settings store.
  static std::filesystem::path DefaultPath();

  explicit TReceiptJournal(std::filesystem::path File = DefaultPath());
  ~TReceiptJournal();
  TReceiptJournal(const TReceiptJournal&) = delete;
  TReceiptJournal& operator=(const TReceiptJournal&) = delete;

  const std::filesystem::path& File() const;

  // The row of a submission about to leave, durable before this returns. An existing row of the same
  // operation id starts again as this one.
  void Begin(const TJournalRow& Row);
  // An earlier submission of the same receipt that the service may hold, looked for in the same
  // transaction that writes Row as Begin does when there is none: by Row's operation id when Row is
  // keyed (an open or registered row), otherwise by Row's body hash as FindUnsettled at Row.StartedAt.
  // Answers the earlier row, and then writes only that a host of this process waits for it again (its
  // given-up mark goes, and the row is this process's from now on).
  std::optional<TJournalRow> BeginUnlessEarlier(const TJournalRow& Row);
  // A new state (and, for "registered", its answer). False when there is no such row. A state that
  // settles the row is on the disk when this returns.
  bool SetState(std::string_view OperationId, std::string_view State, std::string_view Answer = {});
  // Registered, with the answer, and handed to whoever waits for it: answered unless its wait was
  // given up before. On the disk when this returns.
  void Settle(std::string_view OperationId, std::string_view Answer);
  // Settle or SetState, as the settle says.
  void Write(const TJournalSettle& Settle);
  // The host stopped waiting: whatever the body learns later, the host has not seen it.
  void MarkGivenUp(std::string_view OperationId);

  std::optional<TJournalRow> Find(std::string_view OperationId);
  // The newest row with this body hash, written without the host's ExternalGuid, started after
  // Now - kReissueWindow (a row stamped later than Now, as after the clock was set back, counts as
  // recent) whose receipt may be on the service without the host knowing it: an open state, or
  // registered without the host having seen "Ok". A row of another process that still runs is that
  // till's own sale.
  std::optional<TJournalRow> FindUnsettled(std::string_view BodyHash, int64_t Now);
  // Rows started at or after Since (Unix ms), newest first, of one state unless State is empty.
  std::vector<TJournalRow> List(std::string_view State, int64_t Since, size_t Limit);
  // Drops the settled rows started before Now - kJournalKeep; answers how many went.
  int Prune(int64_t Now);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
