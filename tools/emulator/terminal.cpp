// The Smart POS terminal: device info, integration registration with the manager's decision,
// and token renewal. Business outcomes come as "statusCode" in a 200 answer; requests that lack
// what the terminal needs get a 4xx with the same body shape.
#include <algorithm>

#include "parties.hpp"

namespace quorvel::emulator {
namespace {

// Terminal answer codes. 0, 101 and 126 carry fixed meanings for the plug-in; the others are ours.
constexpr int kSuccess = 0;
// RegStatus sends this both for a kClose decision and for a process ID that is not the pending
// one.
constexpr int kProcessClosed = 101;
constexpr int kNotCompleted = 125;
constexpr int kIntegrationActive = 126;
// These look like HTTP statuses but travel as "statusCode" in the body, and the two may differ: a
// wrong method gets HTTP 405 with code 400, a bad refresh token HTTP 200 with code 401.
constexpr int kBadRequest = 400;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;

HttpResponse Answer(int http_status, int code, std::string_view text) {
  return JsonAnswer(http_status, Json{{"statusCode", code}, {"errorText", text}});
}
HttpResponse Success(const Json& data) {
  return JsonAnswer(200, Json{{"statusCode", kSuccess}, {"data", data}});
}

}  // namespace

// Both arguments are kept as references, so they have to outlive the terminal.
Terminal::Terminal(const Options& options, Tokens& tokens) : options_(options), tokens_(tokens) {}

// Paths are compared exactly, so "/v3/register/" is not found. The path is checked before the
// method: a POST to an unknown path gets 404, to a known one 405.
HttpResponse Terminal::Handle(const HttpRequest& request, TimePoint now) {
  using Handler = HttpResponse (Terminal::*)(const HttpRequest&, TimePoint);
  static const std::pair<std::string_view, Handler> kRoutes[] = {
      {"/v2/deviceinfo", &Terminal::DeviceInfo},
      {"/v3/register", &Terminal::Register},
      {"/v3/regStatus", &Terminal::RegStatus},
      {"/v3/refresh", &Terminal::Refresh},
  };
  const auto route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                  [&](const auto& r) { return r.first == request.path; });
  if (route == std::end(kRoutes)) return Answer(404, kNotFound, "Not found");
  if (request.method != "GET") return Answer(405, kBadRequest, "Method not allowed");
  return (this->*route->second)(request, now);
}

HttpResponse Terminal::DeviceInfo(const HttpRequest& request, TimePoint now) {
  // Always HTTP 200: a device check must recognise the terminal even without a usable token.
  const auto token = request.Header("accessToken");
  if (!token || token->empty()) return Answer(200, kUnauthorized, "Access token is required");
  if (tokens_.Access(*token, now) != Tokens::State::kValid)
    return Answer(200, kUnauthorized, "Access token is invalid or expired");
  return Success({{"terminalId", options_.identity.terminal_id},
                  {"serialNumber", options_.identity.factory_number},
                  {"model", "Smart POS"}});
}

// An empty result means the request may go on. Both headers must be present and not empty, but
// only the API key is compared with a configured value.
std::optional<HttpResponse> Terminal::CheckKeys(const HttpRequest& request) const {
  for (const char* name : {"integrationApiKey", "integratorSystemToken"}) {
    const auto value = request.Header(name);
    if (!value || value->empty())
      return Answer(400, kBadRequest, std::string("Header ") + name + " is required");
  }
  if (*request.Header("integrationApiKey") != options_.integrator_api_key)
    return Answer(401, kUnauthorized, "Integration API key is invalid");
  return std::nullopt;
}

// Expiry is applied only when someone looks, by the time passed in. With a lifetime of 10 minutes,
// a request made at 12:00:00 has lapsed at exactly 12:10:00. The result may be already decided, so
// callers that need an open request also test for kWait.
Terminal::Process* Terminal::Pending(TimePoint now) {
  if (!pending_) return nullptr;
  Process& process = processes_[*pending_];
  // An unanswered request lapses on its own after the registration lifetime.
  if (process.decision == Decision::kWait && now >= process.created + options_.registration_lifetime)
    process.decision = Decision::kExpire;
  return &process;
}

HttpResponse Terminal::Register(const HttpRequest& request, TimePoint now) {
  if (auto refused = CheckKeys(request)) return *refused;
  const auto name = request.Query("organizationName");
  const auto idn = request.Query("organizationIdn");
  const auto with_kassa = request.Query("integrationWithKassa");
  if (!name || name->empty()) return Answer(400, kBadRequest, "organizationName is required");
  if (!idn || idn->size() != 12 || idn->find_first_not_of("0123456789") != std::string::npos)
    return Answer(400, kBadRequest, "organizationIdn must be 12 digits");
  // A missing parameter is an empty optional, which never equals "true", so it is refused here
  // too.
  if (with_kassa != "true") return Answer(400, kBadRequest, "integrationWithKassa must be true");
  if (*idn != options_.identity.bin)
    return Answer(200, kForbidden, "Organization does not own this terminal");
  if (active_) return Answer(200, kIntegrationActive, "Integration is already active");
  // Only a request still waiting blocks a new one. One that is decided but not yet collected is
  // replaced, and its ID then gets code 101.
  if (const Process* open = Pending(now); open && open->decision == Decision::kWait)
    return Answer(200, kNotCompleted, "Previous registration process is not completed");

  const std::string id = "reg-" + std::to_string(next_process_++);
  // The automatic decision is copied into the process, so changing it later leaves this request
  // alone. With kApprove the first status request already succeeds.
  processes_[id] = Process{now, auto_decision_};
  pending_ = id;
  return Success({{"processId", id}});
}

// Only records the decision; tokens are issued when RegStatus next asks. A request that has lapsed
// counts as decided and gives false.
bool Terminal::Decide(Decision decision, TimePoint now) {
  Process* process = Pending(now);
  if (process == nullptr || process->decision != Decision::kWait) return false;
  process->decision = decision;
  return true;
}

Json Terminal::TokenData(const IssuedTokens& tokens) const {
  return {
      {"externalTokenResponse",
       {{"kassaTokenData", {{"kassaToken", tokens.kassa_token}, {"expirationDate", tokens.kassa_expires}}},
        {"refreshTokenData",
         {{"refreshToken", tokens.refresh_token}, {"expirationDate", tokens.refresh_expires}}},
        {"accessTokenData",
         {{"accessToken", tokens.access_token}, {"expirationDate", tokens.access_expires}}}}},
      {"kassaFactoryNumber", options_.identity.factory_number}};
}

IssuedTokens Terminal::Issue(TimePoint now) {
  active_ = true;
  return tokens_.Issue(now);
}

// The data of a success answer that issues tokens, its companions as the shape set asks.
Json Terminal::IssuedData(TimePoint now) {
  // Issue is bypassed here because it would also create refresh and access tokens. The integration
  // therefore has to be marked active by hand, or Register would accept another request.
  if (companions_ == Companions::kEmpty) {
    active_ = true;
    IssuedTokens kassa_only;
    kassa_only.kassa_token = tokens_.IssueKassa(now, options_.kassa_token_lifetime);
    kassa_only.kassa_expires =
        FormatServiceTime(std::chrono::floor<std::chrono::seconds>(now + options_.kassa_token_lifetime));
    Json data = TokenData(kassa_only);
    data["kassaFactoryNumber"] = "";
    return data;
  }
  IssuedTokens issued = Issue(now);
  // Only the texts sent are changed, after the tokens have been issued.
  if (companions_ == Companions::kNoDate) issued.refresh_expires = issued.access_expires = "unknown";
  return TokenData(issued);
}

HttpResponse Terminal::RegStatus(const HttpRequest& request, TimePoint now) {
  if (auto refused = CheckKeys(request)) return *refused;
  const auto id = request.Query("processId");
  if (!id || id->empty()) return Answer(400, kBadRequest, "processId is required");
  // An empty pending_ is unequal to any ID, so this also covers the case of no request. Past this
  // line Pending cannot return null, which the next lines rely on.
  if (pending_ != *id) return Answer(200, kProcessClosed, "Registration process is closed");
  Process* process = Pending(now);
  const Decision decision = process->decision;
  if (decision == Decision::kWait) return Success({{"status", "wait"}});

  // A decided request is answered once; afterwards the terminal has closed it.
  pending_.reset();
  if (decision == Decision::kClose) return Answer(200, kProcessClosed, "Registration process is closed");
  if (decision == Decision::kReject) return Success({{"status", "rejectedByExecutive"}});
  if (decision == Decision::kExpire) return Success({{"status", "processExpired"}});
  // Only kApprove is left at this point. The token lifetimes run from this answer, not from the
  // moment of approval.
  Json data = IssuedData(now);
  data["status"] = "success";
  return Success(data);
}

HttpResponse Terminal::Refresh(const HttpRequest& request, TimePoint now) {
  if (auto refused = CheckKeys(request)) return *refused;
  const auto terminal = request.Header("terminalId");
  if (!terminal || terminal->empty()) return Answer(400, kBadRequest, "Header terminalId is required");
  const auto refresh = request.Query("refreshToken");
  if (!refresh || refresh->empty()) return Answer(400, kBadRequest, "refreshToken is required");
  if (*terminal != options_.identity.terminal_id) return Answer(200, kForbidden, "Unknown terminalId");
  // The check changes nothing, so a refused renewal uses up no token. The switch lets only a valid
  // one through.
  switch (tokens_.Refresh(*refresh, now)) {
    case Tokens::State::kUnknown:
      return Answer(200, kUnauthorized, "Refresh token is invalid");
    case Tokens::State::kExpired:
      return Answer(200, kUnauthorized, "Refresh token has expired");
    case Tokens::State::kValid:
      break;
  }
  // A renewal that hands out no new refresh token leaves the one it was asked with in force.
  if (companions_ != Companions::kEmpty) tokens_.Forget(*refresh);
  return Success(IssuedData(now));
}

// Both steps are needed: clearing the flag lets Register accept a new request, and revoking stops
// the tokens already handed out. A pending registration is left as it is.
void Terminal::Disable() {
  active_ = false;
  tokens_.RevokeAll();
}

}  // namespace quorvel::emulator
