#include "client/quorvel.hpp"

#include "model/process_instance.hpp"
#include "model/state.hpp"
#include "settings/settings_store.hpp"

namespace quorvel {

namespace {
TDM& Present(const std::shared_ptr<TDM>& dm) {
  if (dm == nullptr) throw TError("EKassaError", "the cash-register client needs a data module");
  return *dm;
}
}  // namespace

TQuorvel::TQuorvel(std::shared_ptr<TDM> dm) : dm_owner_(std::move(dm)), dm_(Present(dm_owner_)) {}

void TQuorvel::SetAuthHeader() {
  fParams.clear();
  fParams.push_back({std::string(kKassaAuthHeader), fToken, TParameterKind::Header, false});
}

TEndpoint TQuorvel::ServiceEndpoint() const {
  return MakeEndpoint(fLoginData.URL, fLoginData.Timeout);
}

const TExchange& TQuorvel::Exchange(const TEndpoint& Endpoint, TRequestMethod Method, const TJson* Body) {
  last_exchange_ = dm_.Send(Endpoint, {fRequestPath, &fParams, Body, Method, {}});
  errors_ = TErrorState::Of(last_exchange_);
  return last_exchange_;
}

TQuorvel::TServiceReply TQuorvel::AskService(std::string_view Path, TRequestMethod Method, const TJson* Body,
                                             const TRequestParameterList& Query, std::string_view BodyText) {
  auto lock = Acquire();
  fRequestPath = Path;
  SetAuthHeader();
  for (const TRequestParameter& p : Query) {
    const TParameterKind kind =
        p.Kind == TParameterKind::UrlSegment ? TParameterKind::UrlSegment : TParameterKind::GetOrPost;
    fParams.push_back({p.Name, p.Value, kind, false});
  }
  return JudgeServiceAnswer(dm_.Send(ServiceEndpoint(), {fRequestPath, &fParams, Body, Method, BodyText}));
}

TQuorvel::TServiceReply TQuorvel::JudgeServiceAnswer(TExchange Exchange) {
  TServiceReply reply;
  reply.Exchange = std::move(Exchange);
  reply.Errors = TErrorState::Of(reply.Exchange);
  reply.Ok = reply.Exchange.Answered && CheckServiceAnswer(reply.Exchange, reply.Errors);
  if (reply.Errors.TokenRefused) fTokenBad = true;
  return reply;
}

bool TQuorvel::Keep(TServiceReply Reply) {
  last_exchange_ = std::move(Reply.Exchange);
  errors_ = std::move(Reply.Errors);
  return Reply.Ok;
}

bool TQuorvel::ServiceRequest(std::string_view Path, TRequestMethod Method, const TJson* Body,
                              const TRequestParameterList& Query, std::string_view BodyText) {
  auto lock = Acquire();
  return Keep(AskService(Path, Method, Body, Query, BodyText));
}

void TQuorvel::LoadTokenState() {
  std::vector<std::string> stored = ReadSettings({setting::KassaToken, setting::KassaTokenExpiry});
  UseTokenState(std::move(stored[0]), stored[1]);
}

std::string TQuorvel::LoadLoginState() {
  std::vector<std::string> stored = ReadSettings(
      {setting::IntegratorKey, setting::KassaToken, setting::KassaTokenExpiry, setting::RefreshToken});
  UseApiKey(stored[0]);
  UseTokenState(std::move(stored[1]), stored[2]);
  return std::move(stored[3]);
}

void TQuorvel::UseTokenState(std::string Token, const std::string& Expiry) {
  auto lock = Acquire();
  fRegToken = std::move(Token);
  fToken = fRegToken;
  fTokenExp = ParseIsoDateTime(Expiry);
  if (fToken.empty()) {
    fToken = fLoginData.Password;
    fTokenExp = 0;
  }
}

std::string TQuorvel::KassaFactoryNumber() {
  std::string number = ReadSetting(setting::FactoryNumber);
  if (number.empty()) number = LoginData.Get().ZNK;
  return number;
}

TQuorvel::TFailure TQuorvel::MarkFailure(std::string& Status, std::string& ErrorMessage) {
  if (fTokenBad) {
    Status = "Error";
    ErrorMessage = std::string(kTokenNeedsUpdate) + "\r" + ErrorText();
    return TFailure::kToken;
  }
  std::string text = ErrorText();
  if (text.empty()) return TFailure::kNone;
  Status = "Error";
  ErrorMessage = std::move(text);
  return TFailure::kErrors;
}

void TQuorvel::SetTokenRenewal(TTokenRenewal Renewal) {
  auto lock = Acquire();
  token_renewal_ = std::move(Renewal);
}

bool TQuorvel::RenewToken() {
  if (token_renewal_) return token_renewal_();
  return RefreshTokens();
}

std::string JoinErrorLines(const std::vector<std::string>& Lines) {
  std::string text;
  for (const std::string& line : Lines) text += line + "\r\n";
  return text;
}

std::string TQuorvel::ErrorText() const {
  return JoinErrorLines(errors_.Lines);
}

std::string AnswerText(const TJson& Answer, std::string_view Path, bool Raw) {
  return GetJsonValueNotNull(Answer, Path, Raw);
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
