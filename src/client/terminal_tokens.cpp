// The terminal's request API as registration and renewal share it: the integration keys, the headers,
// answer decoding, storing the issued tokens and renewing them.
#include <algorithm>

#include "client/conversions.hpp"
#include "client/quorvel.hpp"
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
constexpr std::string_view kNoKassaToken = "Kaspi Kassa не подключена: kassaToken не выдан";
// The tokens that keep their stored value when an answer leaves them out, each with its expiry.
constexpr std::pair<std::string_view, std::string_view> kOptionalTokens[] = {
    {setting::RefreshToken, "data.externalTokenResponse.refreshTokenData.refreshToken"},
    {setting::RefreshTokenExpiry, "data.externalTokenResponse.refreshTokenData.expirationDate"},
    {setting::AccessToken, "data.externalTokenResponse.accessTokenData.accessToken"},
    {setting::AccessTokenExpiry, "data.externalTokenResponse.accessTokenData.expirationDate"},
};
constexpr std::pair<std::string_view, std::string_view> kFactoryNumber = {setting::FactoryNumber,
                                                                          "data.kassaFactoryNumber"};

// A token as it may be stored and sent in a header: a text with something in it and no control
// character. A number, an object, true or blanks are no token.
bool UsableToken(const TJson* Value) {
  if (Value == nullptr || !Value->is_string()) return false;
  const std::string& text = Value->get_ref<const std::string&>();
  if (Trim(text).empty()) return false;
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// An expiry as it may be stored: a text that reads as a date.
bool UsableExpiry(const TJson* Value) {
  return Value != nullptr && Value->is_string() &&
         ParseIsoDateTime(Value->get_ref<const std::string&>()) != 0;
}

// Present: anything but a missing member or a JSON null.
bool Present(const TJson* Value) {
  return Value != nullptr && !Value->is_null();
}

bool TokenAnswerUsable(const TJson& Answer) {
  if (!UsableToken(FindJsonValue(Answer, kKassaTokenPath)) ||
      !UsableExpiry(FindJsonValue(Answer, kKassaExpiryPath)))
    return false;
  // A token that comes must be one, and come with its expiry; one that does not come keeps the stored one.
  for (size_t i = 0; i < std::size(kOptionalTokens); i += 2) {
    const TJson* token = FindJsonValue(Answer, kOptionalTokens[i].second);
    const TJson* expiry = FindJsonValue(Answer, kOptionalTokens[i + 1].second);
    if (Present(token) && !UsableToken(token)) return false;
    if (Present(expiry) && !UsableExpiry(expiry)) return false;
  }
  return true;
}
}  // namespace

void TQuorvel::SetSystemToken(const std::string& AValue) {
  if (AValue.empty()) return;
  std::lock_guard lock(system_token_mutex_);
  fSystemToken = AValue;
}

std::string TQuorvel::SystemToken() const {
  std::lock_guard lock(system_token_mutex_);
  return fSystemToken;
}

void TQuorvel::LoadApiKey() {
  UseApiKey(ReadSetting(setting::IntegratorKey));
}

void TQuorvel::UseApiKey(const std::string& Scrambled) {
  try {
    fApiKey = UnscrambleHex(Scrambled, kIntegratorPassphrase);
  } catch (const TError&) {
    fApiKey.clear();  // scrambled with another pass phrase: as good as no key
  }
}

bool TQuorvel::CheckIntegrationKeys() {
  if (fApiKey.empty()) {
    dm_.AddError("В плагин не вшит ключ интегратора Kaspi");
    return false;
  }
  if (SystemToken().empty()) {
    dm_.AddError("Учётная система не передала токен интеграции");
    return false;
  }
  return true;
}

TKassaAuthorizationResult TQuorvel::BeginTerminalOperation() {
  TKassaAuthorizationResult result;
  result.Status = "Error";
  if (TKassaLog* log = dm_.Log()) log->SetTable(std::string(kClientLogTable));
  dm_.ClearErrorList();
  fLoginData = LoginData.Get();
  LoadApiKey();
  return result;
}

void TQuorvel::SetPosHeaders(bool WithTerminal) {
  fParams.clear();
  fParams.push_back({"integrationApiKey", fApiKey, TParameterKind::Header, false});
  fParams.push_back({"integratorSystemToken", SystemToken(), TParameterKind::Header, false});
  if (WithTerminal) fParams.push_back({"terminalId", fLoginData.ZNK, TParameterKind::Header, false});
}

bool TQuorvel::PosAnswerFailed(const TJson& Answer) {
  fSposCode.clear();
  if (Answer.is_null()) {
    dm_.AddError(std::string(kNoConnection));
    return true;
  }
  fSposCode = GetJsonValue(Answer, "statusCode", true);
  if (fSposCode == "0") return false;
  std::string message;
  for (const std::string_view path : {"errorText", "data.message", "message"}) {
    if (message.empty()) message = GetJsonValue(Answer, path, true);
  }
  if (message.empty()) message = kNoConnection;
  if (!fSposCode.empty()) dm_.AddErrorCode(fSposCode);
  dm_.AddError(std::move(message));
  return true;
}

bool TQuorvel::StoreTokens(const TJson& Answer) {
  // Nothing of an answer whose tokens are not what a token is goes into the store.
  if (!TokenAnswerUsable(Answer)) {
    dm_.AddError(std::string(kNoKassaToken));
    return false;
  }
  const std::string kassa_token = GetJsonValueNotNull(Answer, kKassaTokenPath, true);
  const std::string kassa_expiry = GetJsonValueNotNull(Answer, kKassaExpiryPath, true);
  std::vector<std::string> optional;  // owns the texts the list below points into
  optional.reserve(std::size(kOptionalTokens) + 1);
  std::vector<std::pair<std::string_view, std::string_view>> values = {
      {setting::KassaToken, kassa_token},
      {setting::KassaTokenExpiry, kassa_expiry},
      {setting::Password, kassa_token}};
  for (const auto& [name, path] : kOptionalTokens) {
    optional.push_back(GetJsonValueNotNull(Answer, path, true));
    if (!optional.back().empty()) values.emplace_back(name, optional.back());
  }
  optional.push_back(GetJsonValueNotNull(Answer, kFactoryNumber.second, true));
  if (!optional.back().empty()) values.emplace_back(kFactoryNumber.first, optional.back());
  // All of them or none: a kassaToken without its refresh token would end the integration.
  const bool stored = WriteSettings(values);

  // The tokens are valid whether or not the store took them, so this process goes on with them.
  LoginData.Update([&](TKassaAuthorization& s) { s.Password = kassa_token; });
  fLoginData.Password = kassa_token;
  fRegToken = kassa_token;
  fToken = kassa_token;
  fTokenBad = false;
  fTokenExp = ParseIsoDateTime(kassa_expiry);
  fTokenTime = ToDateTime(NowUTC());
  if (!stored) dm_.AddError("Не удалось сохранить выданные токены в настройках плагина");
  return stored;
}

bool TQuorvel::RefreshTokens() {
  LoadApiKey();
  if (!CheckIntegrationKeys()) return false;
  const std::string refresh_token = ReadSetting(setting::RefreshToken);
  if (refresh_token.empty() || !RecoverPosAddress()) {
    dm_.AddError(std::string(kTokenRenewalFailed));
    return false;
  }
  if (!ConnectPos()) return false;
  TPosConnection connection(*this);
  fRequestPath = "/v3/refresh";
  SetPosHeaders(true);
  fParams.push_back({"refreshToken", refresh_token, TParameterKind::GetOrPost, false});
  if (!SendPos(TRequestMethod::Get)) return false;
  const std::shared_ptr<const TJson> answer = dm_.ResponseJson();
  const bool ok = !PosAnswerFailed(*answer) && StoreTokens(*answer);
  if (!ok) dm_.AddError(std::string(kTokenRenewalFailed));
  return ok;
}

TKassaAuthorizationResult TQuorvel::IntRefresh() {
  auto lock = Acquire();
  TKassaAuthorizationResult result = BeginTerminalOperation();
  LoadTokenState();
  if (!RefreshTokens()) {
    result.ErrorMessage = ErrorText();
    return result;
  }
  result.Status = "Ok";
  result.Token = fToken;
  result.ErrorMessage = "Токены обновлены";
  return result;
}

}  // namespace quorvel
