// The client of the cash-register service. One instance per process (KassaClient()); the exports and
// the settings windows call it from their background threads, one operation at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "client/conversions.hpp"
#include "client/error_state.hpp"
#include "client/receipt_journal.hpp"
#include "client/shift.hpp"
#include "platform/adapters.hpp"
#include "quorvel/model.hpp"
#include "transport/dm.hpp"

namespace quorvel {

// The service's header that carries the kassaToken.
inline constexpr std::string_view kKassaAuthHeader = "X-Kassa-Auth-Token";
// The class name under which the client logs ("LogApi_TQuorvel").
inline constexpr std::string_view kClientLogTable = "TQuorvel";
// The short name of the fiscal data operator that registers the service's receipts; every result
// that names the operator names this one.
inline constexpr std::string_view kOfdShortName = "OFD.KASPI.KZ";
// The first line of every message about a token the service rejected.
inline constexpr std::string_view kTokenNeedsUpdate = "Token needs to be updated";
// The fetch of the tokens before the manager confirmed the request. Said without a button, since a host
// without windows has none; the registration window says it with its own.
inline constexpr std::string_view kRegNotYetConfirmed =
    "Руководитель ещё не подтвердил запрос. Запросите токены ещё раз, когда он подтвердит";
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

// The Smart POS terminal: its port, and how long the scan waits for each host.
inline constexpr int kPosPort = 8080;
inline constexpr std::chrono::milliseconds kPortProbeTimeout{300};
inline constexpr std::chrono::milliseconds kDeviceCheckTimeout{1500};
// A device check answer is a few hundred bytes; whatever a scanned host sends beyond this is not read.
inline constexpr size_t kDeviceCheckAnswerLimit = 64 * 1024;
// Port probes open side by side in one scan: a host process may have no more than 1 024 descriptors.
inline constexpr size_t kMaxOpenProbes = 256;
// Automatic recovery of the terminal address scans the network at most this often.
inline constexpr std::chrono::minutes kRescanInterval{5};
// Status requests of one terminal address lookup through the service.
inline constexpr int kLookupPolls = 30;

// The pending registration's send time as stored in "RPD": Unix seconds of the UTC time read as if it
// were local time, and back. Values already stored rely on this pair, so it must not change.
int64_t RegistrationStamp(TDateTime SentUtc);
TDateTime RegistrationSentTime(int64_t Stamp);
// The address of the token-validation service: the stored "VSU" when set, else the one built in.
std::string ValidationServiceUrl();

// Dotted IPv4 text to a number, first octet in the high byte; 0 unless the text is exactly four
// decimal numbers from 0 to 255 separated by dots.
uint32_t ParseIPv4(std::string_view Text);
std::string FormatIPv4(uint32_t Address);
// The hosts of the subnets of Addresses that the scan probes, in ascending text order, each once:
// loopback, link-local and /31 or /32 entries give none, a subnet larger than /22 only the /24 of
// the own address; the own address, the network and the broadcast address are never among them.
std::vector<std::string> ListLocalHosts(const std::vector<platform::Ipv4Address>& Addresses);

class TQuorvel {
 public:
  // The client keeps its transport alive: it must never outlive it.
  explicit TQuorvel(std::shared_ptr<TDM> dm);
  // Makes a last try at the journal's settling writes that failed when their receipts ended.
  ~TQuorvel();
  TQuorvel(const TQuorvel&) = delete;
  TQuorvel& operator=(const TQuorvel&) = delete;

  // One operation at a time: an operation body holds this for its whole run (login included). It is
  // recursive, so the public operations may take it again.
  std::unique_lock<std::recursive_mutex> Acquire() { return std::unique_lock(lock_); }
  // The same without waiting: the lock it answers owns nothing while another operation runs.
  std::unique_lock<std::recursive_mutex> TryAcquire() { return std::unique_lock(lock_, std::try_to_lock); }

  // The unified code of the last failure: "10003" for a rejected token, else the table's match
  // of the error codes and the error text; "" when nothing matched.
  std::string UnifiedErrorCode();

  // --- Operations behind the exports (each returns a new result the caller owns) ---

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
  // An empty function puts the terminal's token refresh back. Tests count and script renewals here.
  using TTokenRenewal = std::function<bool()>;
  void SetTokenRenewal(TTokenRenewal Renewal);

  // --- Steps of the operations ---

  // Token freshness: true when the token must be checked with the service before use.
  bool TokenNeedsCheck();
  // Checks the token with a shift-list request of yesterday and today (UTC).
  bool ProbeConnection(const TKassaAuthorization& Login);

  // The body of Request, or false with NotSent the unified code of a receipt that can never leave as it
  // stands ("10008") or that failed on the way for another reason ("10005"); the reason is in the error list.
  bool BuildReceipt(const TKassaCheckParam& Request, TJson& Body, std::string& NotSent);
  // The submit answer to the body's JSON text, or null.
  std::shared_ptr<const TJson> SendReceipt(std::string_view BodyText);
  // Polls up to kReceiptPolls times; the final answer, or null (Exhausted tells a spent polling,
  // Rejected a receipt the service refused with status 3). The library's unload ends it at a pause.
  // BeforeFirstPause runs once, when the first answer was not the final one.
  std::shared_ptr<const TJson> PollReceiptStatus(const std::string& OperationId, int64_t PollInterval,
                                                 bool& Exhausted);
  std::shared_ptr<const TJson> PollReceiptStatus(const std::string& OperationId, int64_t PollInterval,
                                                 bool& Exhausted, bool& Rejected,
                                                 const std::function<void()>& BeforeFirstPause = {});
  TGeneralCheckReport ParseReceiptResult(const TJson& Answer, const TKassaCheckParam& Request);
  static void AddNdsTotal(TGeneralCheckReport& Result, const TKassaCheckProduct& Line);

  std::shared_ptr<const TJson> RequestReceiptCopy(const TKassaAdvParam& Request);
  TGeneralCheckReport ParseReceiptCopy(const TJson& Answer, const TKassaAdvParam& Request);

  // The latest shift of the last seven days (local dates); all empty when there is none.
  void GetCurrentShift(std::string& StartTime, std::string& EndTime, std::string& ShiftNumber);
  void CurrentShiftNumber(std::string& ShiftNumber);
  // True only when the current shift is known to be 24 hours old or older. Leaves the error state as
  // it found it.
  bool ShiftExpired();
  std::shared_ptr<const TJson> GetShiftReport(const std::string& ShiftNumber);
  std::shared_ptr<const TJson> CloseShift();
  TGeneralKassaReport ParseShiftReport(const TJson& Answer);

  std::shared_ptr<const TJson> SendCashOperation(int Operation, long double Sum);
  TGeneralMoneyOperation ParseCashOperation(const TJson& Answer, int Operation, long double Sum);

  // --- The request pattern ---

  // One request to the service and what it made of it: Ok when an answer below 500 arrived and the
  // service's answer is a success; Errors holds what the request met, for the operation to take or
  // leave. A refused token marks the token bad.
  struct TServiceReply {
    bool Ok = false;
    TExchange Exchange;
    TErrorState Errors;
  };
  // Sends one request to the service: the path, the token header, the query parameters, the body.
  // Parameters of kind UrlSegment fill "{name}" in Path; all others go into the query string. Without
  // Body, BodyText (JSON already serialised) is the body when not empty.
  TServiceReply AskService(std::string_view Path, TRequestMethod Method, const TJson* Body = nullptr,
                           const TRequestParameterList& Query = {}, std::string_view BodyText = {});
  // AskService, its reply made the operation's: the error state is what it met, the answer
  // LastExchange(). True when Ok.
  bool ServiceRequest(std::string_view Path, TRequestMethod Method, const TJson* Body = nullptr,
                      const TRequestParameterList& Query = {}, std::string_view BodyText = {});
  // The last exchange the operation took as its own.
  const TExchange& LastExchange() const { return last_exchange_; }
  // Loads the stored kassaToken and its expiry; the password setting stands in for a missing token.
  void LoadTokenState();
  // The integrator key, the kassaToken and its expiry, from one reading of the store; answers the
  // stored refresh token, read in the same go.
  std::string LoadLoginState();
  void UseTokenState(std::string Token, const std::string& Expiry);
  // The factory number for result objects: the stored one, else the terminal ID.
  std::string KassaFactoryNumber();

  // The error list as the operator sees it: every line followed by CR LF.
  std::string ErrorText() const;
  // What the operation under way has met; an operation starts it afresh.
  const TErrorState& Errors() const { return errors_; }
  void ClearErrors() { errors_.Clear(); }
  void AddError(std::string Line) { errors_.Add(std::move(Line)); }

  TDM& Transport() { return dm_; }

  // --- Smart POS terminal: public operations ---

  // Finds the terminal (configured address first, else a scan of the local subnets) and stores its
  // address and, when none is set, its ID.
  TKassaAuthorizationResult IntDiscoverPos();
  // Renews the kassaToken and its companion tokens through the terminal.
  TKassaAuthorizationResult IntRefresh();
  // The host's integration token; an empty value keeps the one set before.
  void SetSystemToken(const std::string& AValue);
  std::string SystemToken() const;

  // Where a scan takes its targets; by default the hosts of this computer's subnets. An empty function
  // puts the default back. Tests hand loopback addresses in here.
  using TScanTargets = std::function<std::vector<std::string>()>;
  void SetScanTargets(TScanTargets Source);
  // For good, from any thread: the library is going away and nobody waits for a scan's result any
  // more. A sweep running ends at once, closing its connections, and no later one starts.
  void StopScans() { scans_stopped_.request_stop(); }
  // For good, from any thread, as the library unloads: scans end, and a receipt polling its status
  // stops at its next pause and leaves its journal row "uncertain".
  void StopForUnload() {
    scans_stopped_.request_stop();
    unloading_.request_stop();
  }

  // --- Integration registration and the host's token ---

  // Asks the terminal to register the integration (finding the terminal first when no address is set).
  TKassaAuthorizationResult IntRegisterStart();
  // Asks the terminal once whether the manager confirmed the pending request; stores the tokens then.
  TKassaAuthorizationResult IntRegisterFetch();
  // "" when no request is pending, else the text about it. This, IntRegistered and IntState read the
  // store only and never take the client, so they answer while another operation runs.
  std::string IntRegPending();
  // Forgets the pending request; nothing is sent.
  void IntRegCancel();
  bool IntRegistered();
  // One line about the registration for the settings windows.
  std::string IntState();
  // Asks the validation service whether the host's token is valid.
  TKassaAuthorizationResult IntValidateSystemToken();

  // "/v3/register"; ProcessId of the new or of the request still open on the terminal.
  bool RegisterPos(std::string& ProcessId);
  // "/v3/regStatus"; Waiting when the manager has not decided yet.
  bool PollRegStatus(const std::string& ProcessId, bool& Waiting);
  // The terminal's address as the service knows it; "" on failure, the reason in the error list.
  std::string LookupPosAddress();
  // True only when the validation service answered 200; Message says what it answered.
  bool CheckSystemToken(std::string& Message);

  // --- Smart POS terminal: addressing and discovery ---

  // Splits an address as the operator types it ("[http[s]://]host[:port][/...]") into the fields.
  void ParsePosAddress(std::string_view Address);
  // Takes the configured terminal's address for the requests that follow; on failure the reason is in
  // the error list and no terminal address is held.
  bool OpenPos();
  // Lets the terminal's address go; the error list keeps what went wrong at the terminal.
  void ClosePos();
  // Whether certificates are taken without validation: only between OpenPos and ClosePos.
  bool AcceptPosCertificate() const;
  // Where the terminal's requests go: its address, the time-out, certificates taken unchecked only
  // while AcceptPosCertificate.
  TEndpoint PosEndpoint() const;
  // Where the service's requests go.
  TEndpoint ServiceEndpoint() const;
  // Sends the prepared request (RequestPath, the parameters) to the terminal, trying the other scheme
  // once per connection when no answer comes. True when an HTTP answer arrived, whatever its status.
  // Every such request carries the integration keys, so unless the address names its scheme it goes
  // only over a scheme that a device check without them has confirmed in this process.
  bool SendPos(TRequestMethod Method);
  // The configured address when the terminal answers there (at its own port), else the scan. Host is
  // what the address setting should hold: the configured address as it stands, or the bare host that
  // the scan found. TerminalId when the terminal gave one.
  bool DiscoverPos(std::string& Host, std::string& TerminalId);
  // Makes sure the terminal's address and ID are known before a token refresh; scans at most once in
  // kRescanInterval.
  bool RecoverPosAddress();
  // A TCP connection to Port (8080 unless given) of Host opens. Touches no state of the client: the
  // scan's workers call it side by side.
  static bool ProbePort(const std::string& Host, int Port = kPosPort);
  // Host answers "/v2/deviceinfo" at Port (port text, 8080 unless given) as a Smart POS; TerminalId
  // when it also gave one. The scheme it answered over counts as confirmed for that address.
  bool ProbeDevice(const std::string& Host, std::string& TerminalId, std::string_view Port = "8080");

  // --- Smart POS terminal: requests and tokens ---

  // The common start of a terminal operation: a result "Error", the log table, a clear error list, the
  // settings in use, the integrator key.
  TKassaAuthorizationResult BeginTerminalOperation();
  void LoadApiKey();
  void UseApiKey(const std::string& Scrambled);
  bool CheckIntegrationKeys();
  // Clears the parameters and adds the integration headers (and "terminalId" when asked).
  void SetPosHeaders(bool WithTerminal);
  // Decodes a terminal answer (null when it was not JSON); true when it is an error.
  bool PosAnswerFailed(const TJson& Answer);
  // Stores the tokens of a registration or refresh answer; false, storing nothing, without a usable
  // kassaToken. A companion that is no token (or an expiry that is no date) keeps its stored value.
  bool StoreTokens(const TJson& Answer);
  // Renews the tokens with the stored refresh token.
  bool RefreshTokens();

  // Runs ClosePos when it leaves its scope, whatever path that is.
  class TPosConnection {
   public:
    explicit TPosConnection(TQuorvel& Client) : client_(Client) {}
    ~TPosConnection();
    TPosConnection(const TPosConnection&) = delete;
    TPosConnection& operator=(const TPosConnection&) = delete;

   private:
    TQuorvel& client_;
  };

  // --- State (read by operations and tests) ---
  const TKassaAuthorization& LoginDataInUse() const { return fLoginData; }
  void SetLoginDataInUse(const TKassaAuthorization& value) { fLoginData = value; }
  const std::string& Token() const { return fToken; }
  TDateTime TokenExpiry() const { return fTokenExp; }
  bool TokenBad() const { return fTokenBad; }
  void SetTokenBad(bool value) { fTokenBad = value; }
  const std::string& RequestPath() const { return fRequestPath; }
  TRequestParameterList& Params() { return fParams; }
  const std::string& PosHost() const { return fPosHost; }
  const std::string& PosScheme() const { return fSposScheme; }
  const std::string& PosPort() const { return fSposPort; }
  const std::string& PosBase() const { return fSposBase; }
  const std::string& PosCode() const { return fSposCode; }
  bool PosFixed() const { return fSposFixed; }
  TDateTime LastScan() const { return fLastScan; }
  const std::string& ApiKey() const { return fApiKey; }

 private:
  void SetAuthHeader();
  // Sends the prepared request (RequestPath, the parameters) to Endpoint; the outcome made the
  // operation's: the error state is what it met, the answer LastExchange().
  const TExchange& Exchange(const TEndpoint& Endpoint, TRequestMethod Method, const TJson* Body = nullptr);
  // The receipt's status asked once, its journal row brought up to date; Met receives what the
  // request met when it could not tell the receipt's fate (kNoAnswer, kRefused), else nothing.
  // What a service answer makes of the request, and the reply made the operation's (true when Ok).
  TServiceReply JudgeServiceAnswer(TExchange Exchange);
  bool Keep(TServiceReply Reply);
  // The latest shift of the last seven days, and the reply that told it.
  TShiftEntry FindCurrentShift(TServiceReply& Reply);
  TVerdict AskReceiptStatus(const std::string& OperationId, std::shared_ptr<const TJson>& Answer,
                            TErrorState& Met);
  void SetPosScheme(std::string_view Scheme);
  // The scheme a device check confirmed for fPosHost and fSposPort in this process, or "".
  std::string_view ConfirmedPosScheme() const;
  // Takes the confirmed scheme for the terminal's requests, making the device check first when none is
  // confirmed yet; false, with the reason in the error list, when the terminal answers on neither.
  bool UseConfirmedPosScheme();
  // The configured address checked at its own port: host and port answer, fPosHost set.
  bool ConfiguredPosAnswers();
  std::vector<std::string> ScanTargets();
  // Takes a terminal ID into the settings in use, the process-wide record and the store.
  void AdoptTerminalId(const std::string& Id);
  // True when a terminal ID is known, else the message why not.
  bool TerminalIdKnown();
  bool RenewToken();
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

  // The close of every operation: a rejected token or the error list turn the result into an error.
  enum class TFailure { kNone, kToken, kErrors };
  TFailure MarkFailure(std::string& Status, std::string& ErrorMessage);

  std::shared_ptr<TDM> dm_owner_;
  TDM& dm_;  // *dm_owner_
  std::recursive_mutex lock_;
  TTokenRenewal token_renewal_;

  // Fields in the order the rest of the client knows them.
  TKassaAuthorization fLoginData;
  std::string fToken;
  TDateTime fTokenTime = 0;
  bool fTokenBad = false;
  TRequestParameterList fParams;
  std::string fApiKey;
  std::string fSystemToken;
  std::string fRegToken;
  TDateTime fTokenExp = 0;
  std::string fPosHost;
  std::string fSposScheme;
  std::string fSposPort = "8080";
  std::string fSposBase;
  std::string fSposCode;
  bool fSposTried = false;
  bool fSposFixed = false;
  // Scheme, host and port of the terminal that last answered a device check.
  std::string fSposConfirmed;
  TDateTime fLastScan = 0;
  std::string fRequestPath;  // the resource path of the request being made

  bool pos_certificate_hook_ = false;  // set by OpenPos, cleared by ClosePos
  TErrorState errors_;
  TExchange last_exchange_;
  TScanTargets scan_targets_;
  std::stop_source scans_stopped_;
  std::stop_source unloading_;
  std::mutex journal_mutex_;  // guards journal_: the export's thread marks rows as the body writes
  std::unique_ptr<TReceiptJournal> journal_;
  std::string journal_problem_;          // guarded by journal_mutex_
  std::string receipt_journal_problem_;  // guarded by journal_mutex_
  // Settling writes that failed, made before the journal is used again (guarded by journal_mutex_).
  std::vector<TJournalSettle> unwritten_settles_;
  mutable std::mutex system_token_mutex_;  // the host may set the token while an operation runs
};

// Error markers of the service's codes and texts.
bool IsAuthFailure(std::string_view Text);
bool IsShiftTooLong(std::string_view Text);
bool IsNoActiveShift(std::string_view Text);

// The token freshness rule on its values (all UTC; 0 means none): a rejected token, an expiry within six
// hours, a check in another year or in the future, or one 110 minutes old or older make a check due.
bool TokenCheckDue(bool TokenBad, TDateTime Expiry, TDateTime Checked, TDateTime Now);

// Whether an automatic rescan must wait: one was made (LastScan not 0) less than kRescanInterval away
// from Now, either way, so a clock set back does not stop the rescans for good.
bool RescanThrottled(TDateTime LastScan, TDateTime Now);

// A member of a service answer as a result field: GetJsonValue, except that a JSON null (the end of a
// shift still open) gives no text rather than "null".
std::string AnswerText(const TJson& Answer, std::string_view Path, bool Raw);

// The process-wide client, created at library start-up after the transport and destroyed before it.
// KassaClient() throws TError when it does not exist. The handle keeps the client (and its transport)
// alive while it is held: DestroyKassaClient only drops the process's own.
std::shared_ptr<TQuorvel> KassaClient();
void CreateKassaClient();
void DestroyKassaClient();

}  // namespace quorvel
