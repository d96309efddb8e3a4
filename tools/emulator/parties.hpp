// The emulated parties as plain request-to-answer logic, free of sockets and locks: the
// emulator calls them under its one state lock.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "emulator.hpp"

namespace quorvel::emulator {

using Json = nlohmann::ordered_json;

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

HttpResponse JsonAnswer(int status, const Json& body);

// Time stamps as the parties write them: ISO 8601 with the service's own zone, +05:00.
std::string FormatServiceTime(TimePoint t);
// yyyy-mm-dd as a day of the service's zone; nullopt when the text is not such a date.
std::optional<std::int64_t> ParseServiceDay(std::string_view text);  // days since 1970-01-01
std::int64_t ServiceDay(TimePoint t);

// Amounts travel as strings with exactly two decimals ("1500.00", "-0.50").
std::optional<std::int64_t> ParseAmount(std::string_view text);  // in cents
std::string FormatAmount(std::int64_t cents);

// Length in characters of UTF-8 text.
std::size_t Utf8Length(std::string_view text);

// Outcome of checking a receipt body; empty code means the body is acceptable.
struct ReceiptCheck {
  std::string code;
  std::string message;
  // Filled for an acceptable body.
  int operation_type = 0;
  std::int64_t total = 0;
  std::int64_t card = 0;  // card part of the total
  std::string operation_id;
  std::string sale_operation_id;
};
// Checks a receipt body the way the service validates it (structure, names, amounts that add up).
ReceiptCheck CheckReceiptBody(const Json& body);

class Tokens {
 public:
  enum class State { kValid, kUnknown, kExpired };
  explicit Tokens(const Options& options);

  IssuedTokens Issue(TimePoint now);
  std::string IssueKassa(TimePoint now, std::chrono::seconds lifetime);
  State Kassa(const std::string& token, TimePoint now) const;
  State Access(const std::string& token, TimePoint now) const;
  // A refresh token works once: a successful refresh replaces it.
  State Refresh(const std::string& token, TimePoint now) const;
  void Forget(const std::string& refresh_token);
  void RevokeAll();

 private:
  std::string NewToken(std::string_view prefix);
  static State Lookup(const std::map<std::string, TimePoint>& tokens, const std::string& token,
                      TimePoint now);

  const Options& options_;
  std::mt19937_64 random_;
  std::map<std::string, TimePoint> kassa_, refresh_, access_;
};

class CashRegister {
 public:
  CashRegister(const Options& options, Tokens& tokens);
  HttpResponse Handle(const HttpRequest& request, TimePoint now);

  void SetLinkBase(std::string base) { link_base_ = std::move(base); }
  void SetTerminalAddress(std::string address) { terminal_address_ = std::move(address); }
  void SetPollsBeforeFinal(int polls) { polls_before_final_ = polls; }
  void SetPollInterval(int seconds) { poll_interval_ = seconds; }
  void FailNextReceipt(std::string code, std::string message);
  void SetShiftAge(std::chrono::seconds age, TimePoint now);
  std::optional<int> OpenShiftNumber() const;
  void SetLookup(LookupOutcome outcome, int polls) {
    lookup_outcome_ = outcome;
    lookup_polls_ = polls;
  }

 private:
  struct Shift {
    int number = 0;
    TimePoint start;
    std::optional<TimePoint> end;
    std::int64_t opening_cash = 0, cash = 0;
    std::int64_t total = 0, cash_total = 0, card_total = 0, return_total = 0;
    std::int64_t replenishment = 0, withdrawal = 0;
    int receipts = 0;
  };
  struct Receipt {
    ReceiptCheck check;
    int status = 1;
    int polls_left = 0;
    std::optional<std::pair<std::string, std::string>> failure;  // code, message
    int shift_number = 0;
    std::string fpd;
    Json ticket;
    std::int64_t returned = 0;  // sum of the returns made against it
  };
  struct Lookup {
    int polls = 0;
    TimePoint created;
  };

  HttpResponse ShiftList(const HttpRequest& request, TimePoint now);
  HttpResponse ShiftReport(const HttpRequest& request);
  HttpResponse CloseShift(TimePoint now);
  HttpResponse CreateReceipt(const HttpRequest& request, TimePoint now);
  HttpResponse ReceiptStatus(const std::string& id, TimePoint now);
  HttpResponse ReceiptPrint(const std::string& id);
  HttpResponse CashTransaction(const HttpRequest& request, TimePoint now);
  HttpResponse LookupRequest(const HttpRequest& request, TimePoint now);
  HttpResponse LookupStatus(const HttpRequest& request, TimePoint now);

  std::optional<HttpResponse> Authenticate(const HttpRequest& request, TimePoint now) const;
  std::optional<HttpResponse> CheckLookupKeys(const Json& body) const;
  Shift* OpenShift();
  Shift& OpenShiftAt(TimePoint now);
  std::optional<HttpResponse> RejectLongShift(TimePoint now);
  void Finalise(Receipt& receipt, TimePoint now);
  Json Report(const Shift& shift) const;

  const Options& options_;
  Tokens& tokens_;
  std::string link_base_;
  std::string terminal_address_;
  int polls_before_final_;
  int poll_interval_;
  LookupOutcome lookup_outcome_ = LookupOutcome::kReceived;
  int lookup_polls_;
  std::vector<std::pair<std::string, std::string>> failures_;  // for the next receipts
  std::vector<Shift> shifts_;
  std::int64_t drawer_cash_ = 0;  // carried from shift to shift
  std::map<std::string, Receipt> receipts_;
  std::map<std::string, std::string> by_fpd_;  // fiscal sign -> operation id
  std::map<std::string, Lookup> lookups_;
  int next_fpd_ = 1;
  int next_cash_id_ = 1;
  int next_lookup_ = 1;
};

class Terminal {
 public:
  Terminal(const Options& options, Tokens& tokens);
  HttpResponse Handle(const HttpRequest& request, TimePoint now);

  bool Decide(Decision decision, TimePoint now);
  void SetAutoDecision(Decision decision) { auto_decision_ = decision; }
  void SetCompanions(Companions companions) { companions_ = companions; }
  void Disable();
  bool Active() const { return active_; }
  IssuedTokens Issue(TimePoint now);

 private:
  struct Process {
    TimePoint created;
    Decision decision = Decision::kWait;
  };
  HttpResponse DeviceInfo(const HttpRequest& request, TimePoint now);
  HttpResponse Register(const HttpRequest& request, TimePoint now);
  HttpResponse RegStatus(const HttpRequest& request, TimePoint now);
  HttpResponse Refresh(const HttpRequest& request, TimePoint now);
  std::optional<HttpResponse> CheckKeys(const HttpRequest& request) const;
  Json TokenData(const IssuedTokens& tokens) const;
  Json IssuedData(TimePoint now);
  Process* Pending(TimePoint now);

  const Options& options_;
  Tokens& tokens_;
  Decision auto_decision_ = Decision::kWait;
  Companions companions_ = Companions::kIssued;
  bool active_ = false;
  std::map<std::string, Process> processes_;
  std::optional<std::string> pending_;
  int next_process_ = 1;
};

HttpResponse ValidationAnswer(const HttpRequest& request, int configured_status);

}  // namespace quorvel::emulator
