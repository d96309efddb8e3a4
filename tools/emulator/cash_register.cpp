// The cash-register service: shifts, asynchronous receipts, copies, cash operations and the
// terminal address lookup, with the service's error answers.
#include <algorithm>
#include <cstdio>

#include "parties.hpp"

namespace quorvel::emulator {
namespace {

// The limit itself is already too long: a shift exactly 24 hours old is refused.
constexpr auto kShiftLimit = std::chrono::hours(24);
// Counted from the lookup's creation. After that it answers "Expired", whatever outcome is
// configured.
constexpr auto kLookupLifetime = std::chrono::minutes(5);

HttpResponse Ok(const Json& data) {
  return JsonAnswer(200, Json{{"code", "ok"}, {"data", data}});
}
HttpResponse Error(int status, std::string_view code, std::string_view message) {
  return JsonAnswer(status, Json{{"code", code}, {"message", message}});
}
// A second error shape, without a code: used for unknown paths, wrong methods and missing
// credentials, while Error carries the refusals a client tells apart by code.
HttpResponse Detail(int status, std::string_view text) {
  return JsonAnswer(status, Json{{"detail", text}});
}

// The last argument turns off exceptions, so broken text comes back as a discarded value. A body
// of plain null is valid JSON and passes, which is why callers that need an object test for one.
std::optional<Json> ParseBody(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path segment as it was before the client percent-encoded it.
std::string DecodeSegment(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present and valid, otherwise the percent sign is copied as it stands:
    // "%2F" becomes "/", while "%2" and "%zz" stay unchanged. Decoded text is not scanned again,
    // so "%2541" gives "%41".
    const int high = text[i] == '%' && i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix just compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// The handlers read the terminal address, the poll counts and the receipt poll interval from these
// members, not from options_. The identity, the integrator key and the lookup interval are still
// read from options_.
CashRegister::CashRegister(const Options& options, Tokens& tokens)
    : options_(options),
      tokens_(tokens),
      terminal_address_(options.terminal_host),
      polls_before_final_(options.polls_before_final),
      poll_interval_(options.poll_interval_seconds),
      lookup_polls_(options.lookup_polls) {}

// The checks run in a fixed order: path, method, credentials, then the handler's own. An unknown
// path therefore answers 404 even without a token.
HttpResponse CashRegister::Handle(const HttpRequest& request, TimePoint now) {
  struct Route {
    std::string_view method, path;
    bool prefix;
  };
  static constexpr Route kRoutes[] = {
      {"GET", "/api/v1/shift/get-shift-list/", false},
      {"GET", "/api/v1/shift/get-report/", false},
      {"POST", "/api/v1/shift/manual-close-shift/", false},
      {"POST", "/api/v1/receipt/create_new_receipt/", false},
      {"GET", "/api/v1/receipt/status/", true},
      {"GET", "/api/v1/receipt/print/", true},
      {"POST", "/api/v1/cash-transaction/create-new/", false},
      {"POST", "/api/v1/terminal/ip/make_request", false},
      {"POST", "/api/v1/terminal/ip/status", false},
  };
  // Each path stands in the table once, so the first match is the only one and a different method
  // can be refused straight away. The closing slash is part of the path; the two address-lookup
  // paths have none.
  const auto route = std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const Route& r) {
    return r.prefix ? StartsWith(request.path, r.path) : request.path == r.path;
  });
  if (route == std::end(kRoutes)) return Detail(404, "Not found.");
  if (request.method != route->method) return Detail(405, "Method \"" + request.method + "\" not allowed.");

  // The two address-lookup requests carry their credentials in the body instead of the header.
  if (route->path == "/api/v1/terminal/ip/make_request") return LookupRequest(request, now);
  if (route->path == "/api/v1/terminal/ip/status") return LookupStatus(request, now);
  // An empty optional means "go on", a filled one is the finished refusal. RejectLongShift and
  // CheckLookupKeys follow the same convention.
  if (auto refused = Authenticate(request, now)) return *refused;

  if (route->prefix) {
    // ".../status/<id>/": exactly one non-empty segment and the closing slash, counted as sent, so
    // that an id holding an encoded "/" is still one segment.
    const std::string& sent = request.encoded_path.empty() ? request.path : request.encoded_path;
    // The route was matched on the decoded path, and the path as sent may spell the same prefix
    // with escapes. Without this test the substr below could cut at the wrong place or throw.
    if (!StartsWith(sent, route->path)) return Detail(404, "Not found.");
    const std::string rest = sent.substr(route->path.size());
    // "op1/" passes, as its first slash is also its last character. "/" is too short, and "a/b/"
    // has a slash too early. "a%2Fb/" passes and is decoded to the id "a/b" only afterwards.
    if (rest.size() < 2 || rest.back() != '/' || rest.find('/') != rest.size() - 1)
      return Detail(404, "Not found.");
    const std::string id = DecodeSegment(rest.substr(0, rest.size() - 1));
    return route->path == "/api/v1/receipt/status/" ? ReceiptStatus(id, now) : ReceiptPrint(id);
  }
  if (route->path == "/api/v1/shift/get-shift-list/") return ShiftList(request, now);
  if (route->path == "/api/v1/shift/get-report/") return ShiftReport(request);
  if (route->path == "/api/v1/shift/manual-close-shift/") return CloseShift(now);
  if (route->path == "/api/v1/receipt/create_new_receipt/") return CreateReceipt(request, now);
  // Whatever matched no branch above lands here, so a new row in kRoutes needs its own branch
  // before this line.
  return CashTransaction(request, now);
}

std::optional<HttpResponse> CashRegister::Authenticate(const HttpRequest& request, TimePoint now) const {
  const auto token = request.Header("X-Kassa-Auth-Token");
  if (!token || token->empty()) return Detail(401, "Authentication credentials were not provided.");
  // An expired token and an unknown one both answer 401 but with different codes, so a client can
  // tell which it holds. kUnknown leaves the switch for the return below it.
  switch (tokens_.Kassa(*token, now)) {
    case Tokens::State::kValid:
      return std::nullopt;
    case Tokens::State::kExpired:
      return Error(401, "token_expired", "Срок действия токена истёк");
    case Tokens::State::kUnknown:
      break;
  }
  return Error(401, "token_invalid", "Недействительный токен");
}

CashRegister::Shift* CashRegister::OpenShift() {
  // Only the last shift can be open, because OpenShiftAt adds a new one only when none is. Looking
  // at the back is therefore enough.
  if (shifts_.empty() || shifts_.back().end) return nullptr;
  return &shifts_.back();
}

// Shifts have no opening request of their own: the first receipt or cash operation after a closing
// opens the next one through here. Numbers run on from 1 without gaps.
CashRegister::Shift& CashRegister::OpenShiftAt(TimePoint now) {
  if (Shift* open = OpenShift()) return *open;
  Shift shift;
  shift.number = shifts_.empty() ? 1 : shifts_.back().number + 1;
  shift.start = std::chrono::floor<std::chrono::seconds>(now);
  // The new shift starts with the cash that the last closing left in the drawer.
  shift.opening_cash = shift.cash = drawer_cash_;
  shifts_.push_back(shift);
  return shifts_.back();
}

std::optional<int> CashRegister::OpenShiftNumber() const {
  if (shifts_.empty() || shifts_.back().end) return std::nullopt;
  return shifts_.back().number;
}

void CashRegister::SetShiftAge(std::chrono::seconds age, TimePoint now) {
  // An open shift is moved back in time; when none is open, a new one is started at that moment.
  // With an age of 25 hours the next receipt is refused by RejectLongShift.
  OpenShiftAt(now - age).start = std::chrono::floor<std::chrono::seconds>(now - age);
}

std::optional<HttpResponse> CashRegister::RejectLongShift(TimePoint now) {
  const Shift* open = OpenShift();
  // With no open shift there is nothing to refuse, so closing the long shift is what lets
  // operations through again.
  if (open == nullptr || now < open->start + kShiftLimit) return std::nullopt;
  return Error(400, "shift_duration_exceeds",
               "Длительность смены не должна превышать 24 часа. Закройте смену");
}

void CashRegister::FailNextReceipt(std::string code, std::string message) {
  // A queue: each new receipt takes the oldest entry. The receipt is still accepted, and the
  // failure appears only when its status is polled.
  failures_.emplace_back(std::move(code), std::move(message));
}

HttpResponse CashRegister::ShiftList(const HttpRequest& request, TimePoint) {
  const auto start_text = request.Query("date_start");
  const auto end_text = request.Query("date_end");
  if (!start_text || !end_text)
    return Error(400, "validation_error", "Параметры date_start и date_end обязательны");
  const auto first = ParseServiceDay(*start_text);
  const auto last = ParseServiceDay(*end_text);
  if (!first || !last) return Error(400, "validation_error", "Дата должна иметь формат ГГГГ-ММ-ДД");
  // Equal dates are allowed and stand for a single day.
  if (*first > *last) return Error(400, "validation_error", "date_start позже date_end");
  Json list = Json::array();
  for (const Shift& shift : shifts_) {
    // A shift belongs to the period when it overlaps it; an open shift reaches to today.
    const bool overlaps =
        ServiceDay(shift.start) <= *last && (!shift.end || ServiceDay(*shift.end) >= *first);
    // For the days 10 to 12, a shift begun on the 9th and closed on the 10th is listed, and so is
    // one opened on the 12th and still running. One begun on the 13th is not.
    if (!overlaps) continue;
    list.push_back({{"shift_number", shift.number},
                    {"start_time", FormatServiceTime(shift.start)},
                    {"end_time", shift.end ? Json(FormatServiceTime(*shift.end)) : Json(nullptr)},
                    {"is_open", !shift.end.has_value()}});
  }
  return Ok(list);
}

// Serves open and closed shifts alike. For an open one shift_end is null and cash_amount_on_close
// is the cash at this moment.
Json CashRegister::Report(const Shift& shift) const {
  return {{"shift_number", shift.number},
          {"shift_start", FormatServiceTime(shift.start)},
          {"shift_end", shift.end ? Json(FormatServiceTime(*shift.end)) : Json(nullptr)},
          {"cash_amount_on_opening", FormatAmount(shift.opening_cash)},
          {"cash_amount_on_close", FormatAmount(shift.cash)},
          {"total", FormatAmount(shift.total)},
          {"cash_total", FormatAmount(shift.cash_total)},
          {"card_total", FormatAmount(shift.card_total)},
          {"receipt_cnt", shift.receipts},
          {"return_total", FormatAmount(shift.return_total)},
          {"replenishment_sum", FormatAmount(shift.replenishment)},
          {"withdrawal_sum", FormatAmount(shift.withdrawal)}};
}

HttpResponse CashRegister::ShiftReport(const HttpRequest& request) {
  const auto text = request.Query("shift_number");
  if (!text || text->empty()) return Error(400, "validation_error", "Параметр shift_number обязателен");
  // Digits only and at most nine of them, so stoi can neither throw nor overflow: 999999999 still
  // fits an int, while ten digits might not. A sign such as in "-1" is refused too.
  if (text->find_first_not_of("0123456789") != std::string::npos || text->size() > 9)
    return Error(400, "validation_error", "shift_number должен быть числом");
  const int number = std::stoi(*text);
  const auto shift =
      std::find_if(shifts_.begin(), shifts_.end(), [&](const Shift& s) { return s.number == number; });
  if (shift == shifts_.end()) return Error(404, "shift_not_found", "Смена " + *text + " не найдена");
  return Ok(Report(*shift));
}

HttpResponse CashRegister::CloseShift(TimePoint now) {
  Shift* open = OpenShift();
  // Two different answers: no shift has ever existed, or the last one is already closed.
  if (open == nullptr) {
    if (shifts_.empty()) return Error(400, "shifts_non_existent", "Смен ещё не было");
    return Error(400, "shift_is_already_closed", "Смена уже закрыта");
  }
  open->end = std::chrono::floor<std::chrono::seconds>(now);
  // The drawer takes over the cash of the closed shift; OpenShiftAt hands it to the next one, and
  // CashTransaction reads it while no shift is open.
  drawer_cash_ = open->cash;
  return Ok(Report(*open));
}

HttpResponse CashRegister::CreateReceipt(const HttpRequest& request, TimePoint now) {
  const auto body = ParseBody(request.body);
  if (!body) return Error(400, "validation_error", "Тело запроса не является JSON");
  ReceiptCheck check = CheckReceiptBody(*body);
  // CheckReceiptBody reports through the code member: empty means the body is good and the other
  // members are filled in.
  if (!check.code.empty()) return Error(400, check.code, check.message);
  // Receipts stay in the map whatever became of them, so the id of a failed receipt cannot be used
  // again either.
  if (receipts_.count(check.operation_id))
    return Error(409, "duplicate_receipt_operation", "Операция с таким operation_id уже проведена");

  if (!check.sale_operation_id.empty()) {
    // A return refers to a registered receipt of the matching kind and cannot exceed what is left of it.
    auto sale = receipts_.find(check.sale_operation_id);
    // The sale may be named by its operation id or by its fiscal sign; the id is tried first, and
    // the sign leads to the id through by_fpd_.
    if (sale == receipts_.end()) {
      const auto by_sign = by_fpd_.find(check.sale_operation_id);
      if (by_sign != by_fpd_.end()) sale = receipts_.find(by_sign->second);
    }
    // The types come in pairs, 0 with 1 and 2 with 3, so a return of type 3 needs a purchase of
    // type 2. Status 2 means the original was registered: one that is pending or failed cannot be
    // returned.
    if (sale == receipts_.end() || sale->second.status != 2 ||
        sale->second.check.operation_type != check.operation_type - 1)
      return Error(400, "incorrect_sale_operation_id", "Операция продажи для возврата не найдена");
    // Partial returns add up. With 1000 sold and 400 returned, another 600 is accepted and 601 is
    // not.
    if (sale->second.returned + check.total > sale->second.check.total)
      return Error(400, "sale_return_exceeds_allowed_amount", "Сумма возврата больше суммы продажи");
  }
  if (auto refused = RejectLongShift(now)) return *refused;

  Receipt receipt;
  receipt.check = check;
  // A negative setting counts as zero, which makes the first poll final.
  receipt.polls_left = std::max(0, polls_before_final_);
  // Comes after all the refusals, so a refused receipt opens no shift. The number is kept because
  // the amounts are posted later, in Finalise, which finds the shift by it.
  receipt.shift_number = OpenShiftAt(now).number;
  if (!failures_.empty()) {
    receipt.failure = failures_.front();
    failures_.erase(failures_.begin());
  }
  receipts_.emplace(check.operation_id, std::move(receipt));
  return Ok({{"operation_id", check.operation_id}, {"poll_interval", poll_interval_}, {"status", 1}});
}

// Called by ReceiptStatus while the status is 1, and it always leaves 2 or 3, so a receipt's
// amounts are posted once. A failed receipt touches neither the shift nor the sale.
void CashRegister::Finalise(Receipt& receipt, TimePoint now) {
  if (receipt.failure) {
    receipt.status = 3;
    return;
  }
  const auto shift = std::find_if(shifts_.begin(), shifts_.end(),
                                  [&](const Shift& s) { return s.number == receipt.shift_number; });
  // The shift is there to be found: CreateReceipt opened or reused it, and shifts are not removed
  // from the list.
  Shift& s = *shift;
  const std::int64_t total = receipt.check.total;
  const std::int64_t card = receipt.check.card;
  // Only the cash part moves the drawer. A sale of 1000 with 300 by card adds 1000 to total, 700
  // to cash_total, 300 to card_total and 700 to cash.
  const std::int64_t cash = total - card;
  switch (receipt.check.operation_type) {
    case 0:  // sale
      s.total += total;
      s.cash_total += cash;
      s.card_total += card;
      s.cash += cash;
      break;
    case 1:  // sale return
      // The sales totals stay as they were: returns are collected in a sum of their own.
      s.return_total += total;
      s.cash -= cash;
      break;
    case 2:  // purchase: cash leaves the drawer
      s.cash -= cash;
      break;
    default:  // purchase return
      s.cash += cash;
      break;
  }
  // Raised before the ticket is built, so num_in_shift starts at 1. Returns and purchases count as
  // receipts too.
  ++s.receipts;
  if (!receipt.check.sale_operation_id.empty()) {
    auto sale = receipts_.find(receipt.check.sale_operation_id);
    // The same search as in CreateReceipt, id first and then sign, so the amount is added to the
    // very sale the limit was checked against.
    if (const auto by_sign = by_fpd_.find(receipt.check.sale_operation_id);
        sale == receipts_.end() && by_sign != by_fpd_.end())
      sale = receipts_.find(by_sign->second);
    if (sale != receipts_.end()) sale->second.returned += total;
  }

  char fpd[16];
  // The counter makes each sign different: 3 gives 1300000021 and 4 gives 1300000028. Both are ten
  // digits long, well within the buffer.
  std::snprintf(fpd, sizeof fpd, "%010d", 1300000000 + next_fpd_++ * 7);
  receipt.fpd = fpd;
  by_fpd_[receipt.fpd] = receipt.check.operation_id;
  receipt.status = 2;
  const std::string time = FormatServiceTime(now);
  const Identity& id = options_.identity;
  // Built once and stored, so later polls and ReceiptPrint repeat the same time, number and link.
  receipt.ticket = {{"fpd", receipt.fpd},
                    {"num_in_shift", s.receipts},
                    {"operation_time", time},
                    {"link", link_base_ + "/consumer?i=" + receipt.fpd + "&f=" + id.registry_id +
                                 "&s=" + FormatAmount(total) + "&t=" + time},
                    {"org_name", id.org_name},
                    {"bin", id.bin},
                    {"ofd_name", id.ofd_name},
                    {"kkm_id", id.kkm_id},
                    {"use_address", id.address},
                    {"shift_number", s.number},
                    {"kgd_registry_id", id.registry_id},
                    {"factory_numb", id.factory_number}};
}

HttpResponse CashRegister::ReceiptStatus(const std::string& id, TimePoint now) {
  const auto found = receipts_.find(id);
  if (found == receipts_.end()) return Error(404, "operation_not_found", "Операция " + id + " не найдена");
  Receipt& receipt = found->second;
  if (receipt.status == 1) {
    // Progress depends on the number of polls, not on time. With polls_left at 2, two polls answer
    // status 1 and the third finalises the receipt and already carries the result.
    if (receipt.polls_left > 0)
      --receipt.polls_left;
    else
      Finalise(receipt, now);
  }
  Json data = {{"operation_id", id}, {"status", receipt.status}};
  if (receipt.status == 2) data["ticket"] = receipt.ticket;
  // Status 3 is set only when a failure is present, so it can be dereferenced here.
  if (receipt.status == 3)
    data["error"] = {{"code", receipt.failure->first}, {"message", receipt.failure->second}};
  return Ok(data);
}

HttpResponse CashRegister::ReceiptPrint(const std::string& id) {
  // Accepts an operation id or a fiscal sign. A pending or failed receipt is answered like an
  // unknown one, since it has no ticket to take the link from.
  auto found = receipts_.find(id);
  if (found == receipts_.end()) {
    const auto by_sign = by_fpd_.find(id);
    if (by_sign != by_fpd_.end()) found = receipts_.find(by_sign->second);
  }
  if (found == receipts_.end() || found->second.status != 2)
    return Error(404, "receipt_not_found", "Чек " + id + " не найден");
  return Ok({{"receipt_url", found->second.ticket["link"]}});
}

HttpResponse CashRegister::CashTransaction(const HttpRequest& request, TimePoint now) {
  const auto body = ParseBody(request.body);
  if (!body || !body->is_object())
    return Error(400, "validation_error", "Тело запроса не является объектом JSON");
  const auto amount_member = body->find("amount");
  if (amount_member == body->end()) return Error(400, "validation_error", "Поле «amount» обязательно");
  // The amount has to be a string; a JSON number is refused as badly formed, even when its value
  // would be fine.
  const auto amount =
      amount_member->is_string() ? ParseAmount(amount_member->get<std::string>()) : std::nullopt;
  if (!amount) return Error(400, "validation_error", "Поле «amount» имеет неверный формат");
  const auto type = body->find("operation_type");
  if (type == body->end()) return Error(400, "validation_error", "Поле «operation_type» обязательно");
  if (!type->is_number_integer() || (*type != 0 && *type != 1))
    return Error(400, "invalid_operation_type", "Неверный тип операции");
  if (*amount <= 0) return Error(400, "lower_than_min_value", "Сумма должна быть больше нуля");
  if (auto refused = RejectLongShift(now)) return *refused;
  const bool deposit = *type == 0;
  // Without an open shift the drawer's cash counts, which is also what a new shift would start
  // with. The test below thus runs before any shift is opened, and a refused withdrawal opens
  // none.
  const std::int64_t in_drawer = OpenShift() ? OpenShift()->cash : drawer_cash_;
  if (!deposit && *amount > in_drawer)
    return Error(400, "validation_error", "Сумма изъятия больше наличных в кассе");

  Shift& shift = OpenShiftAt(now);
  (deposit ? shift.replenishment : shift.withdrawal) += *amount;
  // A withdrawal is at most equal to the cash, so it can empty the drawer but not take it below
  // zero.
  shift.cash += deposit ? *amount : -*amount;
  return Ok({{"id", next_cash_id_++},
             {"operation_type", *type},
             {"amount", FormatAmount(*amount)},
             {"operation_time", FormatServiceTime(now)},
             {"current_shift_number", shift.number}});
}

// The four members must be non-empty strings; the system token is not compared with anything. The
// integrator key is judged before the terminal, so a wrong key answers 403 whatever terminal is
// named.
std::optional<HttpResponse> CashRegister::CheckLookupKeys(const Json& body) const {
  for (const char* name : {"organization_idn", "tm_terminal_id", "api_key", "system_token"}) {
    const auto member = body.find(name);
    if (member == body.end() || !member->is_string() || member->get<std::string>().empty())
      return Error(400, "validation_error", std::string("Поле «") + name + "» обязательно");
  }
  // Reading a missing member of a const object with [] is undefined in this JSON library, so the
  // loop above has to come first.
  if (body["api_key"] != options_.integrator_api_key)
    return Error(403, "access_denied", "Неверный ключ интегратора");
  if (body["organization_idn"] != options_.identity.bin ||
      body["tm_terminal_id"] != options_.identity.terminal_id)
    return Error(404, "terminal_not_found", "Терминал организации не найден");
  return std::nullopt;
}

HttpResponse CashRegister::LookupRequest(const HttpRequest& request, TimePoint now) {
  const auto body = ParseBody(request.body);
  if (!body || !body->is_object())
    return Error(400, "validation_error", "Тело запроса не является объектом JSON");
  if (auto refused = CheckLookupKeys(*body)) return *refused;
  const std::string id = "ip-" + std::to_string(next_lookup_++);
  // Starts with no polls counted; the creation time is what the lifetime runs from.
  lookups_[id] = Lookup{0, now};
  return JsonAnswer(200, {{"process_id", id}, {"polling_interval", options_.lookup_interval_seconds}});
}

HttpResponse CashRegister::LookupStatus(const HttpRequest& request, TimePoint now) {
  const auto body = ParseBody(request.body);
  if (!body || !body->is_object())
    return Error(400, "validation_error", "Тело запроса не является объектом JSON");
  if (auto refused = CheckLookupKeys(*body)) return *refused;
  const auto id = body->find("process_id");
  if (id == body->end() || !id->is_string())
    return Error(400, "validation_error", "Поле «process_id» обязательно");
  const auto found = lookups_.find(id->get<std::string>());
  if (found == lookups_.end()) return Error(404, "process_not_found", "Запрос не найден");
  Lookup& lookup = found->second;
  // The poll is counted before the comparison: with lookup_polls_ at 2 the first two answers are
  // "Pending" and the third is due.
  ++lookup.polls;
  const bool due = lookup.polls > lookup_polls_;
  std::string status = "Pending";
  // The lifetime is tested first and overrides a due "Received". An outcome that is neither
  // received nor expired stays "Pending" until the lifetime is over.
  if (now >= lookup.created + kLookupLifetime || (due && lookup_outcome_ == LookupOutcome::kExpired))
    status = "Expired";
  else if (due && lookup_outcome_ == LookupOutcome::kReceived)
    status = "Received";
  Json answer = {{"process_id", found->first}, {"status", status}};
  if (status == "Received") answer["ip_address"] = terminal_address_;
  return JsonAnswer(200, answer);
}

}  // namespace quorvel::emulator
