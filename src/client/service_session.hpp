// The client's session with the cash-register service: the token and its checks, the request pattern
// and the service's errors, receipts and their journal, copies, shifts and cash.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_part.hpp"
#include "client/conversions.hpp"
#include "client/receipt_journal.hpp"
#include "client/shift.hpp"

namespace quorvel {

struct TReceiptBody;

// The service's header that carries the kassaToken.
inline constexpr std::string_view kKassaAuthHeader = "X-Kassa-Auth-Token";
// The class name under which the client logs ("LogApi_TQuorvel").
inline constexpr std::string_view kClientLogTable = "TQuorvel";
// The short name of the fiscal data operator that registers the service's receipts; every result
// that names the operator names this one.
inline constexpr std::string_view kOfdShortName = "OFD.KASPI.KZ";
// The first line of every message about a token the service rejected.
inline constexpr std::string_view kTokenNeedsUpdate = "Token needs to be updated";
// No token could be had from the terminal: only a new registration helps.
inline constexpr std::string_view kTokenRenewalFailed =
    "Токен продлить не удалось. Отключите интеграцию в приложении Kaspi Pay и зарегистрируйте её заново в "
    "настройках плагина";

// Status requests of one receipt, and the pause between them when the service names none usable.
inline constexpr int kReceiptPolls = 30;
inline constexpr int64_t kDefaultPollSeconds = 2;
// A longer pause asked for by the service is cut to this: thirty of them must not hold the till for
// days.
inline constexpr int64_t kMaxPollSeconds = 60;

// One request to the service and what it made of it: Ok when an answer below 500 arrived and the
// service's answer is a success; Errors holds what the request met, for the operation to take or
// leave.
struct TServiceReply {
  bool Ok = false;
  TExchange Exchange;
  TErrorState Errors;
};
// An exchange with the service judged by the service's rules (CheckServiceAnswer).
TServiceReply JudgeServiceAnswer(TExchange Exchange);
// One request to Service: the path, Token in the service's header, the query parameters, the body.
// Parameters of kind UrlSegment fill "{name}" in Path; all others go into the query string. Without
// Body, BodyText (JSON already serialised) is the body when not empty; BodyLogged, when given, is that
// text as the log shows it.
TServiceReply AskService(TDM& Dm, const TEndpoint& Service, const std::string& Token, std::string_view Path,
                         TRequestMethod Method, const TJson* Body = nullptr,
                         const TRequestParameterList& Query = {}, std::string_view BodyText = {},
                         std::string_view BodyLogged = {});

class TServiceSession : public TClientPart {
 public:
  explicit TServiceSession(TClientShared& Shared);
  // Makes a last try at the journal's settling writes that failed when their receipts ended.
  ~TServiceSession();

  // The unified code of the last failure: "10003" for a rejected token, else the table's match
  // of the error codes and the error text; "" when nothing matched.
  std::string UnifiedErrorCode();

  // --- The operations (each returns a new result the caller owns) ---

  // Loads the token and checks it with the service when it is due (renewing it first when a refresh
  // token is stored, and again after a rejection).
  TKassaAuthorizationResult IntLoginData(const TKassaAuthorization& ParamConnect);
  // Told the operation id of a receipt once its journal row is written (Accepted false) and again once
  // the service has taken it (Accepted true). Called on the body's thread.
  using TReceiptProgress = std::function<void(const std::string& OperationId, bool Accepted)>;
  // Fiscalises a receipt: submit, poll its status, turn the final answer into the result. A receipt
  // the journal knows as possibly on the service is asked about first, never sent twice.
  TGeneralCheckReport IntMoneyCheck(const TKassaCheckParam& KassaCheckParam,
                                    const TReceiptProgress& Progress = {});
  // What one status request says about a receipt.
  enum class TVerdict { kRegistered, kRejected, kUnknown, kInProgress, kNoAnswer, kRefused };
  // Asks the service once about OperationId and brings its journal row (when there is one) up to
  // date. Answer receives the status answer of a registered receipt. The error state holds the
  // reason for kNoAnswer and kRefused, and is left as it was for the other verdicts.
  TVerdict VerifyReceipt(const std::string& OperationId, std::shared_ptr<const TJson>& Answer);
  // Runs Step on the current user's receipt journal; false, with a WARN in the API log, when the
  // journal cannot be used (the sale goes on without it). Safe from any thread.
  bool UseJournal(const std::function<void(TReceiptJournal&)>& Step);
  // Why the journal could not be used the last time it was tried; "" when it worked.
  std::string JournalProblem();
  // Why the last receipt went without the journal, so that a reissue of it is not recognised; ""
  // when the journal kept it.
  std::string ReceiptJournalProblem();
  // The link to a receipt the service has registered.
  TGeneralCheckReport IntCopyCheck(const TKassaAdvParam& AKassaAdvParam);
  // 'X': figures of the current shift; 'Z': close the shift, then its figures.
  TGeneralKassaReport IntReport(char Report);
  // Cash into the drawer (Operation 1) or out of it (2).
  TGeneralMoneyOperation IntMoneyOperation(int Operation, long double Sum, const std::string& Ext);

  // The renewal the login calls when a token is due or was rejected; true when a new token is in use.
  using TTokenRenewal = std::function<bool()>;
  void SetTokenRenewal(TTokenRenewal Renewal);
  // For good, from any thread, as the library unloads: a receipt polling its status stops at its next
  // pause and leaves its journal row "uncertain".
  void StopPolling() { unloading_.request_stop(); }

  // The token in use, its expiry (0 when unknown) and whether the service refused it.
  const std::string& Token() const { return fToken; }
  TDateTime TokenExpiry() const { return fTokenExp; }
  bool TokenBad() const { return fTokenBad; }

 private:
  // The terminal hands over the tokens it issues (UseIssuedToken, LoadTokenState) and carries the
  // address lookup's answers (Keep); the client sets the token's mark for tests.
  friend class TTerminal;
  friend class TQuorvel;

  // --- The request pattern (the functions below the class), with the session's token ---

  // AskService to the service in the settings in use, with the token in use; a refused token marks
  // it bad. The operation's error state is left alone.
  TServiceReply AskService(std::string_view Path, TRequestMethod Method, const TJson* Body = nullptr,
                           const TRequestParameterList& Query = {}, std::string_view BodyText = {},
                           std::string_view BodyLogged = {});
  // AskService, its reply kept.
  bool ServiceRequest(std::string_view Path, TRequestMethod Method, const TJson* Body = nullptr,
                      const TRequestParameterList& Query = {}, std::string_view BodyText = {},
                      std::string_view BodyLogged = {});
  // Makes a reply the operation's: the error state is what it met, the answer LastExchange(); a refused
  // token marks it bad. True when Ok.
  bool Keep(TServiceReply Reply);

  // Checks the token with a shift-list request of yesterday and today (UTC).
  bool ProbeConnection(const TKassaAuthorization& Login);
  // Loads the stored kassaToken and its expiry; the password setting stands in for a missing token.
  void LoadTokenState();
  // A token the terminal has just issued, in use from now on.
  void UseIssuedToken(const std::string& Token, TDateTime Expiry);
  void CurrentShiftNumber(std::string& ShiftNumber);
  void SetTokenBad(bool value) { fTokenBad = value; }

  // Token freshness: true when the token must be checked with the service before use.
  bool TokenNeedsCheck();
  // The integrator key, the kassaToken and its expiry, from one reading of the store; answers the
  // stored refresh token, read in the same go.
  std::string LoadLoginState();
  void UseTokenState(std::string Token, const std::string& Expiry);
  bool RenewToken();

  // The body of Request, or false with NotSent the unified code of a receipt that can never leave as it
  // stands ("10008") or that failed on the way for another reason ("10005"); the reason is in the error list.
  bool BuildReceipt(const TKassaCheckParam& Request, TReceiptBody& Body, std::string& NotSent);
  // The submit answer to the body, or null.
  std::shared_ptr<const TJson> SendReceipt(const TReceiptBody& Body);
  // Polls up to kReceiptPolls times; the final answer, or null (Exhausted tells a spent polling,
  // Rejected a receipt the service refused with status 3). The library's unload ends it at a pause.
  // BeforeFirstPause runs once, when the first answer was not the final one.
  std::shared_ptr<const TJson> PollReceiptStatus(const std::string& OperationId, int64_t PollInterval,
                                                 bool& Exhausted);
  std::shared_ptr<const TJson> PollReceiptStatus(const std::string& OperationId, int64_t PollInterval,
                                                 bool& Exhausted, bool& Rejected,
                                                 const std::function<void()>& BeforeFirstPause = {});
  // The receipt's status asked once, its journal row brought up to date; Met receives what the
  // request met when it could not tell the receipt's fate (kNoAnswer, kRefused), else nothing.
  TVerdict AskReceiptStatus(const std::string& OperationId, std::shared_ptr<const TJson>& Answer,
                            TErrorState& Met);
  // The steps of one receipt (receipt.cpp): the look-up of an earlier sending, the submit, the
  // recovery of a duplicate and the settling, over the state they share.
  struct TReceiptRun;
  void Journal(TReceiptRun& Run, const std::function<void(TReceiptJournal&)>& Step);
  void AskAboutEarlier(TReceiptRun& Run, const TJournalRow& Earlier);
  void SubmitReceipt(TReceiptRun& Run);
  void RecoverDuplicate(TReceiptRun& Run);
  void SettleReceipt(TReceiptRun& Run, const TKassaCheckParam& Request, TGeneralCheckReport& Result);
  // The receipt's row settled on the disk, tried a few times; when that cannot be done, the host is
  // told that reissue protection is off and the write waits for the journal's next use.
  void SettleDurably(TReceiptRun& Run, TJournalSettle Settle);

  std::shared_ptr<const TJson> RequestReceiptCopy(const TKassaAdvParam& Request);
  TGeneralCheckReport ParseReceiptCopy(const TJson& Answer, const TKassaAdvParam& Request);

  // The latest shift of the last seven days (local dates); all empty when there is none.
  void GetCurrentShift(std::string& StartTime, std::string& EndTime, std::string& ShiftNumber);
  // The same, and the reply that told it.
  TShiftEntry FindCurrentShift(TServiceReply& Reply);
  // True only when the current shift is known to be 24 hours old or older. Leaves the error state as
  // it found it.
  bool ShiftExpired();
  std::shared_ptr<const TJson> GetShiftReport(const std::string& ShiftNumber);
  std::shared_ptr<const TJson> CloseShift();
  TGeneralKassaReport ParseShiftReport(const TJson& Answer);

  std::shared_ptr<const TJson> SendCashOperation(int Operation, long double Sum);
  TGeneralMoneyOperation ParseCashOperation(const TJson& Answer, int Operation, long double Sum);

  // The close of every operation: a rejected token or the error list turn the result into an error.
  enum class TFailure { kNone, kToken, kErrors };
  TFailure MarkFailure(std::string& Status, std::string& ErrorMessage);

  TTokenRenewal token_renewal_;
  // Fields in the order the rest of the client knows them.
  std::string fToken;
  TDateTime fTokenTime = 0;
  bool fTokenBad = false;
  std::string fRegToken;
  TDateTime fTokenExp = 0;

  std::stop_source unloading_;
  std::mutex journal_mutex_;  // guards journal_: the export's thread marks rows as the body writes
  std::unique_ptr<TReceiptJournal> journal_;
  std::string journal_problem_;          // guarded by journal_mutex_
  std::string receipt_journal_problem_;  // guarded by journal_mutex_
  // Settling writes that failed, made before the journal is used again (guarded by journal_mutex_).
  std::vector<TJournalSettle> unwritten_settles_;
};

// Where the service's requests go under Login (the settings in use).
TEndpoint ServiceEndpoint(const TKassaAuthorization& Login);
// The factory number for result objects: the stored one, else the terminal ID.
std::string KassaFactoryNumber();
// The result of a receipt the service registered: its final status Answer, with Request's payments,
// lines and totals.
TGeneralCheckReport ParseReceiptResult(const TJson& Answer, const TKassaCheckParam& Request);

// Error markers of the service's codes and texts.
bool IsAuthFailure(std::string_view Text);
bool IsShiftTooLong(std::string_view Text);
bool IsNoActiveShift(std::string_view Text);

// The token freshness rule on its values (all UTC; 0 means none): a rejected token, an expiry within six
// hours, a check in another year or in the future, or one 110 minutes old or older make a check due.
bool TokenCheckDue(bool TokenBad, TDateTime Expiry, TDateTime Checked, TDateTime Now);

// A member of a service answer as a result field: GetJsonValue, except that a JSON null (the end of a
// shift still open) gives no text rather than "null".
std::string AnswerText(const TJson& Answer, std::string_view Path, bool Raw);

}  // namespace quorvel
