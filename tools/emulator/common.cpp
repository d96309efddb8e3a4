// Shared pieces of the emulated parties: answers, time and amount texts, tokens, the small
// validation service, and the value helpers of the public header.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "parties.hpp"

namespace quorvel::emulator {
namespace {

// Offset of the service's local time from UTC. FormatServiceTime prints it as a fixed "+05:00", so
// the two must change together.
constexpr std::chrono::seconds kServiceZone = std::chrono::hours(5);

// Compares without regard to ASCII case. The four-iterator form of std::equal also compares
// lengths, so a prefix never matches.
bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // std::tolower is undefined for negative values, which a plain char may hold for bytes above
    // 0x7F, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The first match wins when a name is repeated. A name that is present with an empty value gives
// an empty string, while an absent name gives nullopt.
std::optional<std::string> Find(const Pairs& pairs, std::string_view name, bool ignore_case) {
  for (const auto& [key, value] : pairs) {
    if (ignore_case ? SameName(key, name) : key == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view RoleName(Role role) {
  switch (role) {
    case Role::kService:
      return "service";
    case Role::kTerminal:
      return "terminal";
    case Role::kValidation:
      return "validation";
  }
  return "?";
}

std::optional<Role> RoleFromName(std::string_view name) {
  // Reuses RoleName so that the spellings live in one place, but a new role must be added to this
  // list as well or its name will not be recognised.
  for (Role role : {Role::kService, Role::kTerminal, Role::kValidation}) {
    if (RoleName(role) == name) return role;
  }
  return std::nullopt;
}

std::optional<Decision> DecisionFromName(std::string_view name) {
  if (name == "wait") return Decision::kWait;
  if (name == "approve") return Decision::kApprove;
  if (name == "reject") return Decision::kReject;
  if (name == "expire") return Decision::kExpire;
  if (name == "close") return Decision::kClose;
  return std::nullopt;
}

std::optional<Companions> CompanionsFromName(std::string_view name) {
  if (name == "issued") return Companions::kIssued;
  if (name == "empty") return Companions::kEmpty;
  if (name == "no_date") return Companions::kNoDate;
  return std::nullopt;
}

// Header names match in any letter case, as HTTP requires; query names below must match exactly.
std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  return Find(headers, name, true);
}
std::optional<std::string> HttpRequest::Query(std::string_view name) const {
  return Find(query, name, false);
}

Fault Fault::Answer(int status, std::string body, std::string content_type) {
  Fault fault;
  fault.status = status;
  fault.body = std::move(body);
  fault.content_type = std::move(content_type);
  return fault;
}

Fault Fault::Detail(int status, std::string_view text) {
  return Answer(status, Json{{"detail", text}}.dump());
}

Fault Fault::CodeMessage(int status, std::string_view code, std::string_view message) {
  return Answer(status, Json{{"code", code}, {"message", message}}.dump());
}

// The failure sits inside "data" while the HTTP status is 200 and the outer code is "ok", so a
// client has to look at the nested status and error to notice it.
Fault Fault::ReceiptFailed(std::string_view code, std::string_view message) {
  Json data = {{"status", 3}, {"error", {{"code", code}, {"message", message}}}};
  return Answer(200, Json{{"code", "ok"}, {"data", data}}.dump());
}

Fault Fault::MalformedJson(int status) {
  // The text stops right after a key, so a JSON parser runs into the end of input whatever status
  // goes with it.
  return Answer(status, R"({"code": "ok", "data": {"operation_id": )");
}

Fault Fault::NotJson(int status) {
  // The page text is fixed and does not follow the status argument.
  return Answer(status, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
}

Fault Fault::Hang(std::chrono::milliseconds limit) {
  Fault fault;
  fault.kind = Kind::kHang;
  fault.delay = limit;
  return fault;
}

Fault Fault::Close() {
  Fault fault;
  fault.kind = Kind::kClose;
  return fault;
}

Fault Fault::LoseAnswer() {
  Fault fault;
  fault.kind = Kind::kLoseAnswer;
  return fault;
}

Fault Fault::Slow(std::chrono::milliseconds delay) {
  Fault fault;
  fault.kind = Kind::kSlow;
  fault.delay = delay;
  return fault;
}

HttpResponse JsonAnswer(int status, const Json& body) {
  // Answers echo what clients sent (paths, ids, the journal), and that may be any bytes.
  return HttpResponse{status, body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json"};
}

std::string FormatServiceTime(TimePoint t) {
  // The offset is added first and the sum is then broken down as if it were UTC, so the host's own
  // time zone has no influence. The Unix epoch comes out as 1970-01-01T05:00:00+05:00.
  const std::time_t local = Clock::to_time_t(t + kServiceZone);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+05:00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::int64_t ServiceDay(TimePoint t) {
  using std::chrono::floor;
  // Counts days since 1970-01-01 with midnight taken in the service zone. 1970-01-01 19:00 UTC
  // becomes 1970-01-02 00:00 there and gives 1. Flooring, unlike truncation, keeps instants before
  // the epoch on the right day.
  return floor<std::chrono::days>(t + kServiceZone).time_since_epoch().count();
}

// Accepts exactly YYYY-MM-DD and returns the same day count as ServiceDay, so the two can be
// compared directly: "1970-01-02" gives 1.
std::optional<std::int64_t> ParseServiceDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {};
  const std::string_view pieces[3] = {text.substr(0, 4), text.substr(5, 2), text.substr(8, 2)};
  for (int i = 0; i < 3; ++i) {
    // The digit check comes first because from_chars would accept a minus sign or stop early at a
    // stray character, and its result is not examined.
    if (!std::all_of(pieces[i].begin(), pieces[i].end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::from_chars(pieces[i].data(), pieces[i].data() + pieces[i].size(), parts[i]);
  }
  const std::chrono::year_month_day day{std::chrono::year{parts[0]},
                                        std::chrono::month{static_cast<unsigned>(parts[1])},
                                        std::chrono::day{static_cast<unsigned>(parts[2])}};
  // Rejects dates the calendar lacks, such as 2023-02-30, which pass the digit checks.
  if (!day.ok()) return std::nullopt;
  return std::chrono::sys_days{day}.time_since_epoch().count();
}

// Turns a decimal text into hundredths without floating point. "-12.34" loses its sign, the digits
// build up 1, 12, 123, 1234, and the result is -1234.
std::optional<std::int64_t> ParseAmount(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const auto dot = text.find('.');
  // Requires at least one digit before the dot and exactly two after it. At most 15 whole digits
  // are allowed, so the total has at most 17 digits and cannot overflow 64 bits.
  if (dot == 0 || dot == std::string_view::npos || text.size() - dot != 3 || dot > 15) return std::nullopt;
  std::int64_t cents = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == dot) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    cents = cents * 10 + (text[i] - '0');
  }
  return negative ? -cents : cents;
}

std::string FormatAmount(std::int64_t cents) {
  const std::int64_t whole = cents < 0 ? -cents : cents;
  char text[32];
  // The sign is printed separately because dividing a small negative amount would lose it: -5 has
  // a whole part of 0 and must read "-0.05".
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "", static_cast<long long>(whole / 100),
                static_cast<long long>(whole % 100));
  return text;
}

std::size_t Utf8Length(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives code points
  // for valid text. The bytes C3 A9 count as one.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// ---- tokens ----

Tokens::Tokens(const Options& options) : options_(options), random_(std::random_device{}()) {}

std::string Tokens::NewToken(std::string_view prefix) {
  char text[40];
  // Two random draws, each padded to 16 hex digits, give 32 characters after the prefix, whatever
  // the values drawn.
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random_()),
                static_cast<unsigned long long>(random_()));
  return std::string(prefix) + text;
}

IssuedTokens Tokens::Issue(TimePoint now) {
  IssuedTokens issued;
  issued.kassa_token = IssueKassa(now, options_.kassa_token_lifetime);
  // Reads back the expiry IssueKassa has just stored, so the text comes from the stored value.
  // Before that call, operator[] would insert an empty entry instead.
  issued.kassa_expires = FormatServiceTime(kassa_[issued.kassa_token]);
  issued.refresh_token = NewToken("rt_");
  refresh_[issued.refresh_token] = now + options_.refresh_token_lifetime;
  issued.refresh_expires = FormatServiceTime(refresh_[issued.refresh_token]);
  issued.access_token = NewToken("at_");
  access_[issued.access_token] = now + options_.access_token_lifetime;
  issued.access_expires = FormatServiceTime(access_[issued.access_token]);
  return issued;
}

std::string Tokens::IssueKassa(TimePoint now, std::chrono::seconds lifetime) {
  std::string token = NewToken("kt_");
  // Whole seconds, so that the expiry text the terminal sends means exactly the stored instant.
  kassa_[token] = std::chrono::floor<std::chrono::seconds>(now + lifetime);
  return token;
}

// A token counts as expired from the exact instant of its expiry. Expired entries stay in the map,
// which is what lets callers tell kExpired from kUnknown.
Tokens::State Tokens::Lookup(const std::map<std::string, TimePoint>& tokens, const std::string& token,
                             TimePoint now) {
  const auto found = tokens.find(token);
  if (found == tokens.end()) return State::kUnknown;
  return found->second > now ? State::kValid : State::kExpired;
}

Tokens::State Tokens::Kassa(const std::string& token, TimePoint now) const {
  return Lookup(kassa_, token, now);
}
Tokens::State Tokens::Access(const std::string& token, TimePoint now) const {
  return Lookup(access_, token, now);
}
Tokens::State Tokens::Refresh(const std::string& token, TimePoint now) const {
  return Lookup(refresh_, token, now);
}
void Tokens::Forget(const std::string& refresh_token) {
  // After this the token reports kUnknown, not kExpired. Erasing an absent token does nothing.
  refresh_.erase(refresh_token);
}

void Tokens::RevokeAll() {
  kassa_.clear();
  refresh_.clear();
  access_.clear();
}

// ---- token-validation service ----

HttpResponse ValidationAnswer(const HttpRequest& request, int configured_status) {
  // Path, method and parameter are checked in this order before the configured status applies, so
  // a malformed request gets its own error even when 200 is configured.
  if (request.path != "/dev7/api/kaspi/kassa") return JsonAnswer(404, {{"message", "Not found"}});
  if (request.method != "GET") return JsonAnswer(405, {{"message", "Method not allowed"}});
  const auto token = request.Query("systemToken");
  if (!token || token->empty()) return JsonAnswer(400, {{"message", "systemToken is required"}});
  // The outcome depends on the configured status alone; the token's content is not looked at. A
  // status not listed is sent as given, with the generic message.
  switch (configured_status) {
    case 200:
      return JsonAnswer(200, {{"valid", true}});
    case 400:
      return JsonAnswer(400, {{"message", "Bad request"}});
    case 401:
      return JsonAnswer(401, {{"message", "Token is invalid or expired"}});
    case 403:
      return JsonAnswer(403, {{"message", "Access denied"}});
    default:
      return JsonAnswer(configured_status, {{"message", "Internal error"}});
  }
}

}  // namespace quorvel::emulator
