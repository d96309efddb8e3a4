// quorvel-emulator: the three outside parties of the plug-in, played on loopback addresses.
//
//  - the cash-register service (HTTP and HTTPS listeners sharing one state),
//  - the Smart POS terminal (port 8080 of a chosen 127.x address, HTTP or HTTPS),
//  - the token-validation service (HTTP and HTTPS),
//  - optionally an HTTP control endpoint for the demo program.
//
// Tests start it in-process, script faults through this class and read the request journal.
// The header stays free of the HTTP library so that only the emulator's own sources pay for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::emulator {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;
using Pairs = std::vector<std::pair<std::string, std::string>>;

enum class Role { kService, kTerminal, kValidation };

std::string_view RoleName(Role role);
std::optional<Role> RoleFromName(std::string_view name);

// One request as it arrived; also the journal's record.
struct HttpRequest {
  Role role = Role::kService;
  std::string method;
  std::string path;          // decoded
  std::string encoded_path;  // as sent: a segment may hold an encoded "/"
  Pairs headers;             // names as sent
  Pairs query;               // decoded
  std::string body;

  // Header lookup ignores the letter case of the name, as HTTP does.
  std::optional<std::string> Header(std::string_view name) const;
  std::optional<std::string> Query(std::string_view name) const;
};

// A scripted answer that replaces the next matching request's normal handling.
struct Fault {
  enum class Kind {
    kAnswer,      // answer with status, body and content type as given
    kHang,        // answer nothing for `delay` (bounded, cut short by Stop), then drop the connection
    kClose,       // drop the connection without any answer
    kSlow,        // wait `delay`, then answer normally
    kLoseAnswer,  // handle the request normally (a receipt is registered), then drop the connection
  };
  Kind kind = Kind::kAnswer;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // 0 for kHang: the emulator's default hang limit
  std::string path_prefix;             // only requests whose path starts with it; empty: any
  int times = 1;                       // how many requests it answers

  static Fault Answer(int status, std::string body, std::string content_type = "application/json");
  // The service's three error shapes.
  static Fault Detail(int status, std::string_view text);  // {"detail": text}
  static Fault CodeMessage(int status, std::string_view code, std::string_view message);
  static Fault ReceiptFailed(std::string_view code, std::string_view message);  // 200, data.status 3
  static Fault MalformedJson(int status = 200);  // cut-off JSON with a JSON content type
  static Fault NotJson(int status = 200);        // an HTML page
  static Fault Hang(std::chrono::milliseconds limit = std::chrono::milliseconds{0});
  static Fault Close();
  static Fault Slow(std::chrono::milliseconds delay);
  static Fault LoseAnswer();

  Fault& OnPath(std::string prefix) & {
    path_prefix = std::move(prefix);
    return *this;
  }
  Fault&& OnPath(std::string prefix) && { return std::move(OnPath(std::move(prefix))); }
  Fault& Times(int n) & {
    times = n;
    return *this;
  }
  Fault&& Times(int n) && { return std::move(Times(n)); }
};

// What the manager does in the payment app with a registration request; kClose stands for the
// terminal closing the process itself, which its status request then answers with code 101.
enum class Decision { kWait, kApprove, kReject, kExpire, kClose };
std::optional<Decision> DecisionFromName(std::string_view name);

// What the terminal sends beside a kassaToken it issues, as a terminal at fault may answer:
//   kIssued  every companion as issued;
//   kEmpty   only the kassaToken is new: the refresh and access tokens, their expiries and the factory
//            number come as empty texts, and the companions issued before stay valid;
//   kNoDate  new refresh and access tokens whose expiries are no date.
enum class Companions { kIssued, kEmpty, kNoDate };
std::optional<Companions> CompanionsFromName(std::string_view name);

// How the service answers a terminal address lookup.
enum class LookupOutcome { kReceived, kExpired, kNever };

// The cash register and organisation that the emulated parties stand for.
struct Identity {
  std::string org_name = "ТОО «Тестовая организация»";
  std::string bin = "123456789012";
  std::string kkm_id = "41250";
  std::string address = "г. Алматы, ул. Тестовая, 1";
  std::string registry_id = "010102030405";
  std::string factory_number = "QRV000123456";
  std::string ofd_name = "ofd.test";
  std::string terminal_id = "30001234";
};

struct Options {
  std::string service_host = "127.0.0.1";
  std::uint16_t service_port = 0;        // plain HTTP; 0 picks a free port
  std::uint16_t service_https_port = 0;  // HTTPS on the same host; 0 picks a free port
  bool terminal_enabled = true;
  std::string terminal_host = "127.0.0.1";
  std::uint16_t terminal_port = 8080;
  bool terminal_https = false;
  std::string validation_host = "127.0.0.1";
  std::uint16_t validation_port = 0;       // HTTPS
  std::uint16_t validation_http_port = 0;  // plain HTTP
  bool control_enabled = false;            // the HTTP control endpoint (the program turns it on)
  std::string control_host = "127.0.0.1";
  std::uint16_t control_port = 0;

  std::string integrator_api_key = "quorvel-test-integrator-key";
  Identity identity;

  int polls_before_final = 1;     // status answers with status 1 before a receipt is final
  int poll_interval_seconds = 1;  // "poll_interval" of an accepted receipt
  int lookup_polls = 1;           // address-lookup status answers before the outcome
  int lookup_interval_seconds = 1;
  std::chrono::milliseconds hang_limit{2000};  // default length of a scripted hang
  // How long an idle connection is kept, and for how many requests. Stop waits for a client's idle
  // connection to time out, so tests in this process keep it short; the program keeps connections as
  // a front server of a real service does (see main.cpp).
  int keep_alive_seconds = 2;
  int keep_alive_requests = 5;
  // Bounds that keep memory flat whatever a client sends. The plug-in's largest body, a receipt
  // of a few thousand lines, stays well under the cap.
  std::size_t max_body_bytes = 8u << 20;      // a larger request body gets 413 and reaches no party
  std::size_t journal_capacity = 4096;        // the journal keeps only the newest requests,
  std::size_t journal_max_bytes = 64u << 20;  // and no more bytes of them than this
  // Each connection is served on a thread of its own, so a client that sends half a request and
  // waits holds only its own thread; beyond this many, new connections wait for a free one.
  std::size_t connections_per_listener = 64;
  std::chrono::seconds kassa_token_lifetime = std::chrono::hours(24 * 7);
  std::chrono::seconds refresh_token_lifetime = std::chrono::hours(24 * 90);
  std::chrono::seconds access_token_lifetime = std::chrono::hours(24 * 90);
  std::chrono::seconds registration_lifetime = std::chrono::minutes(10);
};

// Tokens as the terminal hands them out; expiry texts in the form the terminal sends.
struct IssuedTokens {
  std::string kassa_token;
  std::string kassa_expires;
  std::string refresh_token;
  std::string refresh_expires;
  std::string access_token;
  std::string access_expires;
};

class Emulator {
 public:
  explicit Emulator(Options options = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Binds every listener and returns once all of them accept connections. Throws
  // std::runtime_error when an address is outside 127.0.0.0/8 or cannot be bound.
  void Start();
  // Cuts short every hang and slow answer, stops and joins the listeners. Idempotent.
  void Stop();

  std::string ServiceUrl() const;       // http://host:port
  std::string ServiceHttpsUrl() const;  // https://host:port
  std::string TerminalUrl() const;      // http(s)://host:port; empty when the terminal is off
  std::string ValidationUrl() const;    // https://host:port/dev7/api/kaspi/kassa
  std::string ValidationHttpUrl() const;
  std::string ControlUrl() const;  // empty unless the control endpoint is on
  // The self-signed certificate of every HTTPS listener; trust it as the only CA.
  const std::string& CertificatePem() const;
  const Options& options() const;

  // Scripted answers, taken in order; the first one whose path prefix matches is used. Throws
  // std::invalid_argument for a status outside 100 to 599, a negative delay or times below 1.
  void Script(Role role, Fault fault);
  void ClearScripts();

  // Controllable clock: shift ages, token expiry and registration lifetimes follow it.
  TimePoint Now() const;
  void AdvanceClock(std::chrono::seconds by);
  void SetClock(TimePoint now);

  // Receipts.
  void SetPollsBeforeFinal(int polls);
  void SetPollInterval(int seconds);
  void FailNextReceipt(std::string code, std::string message);  // next accepted receipt ends in status 3
  // Opens a shift when none is open and makes the open one `age` old (not negative).
  void SetShiftAge(std::chrono::seconds age);
  // Number of the open shift, if any.
  std::optional<int> OpenShiftNumber() const;

  // Terminal address lookup through the service.
  void SetLookup(LookupOutcome outcome, int polls_before_outcome);

  // Terminal registration. Decide acts on the pending request (false when there is none);
  // SetAutoDecision applies to every request made from now on (kWait: the manager decides later).
  bool Decide(Decision decision);
  void SetAutoDecision(Decision decision);
  // The manager turns the integration off: issued tokens stop working, a new registration may start.
  void DisableIntegration();
  bool IntegrationActive() const;
  // How every later registration and renewal answer fills the companions of its kassaToken.
  void SetCompanions(Companions companions);

  // Token-validation service: the HTTP status (100 to 599) it answers for a present "systemToken".
  void SetValidationStatus(int status);

  // Tokens valid for this emulator's service and terminal, as a registration would issue them.
  IssuedTokens MintTokens();
  std::string MintKassaToken(std::optional<std::chrono::seconds> lifetime = std::nullopt);

  // The newest requests the three parties received (within the journal's bounds), oldest first.
  // Requests refused for their body size are not among them.
  std::vector<HttpRequest> Journal() const;
  std::vector<HttpRequest> Journal(Role role) const;
  void ClearJournal();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::emulator
