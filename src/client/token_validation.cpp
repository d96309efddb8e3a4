// The host's integration token checked with the validation service of the accounting system's maker.
// Only the answer's HTTP status counts; its body is never read.
#include "client/terminal.hpp"
#include "model/text.hpp"
#include "settings/settings_store.hpp"

#ifndef QUORVEL_VALIDATION_URL
#define QUORVEL_VALIDATION_URL ""
#endif

namespace quorvel {

namespace {
std::string_view ValidationMessage(long Status) {
  switch (Status) {
    case 200:
      return "Токен учётной системы действителен";
    case 400:
      return "Ошибка запроса валидации токена";
    case 401:
      return "Токен учётной системы недействителен или истёк";
    case 403:
      return "Нет прав доступа с данным токеном";
    default:
      return "Ошибка сервиса валидации токена";
  }
}
}  // namespace

std::string ValidationServiceUrl() {
  const std::string stored(Trim(ReadSetting(setting::ValidationUrl)));
  return stored.empty() ? std::string(QUORVEL_VALIDATION_URL) : stored;
}

bool TTerminal::CheckSystemToken(std::string& Message) {
  Message.clear();
  const std::string url = ValidationServiceUrl();
  if (url.empty()) {
    Message = "Не настроен сервис валидации токена учётной системы";
    return false;
  }
  const std::string token = SystemToken();
  if (token.empty()) {
    Message = "Учётная система не передала токен интеграции";
    return false;
  }
  fRequestPath.clear();
  fParams.clear();
  // Percent-encoded like every query value: a token holding "&", "#" or "?" must not reshape the URL.
  fParams.push_back({"systemToken", token, TParameterKind::GetOrPost, true});
  // An answer of 500 or above still names its status.
  const TExchange& exchange = Exchange(MakeEndpoint(url, fLoginData.Timeout), TRequestMethod::Get);
  if (!exchange.Answered && exchange.Response.StatusCode == 0) {
    Message = ErrorText();
    return false;
  }
  const long status = exchange.Response.StatusCode;
  Message = ValidationMessage(status);
  return status == 200;
}

TKassaAuthorizationResult TTerminal::IntValidateSystemToken() {
  auto lock = Acquire();
  TKassaAuthorizationResult result = BeginTerminalOperation();
  std::string message;
  if (CheckSystemToken(message)) result.Status = "Ok";
  result.ErrorMessage = message;
  return result;
}

}  // namespace quorvel
