// The terminal's request API as registration and renewal share it: the integration keys, the headers,
// answer decoding, storing the issued tokens and renewing them.
#include <algorithm>
#include <optional>

#include "client/conversions.hpp"
#include "client/issued_tokens.hpp"
#include "client/service_session.hpp"
#include "client/terminal.hpp"
#include "model/errors.hpp"
#include "model/state.hpp"
#include "model/text.hpp"
#include "settings/crypt.hpp"
#include "settings/settings_store.hpp"

namespace quorvel {

namespace {
constexpr std::string_view kNoConnection = "Ошибка подключения к службе";

constexpr std::string_view kKassaTokenPath = "data.externalTokenResponse.kassaTokenData.kassaToken";
constexpr std::string_view kKassaExpiryPath = "data.externalTokenResponse.kassaTokenData.expirationDate";
constexpr std::string_view kFactoryNumberPath = "data.kassaFactoryNumber";
constexpr std::string_view kNoKassaToken = "Kaspi Kassa не подключена: kassaToken не выдан";

// The companion tokens, each with its expiry: an answer that leaves one out, or brings one that is
// no token, keeps the stored one.
struct TCompanion {
  std::string_view Token, TokenPath, Expiry, ExpiryPath;
};
constexpr TCompanion kCompanions[] = {
    {setting::RefreshToken, "data.externalTokenResponse.refreshTokenData.refreshToken",
     setting::RefreshTokenExpiry, "data.externalTokenResponse.refreshTokenData.expirationDate"},
    {setting::AccessToken, "data.externalTokenResponse.accessTokenData.accessToken",
     setting::AccessTokenExpiry, "data.externalTokenResponse.accessTokenData.expirationDate"},
};

// Present: anything but a missing member or a JSON null.
bool Present(const TJson* Value) {
  return Value != nullptr && !Value->is_null();
}

// The text of a member as it is stored and sent in a header, when the member is a token: a string
// with something besides blanks in it and no control character. A number, an object or true is no
// token.
std::optional<std::string> TokenText(const TJson& Answer, std::string_view Path) {
  const TJson* value = FindJsonValue(Answer, Path);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& raw = value->get_ref<const std::string&>();
  if (std::any_of(raw.begin(), raw.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return std::nullopt;
  std::string text = GetJsonValueNotNull(Answer, Path, true);
  if (Trim(text).empty()) return std::nullopt;
  return text;
}

// The text of an expiry that reads as a date.
std::optional<std::string> ExpiryText(const TJson& Answer, std::string_view Path) {
  const TJson* value = FindJsonValue(Answer, Path);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string text = GetJsonValueNotNull(Answer, Path, true);
  if (ParseIsoDateTime(text) == 0) return std::nullopt;
  return text;
}
}  // namespace

TIssuedTokens ReadIssuedTokens(const TJson& Answer) {
  TIssuedTokens issued;
  std::optional<std::string> kassa_token = TokenText(Answer, kKassaTokenPath);
  std::optional<std::string> kassa_expiry = ExpiryText(Answer, kKassaExpiryPath);
  if (!kassa_token || !kassa_expiry) return issued;
  issued.KassaToken = std::move(*kassa_token);
  issued.KassaExpiry = std::move(*kassa_expiry);
  issued.Values = {{setting::KassaToken, issued.KassaToken},
                   {setting::KassaTokenExpiry, issued.KassaExpiry},
                   {setting::Password, issued.KassaToken}};
  const auto refuse_if_present = [&](std::string_view name, std::string_view path) {
    if (Present(FindJsonValue(Answer, path))) issued.Refused.push_back(name);
  };
  for (const TCompanion& companion : kCompanions) {
    std::optional<std::string> token = TokenText(Answer, companion.TokenPath);
    if (!token) {
      // An expiry kept without its token would date a token that is not the stored one.
      refuse_if_present(companion.Token, companion.TokenPath);
      refuse_if_present(companion.Expiry, companion.ExpiryPath);
      continue;
    }
    issued.Values.emplace_back(companion.Token, std::move(*token));
    // A token whose expiry is no date still works; only the expiry text is not worth keeping.
    if (std::optional<std::string> expiry = ExpiryText(Answer, companion.ExpiryPath))
      issued.Values.emplace_back(companion.Expiry, std::move(*expiry));
    else
      refuse_if_present(companion.Expiry, companion.ExpiryPath);
  }
  const TJson* factory = FindJsonValue(Answer, kFactoryNumberPath);
  std::optional<std::string> factory_number = TokenText(Answer, kFactoryNumberPath);
  if (!factory_number && factory != nullptr && factory->is_number_integer())
    factory_number = GetJsonValue(Answer, kFactoryNumberPath, true);
  if (factory_number)
    issued.Values.emplace_back(setting::FactoryNumber, std::move(*factory_number));
  else
    refuse_if_present(setting::FactoryNumber, kFactoryNumberPath);
  return issued;
}

void TTerminal::SetSystemToken(const std::string& AValue) {
  if (AValue.empty()) return;
  std::lock_guard lock(system_token_mutex_);
  fSystemToken = AValue;
}

std::string TTerminal::SystemToken() const {
  std::lock_guard lock(system_token_mutex_);
  return fSystemToken;
}

bool IntegrationKeysPresent(std::string_view ApiKey, std::string_view SystemToken, TErrorState& Errors) {
  if (ApiKey.empty()) {
    Errors.Add("В плагин не вшит ключ интегратора Kaspi");
    return false;
  }
  if (SystemToken.empty()) {
    Errors.Add("Учётная система не передала токен интеграции");
    return false;
  }
  return true;
}

bool TTerminal::CheckIntegrationKeys() {
  return IntegrationKeysPresent(fApiKey, SystemToken(), errors_);
}

TKassaAuthorizationResult TTerminal::BeginTerminalOperation() {
  TKassaAuthorizationResult result;
  result.Status = "Error";
  if (TKassaLog* log = dm_.Log()) log->SetTable(std::string(kClientLogTable));
  errors_.Clear();
  fLoginData = LoginData.Get();
  LoadApiKey();
  return result;
}

void TTerminal::SetPosHeaders(bool WithTerminal) {
  fParams.clear();
  fParams.push_back({"integrationApiKey", fApiKey, TParameterKind::Header, false});
  fParams.push_back({"integratorSystemToken", SystemToken(), TParameterKind::Header, false});
  if (WithTerminal) fParams.push_back({"terminalId", fLoginData.ZNK, TParameterKind::Header, false});
}

bool PosAnswerFailed(const TJson& Answer, std::string& Code, TErrorState& Errors) {
  Code.clear();
  if (Answer.is_null()) {
    Errors.Add(std::string(kNoConnection));
    return true;
  }
  Code = GetJsonValue(Answer, "statusCode", true);
  if (Code == "0") return false;
  std::string message;
  for (const std::string_view path : {"errorText", "data.message", "message"}) {
    if (message.empty()) message = GetJsonValue(Answer, path, true);
  }
  if (message.empty()) message = kNoConnection;
  if (!Code.empty()) Errors.AddCode(Code);
  Errors.Add(std::move(message));
  return true;
}

bool TTerminal::PosAnswerFailed(const TJson& Answer) {
  return quorvel::PosAnswerFailed(Answer, fSposCode, errors_);
}

bool TTerminal::StoreTokens(const TJson& Answer) {
  const TIssuedTokens issued = ReadIssuedTokens(Answer);
  if (issued.KassaToken.empty()) {
    errors_.Add(std::string(kNoKassaToken));
    return false;
  }
  if (!issued.Refused.empty()) {
    std::string names;
    for (const std::string_view name : issued.Refused)
      names += (names.empty() ? "" : ", ") + std::string(name);
    if (TKassaLog* log = dm_.Log())
      log->AddLogApi("WARN", "terminal answer: values that are no token or no date kept as stored", names);
  }
  std::vector<std::pair<std::string_view, std::string_view>> values(issued.Values.begin(),
                                                                    issued.Values.end());
  // All of them or none: a kassaToken without its refresh token would end the integration.
  const bool stored = WriteSettings(values);

  // The tokens are valid whether or not the store took them, so this process goes on with them.
  const std::string& kassa_token = issued.KassaToken;
  LoginData.Update([&](TKassaAuthorization& s) { s.Password = kassa_token; });
  fLoginData.Password = kassa_token;
  session_.UseIssuedToken(kassa_token, ParseIsoDateTime(issued.KassaExpiry));
  if (!stored) errors_.Add("Не удалось сохранить выданные токены в настройках плагина");
  return stored;
}

bool TTerminal::RefreshTokens() {
  LoadApiKey();
  if (!CheckIntegrationKeys()) return false;
  const std::string refresh_token = ReadSetting(setting::RefreshToken);
  if (refresh_token.empty() || !RecoverPosAddress()) {
    errors_.Add(std::string(kTokenRenewalFailed));
    return false;
  }
  if (!OpenPos()) return false;
  TPosConnection connection(*this);
  fRequestPath = "/v3/refresh";
  SetPosHeaders(true);
  fParams.push_back({"refreshToken", refresh_token, TParameterKind::GetOrPost, false});
  if (!SendPos(TRequestMethod::Get)) return false;
  const std::shared_ptr<const TJson> answer = last_exchange_.Json();
  const bool ok = !PosAnswerFailed(*answer) && StoreTokens(*answer);
  if (!ok) errors_.Add(std::string(kTokenRenewalFailed));
  return ok;
}

TKassaAuthorizationResult TTerminal::IntRefresh() {
  auto lock = Acquire();
  TKassaAuthorizationResult result = BeginTerminalOperation();
  session_.LoadTokenState();
  if (!RefreshTokens()) {
    result.ErrorMessage = ErrorText();
    return result;
  }
  result.Status = "Ok";
  result.Token = session_.Token();
  result.ErrorMessage = "Токены обновлены";
  return result;
}

}  // namespace quorvel
