// The client's operations: each is its part's, taken under the client's one lock where it sends.
#include "client/quorvel.hpp"

#include "model/process_instance.hpp"

namespace quorvel {

TQuorvel::TQuorvel(std::shared_ptr<TDM> dm)
    : shared_(std::move(dm)), session_(shared_), terminal_(shared_, session_) {
  SetTokenRenewal({});
}

void TQuorvel::ClearErrors() {
  auto lock = Acquire();
  shared_.errors_.Clear();
}

void TQuorvel::AddError(std::string Line) {
  auto lock = Acquire();
  shared_.errors_.Add(std::move(Line));
}

void TQuorvel::SetLoginDataInUse(const TKassaAuthorization& value) {
  auto lock = Acquire();
  shared_.fLoginData = value;
}

TKassaAuthorizationResult TQuorvel::IntLoginData(const TKassaAuthorization& ParamConnect) {
  return session_.IntLoginData(ParamConnect);
}

TGeneralCheckReport TQuorvel::IntMoneyCheck(const TKassaCheckParam& KassaCheckParam,
                                            const TReceiptProgress& Progress) {
  return session_.IntMoneyCheck(KassaCheckParam, Progress);
}

TQuorvel::TVerdict TQuorvel::VerifyReceipt(const std::string& OperationId,
                                           std::shared_ptr<const TJson>& Answer) {
  return session_.VerifyReceipt(OperationId, Answer);
}

bool TQuorvel::UseJournal(const std::function<void(TReceiptJournal&)>& Step) {
  return session_.UseJournal(Step);
}

std::string TQuorvel::JournalProblem() {
  return session_.JournalProblem();
}

std::string TQuorvel::ReceiptJournalProblem() {
  return session_.ReceiptJournalProblem();
}

TGeneralCheckReport TQuorvel::IntCopyCheck(const TKassaAdvParam& AKassaAdvParam) {
  return session_.IntCopyCheck(AKassaAdvParam);
}

TGeneralKassaReport TQuorvel::IntReport(char Report) {
  return session_.IntReport(Report);
}

TGeneralMoneyOperation TQuorvel::IntMoneyOperation(int Operation, long double Sum, const std::string& Ext) {
  return session_.IntMoneyOperation(Operation, Sum, Ext);
}

void TQuorvel::SetTokenRenewal(TTokenRenewal Renewal) {
  if (!Renewal) Renewal = [this] { return terminal_.RefreshTokens(); };
  session_.SetTokenRenewal(std::move(Renewal));
}

TKassaAuthorizationResult TQuorvel::IntDiscoverPos() {
  return terminal_.IntDiscoverPos();
}

TKassaAuthorizationResult TQuorvel::IntRefresh() {
  return terminal_.IntRefresh();
}

TKassaAuthorizationResult TQuorvel::IntRegisterStart() {
  return terminal_.IntRegisterStart();
}

TKassaAuthorizationResult TQuorvel::IntRegisterFetch() {
  return terminal_.IntRegisterFetch();
}

std::string TQuorvel::IntRegPending() {
  return terminal_.IntRegPending();
}

void TQuorvel::IntRegCancel() {
  terminal_.IntRegCancel();
}

bool TQuorvel::IntRegistered() {
  return terminal_.IntRegistered();
}

std::string TQuorvel::IntState() {
  return terminal_.IntState();
}

TKassaAuthorizationResult TQuorvel::IntValidateSystemToken() {
  return terminal_.IntValidateSystemToken();
}

void TQuorvel::SetSystemToken(const std::string& AValue) {
  terminal_.SetSystemToken(AValue);
}

std::string TQuorvel::SystemToken() const {
  return terminal_.SystemToken();
}

void TQuorvel::SetScanTargets(TScanTargets Source) {
  terminal_.SetScanTargets(std::move(Source));
}

namespace {
TProcessInstance<TQuorvel> g_client;
}  // namespace

std::shared_ptr<TQuorvel> KassaClient() {
  return g_client.Get("EKassaError", "the cash-register client");
}

void CreateKassaClient() {
  g_client.Create([] { return std::make_shared<TQuorvel>(DM()); });
}

void DestroyKassaClient() {
  g_client.Destroy();
}

}  // namespace quorvel
