// The client of the cash-register service. One instance per process (KassaClient()); the exports and
// the settings windows call it from their background threads, one operation at a time.
//
// It is split by the party it talks to: the service session (service_session.hpp) and the terminal
// (terminal.hpp), each with its own fields and files. The client holds the lock, what the two share
// while an operation runs, and the operations the exports and the windows call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/client_part.hpp"
#include "client/service_session.hpp"
#include "client/terminal.hpp"

namespace quorvel {

class TQuorvel {
 public:
  // The client keeps its transport alive: it must never outlive it.
  explicit TQuorvel(std::shared_ptr<TDM> dm);
  TQuorvel(const TQuorvel&) = delete;
  TQuorvel& operator=(const TQuorvel&) = delete;

  // One operation at a time: an operation body holds this for its whole run (login included). It is
  // recursive, so the public operations may take it again.
  std::unique_lock<std::recursive_mutex> Acquire() { return std::unique_lock(shared_.lock_); }
  // The same without waiting: the lock it answers owns nothing while another operation runs.
  std::unique_lock<std::recursive_mutex> TryAcquire() {
    return std::unique_lock(shared_.lock_, std::try_to_lock);
  }

  // The unified code of the last failure: "10003" for a rejected token, else the table's match
  // of the error codes and the error text; "" when nothing matched.
  std::string UnifiedErrorCode() { return session_.UnifiedErrorCode(); }
  // The error list as the operator sees it: every line followed by CR LF.
  std::string ErrorText() const { return session_.ErrorText(); }
  // What the operation under way has met; an operation starts it afresh.
  const TErrorState& Errors() const { return shared_.errors_; }
  void ClearErrors();
  void AddError(std::string Line);

  // --- Operations with the service (service_session.hpp tells each) ---

  using TReceiptProgress = TServiceSession::TReceiptProgress;
  using TVerdict = TServiceSession::TVerdict;
  using TTokenRenewal = TServiceSession::TTokenRenewal;
  TKassaAuthorizationResult IntLoginData(const TKassaAuthorization& ParamConnect) {
    return session_.IntLoginData(ParamConnect);
  }
  TGeneralCheckReport IntMoneyCheck(const TKassaCheckParam& KassaCheckParam,
                                    const TReceiptProgress& Progress = {}) {
    return session_.IntMoneyCheck(KassaCheckParam, Progress);
  }
  TVerdict VerifyReceipt(const std::string& OperationId, std::shared_ptr<const TJson>& Answer) {
    return session_.VerifyReceipt(OperationId, Answer);
  }
  bool UseJournal(const std::function<void(TReceiptJournal&)>& Step) { return session_.UseJournal(Step); }
  std::string JournalProblem() { return session_.JournalProblem(); }
  std::string ReceiptJournalProblem() { return session_.ReceiptJournalProblem(); }
  TGeneralCheckReport IntCopyCheck(const TKassaAdvParam& AKassaAdvParam) {
    return session_.IntCopyCheck(AKassaAdvParam);
  }
  TGeneralKassaReport IntReport(char Report) { return session_.IntReport(Report); }
  TGeneralMoneyOperation IntMoneyOperation(int Operation, long double Sum, const std::string& Ext) {
    return session_.IntMoneyOperation(Operation, Sum, Ext);
  }
  // The renewal the login calls when a token is due or was rejected; true when a new token is in use.
  // An empty function puts the terminal's token refresh back. Tests count and script renewals here.
  void SetTokenRenewal(TTokenRenewal Renewal);

  // --- Operations with the terminal (terminal.hpp tells each) ---

  using TScanTargets = TTerminal::TScanTargets;
  TKassaAuthorizationResult IntDiscoverPos() { return terminal_.IntDiscoverPos(); }
  TKassaAuthorizationResult IntRefresh() { return terminal_.IntRefresh(); }
  TKassaAuthorizationResult IntRegisterStart() { return terminal_.IntRegisterStart(); }
  TKassaAuthorizationResult IntRegisterFetch() { return terminal_.IntRegisterFetch(); }
  std::string IntRegPending() { return terminal_.IntRegPending(); }
  void IntRegCancel() { terminal_.IntRegCancel(); }
  bool IntRegistered() { return terminal_.IntRegistered(); }
  std::string IntState() { return terminal_.IntState(); }
  TKassaAuthorizationResult IntValidateSystemToken() { return terminal_.IntValidateSystemToken(); }
  void SetSystemToken(const std::string& AValue) { terminal_.SetSystemToken(AValue); }
  std::string SystemToken() const { return terminal_.SystemToken(); }
  // Tests hand loopback addresses in here.
  void SetScanTargets(TScanTargets Source) { terminal_.SetScanTargets(std::move(Source)); }
  void StopScans() { terminal_.StopScans(); }
  // For good, from any thread, as the library unloads: scans end, and a receipt polling its status
  // stops at its next pause and leaves its journal row "uncertain".
  void StopForUnload() {
    terminal_.StopScans();
    session_.StopPolling();
  }

  // --- What the parts share, and the parts' state, for tests ---

  const TKassaAuthorization& LoginDataInUse() const { return shared_.fLoginData; }
  void SetLoginDataInUse(const TKassaAuthorization& value);
  TDM& Transport() { return shared_.dm_; }
  // The parts as their state reads show them (the token, the terminal's address in use).
  const TServiceSession& Session() const { return session_; }
  const TTerminal& Terminal() const { return terminal_; }
  // A test seam: marks the token as refused (every login then asks the service) or clears the mark
  // that an earlier case left, as a fresh start of the client would.
  void SetTokenBadForTests(bool Bad);

 private:
  TClientShared shared_;
  TServiceSession session_;
  TTerminal terminal_;
};

// The process-wide client, created at library start-up after the transport and destroyed before it.
// KassaClient() throws TError when it does not exist. The handle keeps the client (and its transport)
// alive while it is held: DestroyKassaClient only drops the process's own.
std::shared_ptr<TQuorvel> KassaClient();
void CreateKassaClient();
void DestroyKassaClient();

}  // namespace quorvel
