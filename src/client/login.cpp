// The login every operation starts with: is the token fresh, renew it when it is due, check it with the
// service.
#include "client/service_session.hpp"
#include "client/shift.hpp"
#include "platform/clock.hpp"
#include "settings/settings_store.hpp"

namespace quorvel {
namespace {

using namespace std::chrono;

constexpr std::string_view kNoServiceAddress = "В настройках плагина не заполнен адрес сервиса Kaspi Kassa";

// A token whose expiry is known is used without a check until this long before it.
constexpr minutes kExpiryMargin{360};
// Without a known expiry, a checked token is trusted this long.
constexpr minutes kCheckedTokenLife{110};
// What a fresh token still waits, so the operator sees the wait window come and go.
constexpr milliseconds kFreshTokenPause{200};

year YearOf(TUtcTime t) {
  return year_month_day{floor<days>(t)}.year();
}

}  // namespace

bool TokenCheckDue(bool TokenBad, TDateTime Expiry, TDateTime Checked, TDateTime Now) {
  if (TokenBad) return true;
  const TUtcTime now = FromDateTime(Now);
  if (Expiry > 0) return FromDateTime(Expiry) - kExpiryMargin <= now;
  const TUtcTime checked = FromDateTime(Checked);
  // A check in another year (or none at all) and one "in the future" of a clock set back prove nothing.
  if (YearOf(checked) != YearOf(now) || checked > now) return true;
  return duration_cast<minutes>(now - checked) >= kCheckedTokenLife;
}

bool TServiceSession::TokenNeedsCheck() {
  auto lock = Acquire();
  return TokenCheckDue(fTokenBad, fTokenExp, fTokenTime, ToDateTime(NowUTC()));
}

bool TServiceSession::ProbeConnection(const TKassaAuthorization& Login) {
  auto lock = Acquire();
  fTokenBad = false;
  if (fToken.empty()) return false;
  // Both days from one reading of the clock, or a check at midnight could ask for an empty range.
  const sys_days today = floor<days>(NowUTC());
  const TRequestParameterList days = {{"date_start", FormatDay(today - std::chrono::days(1))},
                                      {"date_end", FormatDay(today)}};
  if (!ServiceRequest(kShiftList, TRequestMethod::Get, nullptr, days)) return false;
  fTokenTime = ToDateTime(NowUTC());
  fLoginData = Login;
  return true;
}

TKassaAuthorizationResult TServiceSession::IntLoginData(const TKassaAuthorization& ParamConnect) {
  auto lock = Acquire();
  TKassaAuthorizationResult result;
  result.Status = "Error";
  if (TKassaLog* log = dm_.Log()) log->SetTable(std::string(kClientLogTable));
  errors_.Clear();
  fLoginData = ParamConnect;
  const bool renewable = !LoadLoginState().empty();

  if (!TokenNeedsCheck()) {
    result.Status = "Ok";
    result.Token = fToken;
    platform::Clock()->Sleep(kFreshTokenPause);
    return result;
  }
  if (renewable) {
    RenewToken();
    // What the renewal met is not the login's failure: the check below decides.
    errors_.Clear();
  }
  if (fToken.empty()) {
    result.ErrorMessage = kTokenRenewalFailed;
    return result;
  }
  if (fLoginData.URL.empty()) {
    result.ErrorMessage = kNoServiceAddress;
    return result;
  }
  bool ok = ProbeConnection(fLoginData);
  if (!ok && fTokenBad && RenewToken()) ok = ProbeConnection(fLoginData);
  if (ok) {
    result.Status = "Ok";
    result.Token = fToken;
    result.Json = last_exchange_.Response.Content;
  } else {
    MarkFailure(result.Status, result.ErrorMessage);
  }
  return result;
}

}  // namespace quorvel
