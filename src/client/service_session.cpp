// The service session's request pattern and token state: every request to the service carries the
// token header, and its answer is judged by one rule.
#include "client/service_session.hpp"

#include "model/state.hpp"
#include "settings/settings_store.hpp"

namespace quorvel {

TServiceSession::TServiceSession(TClientShared& Shared) : TClientPart(Shared) {}

TEndpoint ServiceEndpoint(const TKassaAuthorization& Login) {
  return MakeEndpoint(Login.URL, Login.Timeout);
}

// The error state is taken from the exchange before the service's rule adds to it. An exchange
// that was not answered skips that rule, so it fails with only what the exchange itself reported.
// The code reads reply.Exchange because the parameter has already been moved from.
TServiceReply JudgeServiceAnswer(TExchange Exchange) {
  TServiceReply reply;
  reply.Exchange = std::move(Exchange);
  reply.Errors = TErrorState::Of(reply.Exchange);
  reply.Ok = reply.Exchange.Answered && CheckServiceAnswer(reply.Exchange, reply.Errors);
  return reply;
}

TServiceReply AskService(TDM& Dm, const TEndpoint& Service, const std::string& Token, std::string_view Path,
                         TRequestMethod Method, const TJson* Body, const TRequestParameterList& Query,
                         std::string_view BodyText, std::string_view BodyLogged) {
  TRequestParameterList params = {{std::string(kKassaAuthHeader), Token, TParameterKind::Header, false}};
  for (const TRequestParameter& p : Query) {
    // Any kind other than UrlSegment becomes GetOrPost, so a caller cannot add a second header
    // through Query.
    const TParameterKind kind =
        p.Kind == TParameterKind::UrlSegment ? TParameterKind::UrlSegment : TParameterKind::GetOrPost;
    params.push_back({p.Name, p.Value, kind, false});
  }
  return JudgeServiceAnswer(Dm.Send(Service, {Path, &params, Body, Method, BodyText, BodyLogged}));
}

TServiceReply TServiceSession::AskService(std::string_view Path, TRequestMethod Method, const TJson* Body,
                                          const TRequestParameterList& Query, std::string_view BodyText,
                                          std::string_view BodyLogged) {
  auto lock = Acquire();
  fRequestPath = Path;
  // The namespace must be spelled out, since the bare name would find this member function instead
  // of the free one.
  TServiceReply reply = quorvel::AskService(dm_, ServiceEndpoint(fLoginData), fToken, Path, Method, Body,
                                            Query, BodyText, BodyLogged);
  if (reply.Errors.TokenRefused) fTokenBad = true;
  return reply;
}

// Takes no lock itself, so callers hold one already. The previous error state is replaced, not
// extended: a caller that needs earlier errors must copy them first, as IntReport does with a
// failed close.
bool TServiceSession::Keep(TServiceReply Reply) {
  if (Reply.Errors.TokenRefused) fTokenBad = true;
  last_exchange_ = std::move(Reply.Exchange);
  errors_ = std::move(Reply.Errors);
  return Reply.Ok;
}

bool TServiceSession::ServiceRequest(std::string_view Path, TRequestMethod Method, const TJson* Body,
                                     const TRequestParameterList& Query, std::string_view BodyText,
                                     std::string_view BodyLogged) {
  // AskService acquires the lock again while it is held here, so it must be re-enterable on one
  // thread. Holding it across both calls keeps the request and its stored reply together.
  auto lock = Acquire();
  return Keep(AskService(Path, Method, Body, Query, BodyText, BodyLogged));
}

void TServiceSession::LoadTokenState() {
  std::vector<std::string> stored = ReadSettings({setting::KassaToken, setting::KassaTokenExpiry});
  // The positions follow the order of the keys requested above, so a change to that list must
  // change these indexes too.
  UseTokenState(std::move(stored[0]), stored[1]);
}

std::string TServiceSession::LoadLoginState() {
  std::vector<std::string> stored = ReadSettings(
      {setting::IntegratorKey, setting::KassaToken, setting::KassaTokenExpiry, setting::RefreshToken});
  UseApiKey(stored[0]);
  UseTokenState(std::move(stored[1]), stored[2]);
  // The refresh token goes to the caller and is not kept in the session.
  return std::move(stored[3]);
}

void TServiceSession::UseIssuedToken(const std::string& Token, TDateTime Expiry) {
  auto lock = Acquire();
  fRegToken = Token;
  fToken = Token;
  // The mark belonged to the token being replaced; left set, it would make MarkFailure report the
  // new one as rejected.
  fTokenBad = false;
  fTokenExp = Expiry;
  fTokenTime = ToDateTime(NowUTC());
}

void TServiceSession::UseTokenState(std::string Token, const std::string& Expiry) {
  auto lock = Acquire();
  fRegToken = std::move(Token);
  fToken = fRegToken;
  fTokenExp = ParseIsoDateTime(Expiry);
  if (fToken.empty()) {
    fToken = fLoginData.Password;
    // The stored expiry belongs to the missing token, so it is dropped when the password stands
    // in. With an empty Token and the password "abc", fRegToken stays empty, fToken becomes "abc"
    // and the expiry is 0, meaning unknown.
    fTokenExp = 0;
  }
}

std::string KassaFactoryNumber() {
  std::string number = ReadSetting(setting::FactoryNumber);
  if (number.empty()) number = LoginData.Get().ZNK;
  return number;
}

// A rejected token is reported ahead of the error list, with the list's text after it. On kNone
// neither argument is touched, so the caller must have set the successful status beforehand.
TServiceSession::TFailure TServiceSession::MarkFailure(std::string& Status, std::string& ErrorMessage) {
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

void TServiceSession::SetTokenRenewal(TTokenRenewal Renewal) {
  auto lock = Acquire();
  token_renewal_ = std::move(Renewal);
}

bool TServiceSession::RenewToken() {
  // The first test is needed because calling an empty std::function throws; with no renewal set
  // the answer is simply false.
  return token_renewal_ && token_renewal_();
}

std::string AnswerText(const TJson& Answer, std::string_view Path, bool Raw) {
  return GetJsonValueNotNull(Answer, Path, Raw);
}

}  // namespace quorvel
