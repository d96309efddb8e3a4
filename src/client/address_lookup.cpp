// The terminal's address asked of the cash-register service, which relays the question to the
// terminal: one request opens the lookup, status requests follow until the address is there, the
// lookup has lapsed or the poll budget is spent.
#include "client/service_session.hpp"
#include "client/terminal.hpp"
#include "model/text.hpp"
#include "platform/clock.hpp"

namespace quorvel {

namespace {
constexpr std::string_view kLookupFailed = "Не удалось получить IP адрес SmartPOS";

// "polling_interval" when it is a whole number; a pause the service stretches beyond kMaxPollSeconds is
// cut, so thirty of them cannot hold the registration for days.
int64_t LookupInterval(const TJson& Answer) {
  const TJson* value = FindJsonValue(Answer, "polling_interval");
  if (value == nullptr || !value->is_number_integer()) return kDefaultPollSeconds;
  const int64_t seconds = value->is_number_unsigned() && value->get<uint64_t>() > INT64_MAX
                              ? kMaxPollSeconds
                              : value->get<int64_t>();
  if (seconds < 0) return kDefaultPollSeconds;
  return std::min(seconds, kMaxPollSeconds);
}
}  // namespace

std::string TTerminal::LookupPosAddress() {
  if (!CheckIntegrationKeys()) return {};
  if (Trim(fLoginData.ZNK).empty()) {
    errors_.Add("Не задан ID терминала SmartPOS в настройках плагина");
    return {};
  }
  const TEndpoint service = ServiceEndpoint(fLoginData);

  // The key and the token travel in the body; no header of the service's own goes along.
  TJson body = {{"organization_idn", fLoginData.Bin},
                {"tm_terminal_id", fLoginData.ZNK},
                {"api_key", fApiKey},
                {"system_token", SystemToken()}};
  auto post = [&](std::string_view path) {
    fRequestPath = path;
    fParams.clear();
    return dm_.Send(service, {fRequestPath, &fParams, &body, TRequestMethod::Post, {}, {}});
  };
  if (!session_.Keep(JudgeServiceAnswer(post("/api/v1/terminal/ip/make_request")))) return {};
  const std::shared_ptr<const TJson> opened = last_exchange_.Json();
  const std::string id = AnswerText(*opened, "process_id", true);
  const int64_t interval = LookupInterval(*opened);
  if (id.empty()) {
    errors_.Add(std::string(kLookupFailed));
    return {};
  }

  body["process_id"] = id;
  for (int round = 0; round < kLookupPolls; ++round) {
    platform::Clock()->Sleep(std::chrono::seconds(interval));
    const TExchange poll = post("/api/v1/terminal/ip/status");
    if (!poll.Answered) continue;  // a lost poll is only one of thirty
    if (!session_.Keep(JudgeServiceAnswer(poll))) return {};
    const std::shared_ptr<const TJson> answer = poll.Json();
    const std::string status = AnswerText(*answer, "status", true);
    if (EqualsIgnoringAsciiCase(status, "Received")) return AnswerText(*answer, "ip_address", true);
    if (EqualsIgnoringAsciiCase(status, "Expired")) break;
  }
  errors_.Add(std::string(kLookupFailed));
  return {};
}

}  // namespace quorvel
