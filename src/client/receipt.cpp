// Receipts: the body goes to the service once, its status is polled until the receipt is registered
// or the polls are spent, and the final answer becomes the host's result.
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "client/receipt_body.hpp"
#include "client/receipt_failure.hpp"
#include "client/receipt_journal.hpp"
#include "client/service_session.hpp"
#include "model/error_codes.hpp"
#include "model/state.hpp"
#include "platform/clock.hpp"
#include "settings/settings_store.hpp"

namespace quorvel {
namespace {

constexpr std::string_view kCreateReceipt = "/api/v1/receipt/create_new_receipt/";
constexpr std::string_view kReceiptStatus = "/api/v1/receipt/status/{id}/";
constexpr std::string_view kUnreadableSubmitAnswer =
    "Kaspi: ответ сервиса на чек не удалось прочитать. Чек мог быть зарегистрирован - проверьте его перед "
    "повторной отправкой";

// The host's operation types as the operator reads them.
std::string CheckTypeText(int type) {
  switch (type) {
    case 0:
      return "Покупка";
    case 1:
      return "Возврат покупки";
    case 2:
      return "Продажа";
    case 3:
      return "Возврат продажи";
    default:
      return {};
  }
}

// The pause the submit answer asks for: its whole number of seconds, else the default.
int64_t PollSeconds(const TJson& answer) {
  const std::string text = GetJsonValue(answer, "data.poll_interval", false);
  int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return kDefaultPollSeconds;
  return seconds;
}

// One more line's amount (VAT, discount, markup) added to a sum of the result, which is kept rounded to
// the smallest currency unit: the sums per rate and the receipt's total agree to the last digit, and
// 1.2 + 2.4 as a host sends them reads 3.6.
void AddMoney(double& Sum, long double Amount) {
  Sum = RoundMoney(Sum + Amount);
}

// A line's VAT added to the sum of its rate, the rates in the order the lines first name them. The
// rates already met are looked up by value: a host may give every line a rate of its own.
void AddNdsTotal(TGeneralCheckReport& Result, std::unordered_map<double, size_t>& At,
                 const TKassaCheckProduct& Line) {
  const auto rate = static_cast<double>(Line.ndspr);
  if (rate == 0) return;
  const auto [it, added] = At.try_emplace(rate, Result.Nds.size());
  if (added) Result.Nds.push_back({rate, 0});
  AddMoney(Result.Nds[it->second].NdsSum, Line.nds);
}

// The body as it would be without its operation id, as the journal compares receipts.
std::string BodyHash(const TReceiptBody& Body) {
  return ReceiptBodyHash(Body.BeforeId(), Body.AfterId());
}

// An operation id exactly as it stands in a JSON text: the host's ExternalGuid may hold a backslash
// or a control character, which the general reader drops, and the journal, the status request and a
// body sent again must all name the receipt the service received.
std::string IdMember(const TJson& Json, std::string_view Path) {
  const TJson* found = FindJsonValue(Json, Path);
  return found != nullptr && found->is_string() ? found->get<std::string>() : GetJsonValue(Json, Path, true);
}

// The ticket members a result is built from.
constexpr std::string_view kTicketMembers[] = {
    "fpd",      "num_in_shift", "operation_time", "link",         "org_name",        "bin",
    "ofd_name", "kkm_id",       "use_address",    "shift_number", "kgd_registry_id", "factory_numb"};

// What the journal keeps of a registered receipt's answer: its id, its status and the ticket members
// the result is built from, not whatever else a service chose to send with them.
std::string JournalAnswer(const TJson& Answer) {
  TJson ticket = TJson::object();
  if (const TJson* found = FindJsonValue(Answer, "data.ticket"); found != nullptr && found->is_object()) {
    for (const std::string_view member : kTicketMembers) {
      if (const auto it = found->find(std::string(member)); it != found->end())
        ticket[std::string(member)] = *it;
    }
  }
  TJson data = {{"status", 2}, {"ticket", std::move(ticket)}};
  if (const TJson* id = FindJsonValue(Answer, "data.operation_id")) data["operation_id"] = *id;
  return TJson{{"data", std::move(data)}}.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

// A registered row's answer as the journal keeps it, or null when it cannot be what a registered
// receipt's result is built from (damaged, or written by something else): the service is asked then.
std::shared_ptr<const TJson> StoredAnswer(const std::string& Text) {
  TJsonParsed parsed = ParseJsonLimited(Text);
  if (!parsed.Error.empty()) return nullptr;
  auto answer = std::make_shared<TJson>(std::move(parsed.Value));
  const TJson* ticket = FindJsonValue(*answer, "data.ticket");
  if (!answer->is_object() || GetJsonValue(*answer, "data.status", true) != "2" || ticket == nullptr ||
      !ticket->is_object() || ticket->empty())
    return nullptr;
  return answer;
}

}  // namespace

bool TServiceSession::BuildReceipt(const TKassaCheckParam& Request, TReceiptBody& Body,
                                   std::string& NotSent) {
  NotSent.clear();
  try {
    Body =
        BuildReceiptBody(Request, fLoginData.UseNds == "1",
                         [this](std::string_view method, std::string_view detail, std::string_view message) {
                           if (TKassaLog* log = dm_.Log()) log->AddLogApi(method, detail, message);
                         });
    return true;
  } catch (const std::exception& e) {
    // Nothing was sent: the reason is all the operator needs, and the host knows whether to fix the
    // receipt or simply send it again.
    errors_.Clear();
    errors_.Add(DescribeException(e));
    NotSent = dynamic_cast<const TReceiptError*>(&e) != nullptr ? kCodeValidation : kCodeNotDelivered;
    return false;
  }
}

std::shared_ptr<const TJson> TServiceSession::SendReceipt(const TReceiptBody& Body) {
  auto lock = Acquire();
  // The body's secrets are known by their places: the log's copy needs no second reading of it.
  const std::string hidden = Body.Hidden.empty() ? std::string() : Body.LogText();
  if (!ServiceRequest(kCreateReceipt, TRequestMethod::Post, nullptr, {}, Body.Text,
                      Body.Hidden.empty() ? std::string_view(Body.Text) : std::string_view(hidden)))
    return nullptr;
  return last_exchange_.Json();
}

std::shared_ptr<const TJson> TServiceSession::PollReceiptStatus(const std::string& OperationId,
                                                                int64_t PollInterval, bool& Exhausted) {
  bool rejected = false;
  return PollReceiptStatus(OperationId, PollInterval, Exhausted, rejected);
}

std::shared_ptr<const TJson> TServiceSession::PollReceiptStatus(
    const std::string& OperationId, int64_t PollInterval, bool& Exhausted, bool& Rejected,
    const std::function<void()>& BeforeFirstPause) {
  auto lock = Acquire();
  Exhausted = false;
  Rejected = false;
  if (PollInterval <= 0) PollInterval = kDefaultPollSeconds;
  PollInterval = std::min(PollInterval, kMaxPollSeconds);
  // The id comes from the service: as a path segment it can only ever name a receipt.
  const TRequestParameterList id = {{"id", OperationId, TParameterKind::UrlSegment, true}};
  for (int attempt = 0; attempt < kReceiptPolls; ++attempt) {
    // A failure in transit or a 5xx says nothing about the receipt: the next poll may get through.
    const bool accepted = ServiceRequest(kReceiptStatus, TRequestMethod::Get, nullptr, id);
    if (last_exchange_.Answered) {
      std::shared_ptr<const TJson> answer = last_exchange_.Json();
      const std::string status = GetJsonValue(*answer, "data.status", false);
      if (!accepted) {
        Rejected = status == "3";
        return nullptr;
      }
      if (status == "2") return answer;
    }
    if (attempt == 0 && BeforeFirstPause) BeforeFirstPause();
    // Nobody waits for the answer once the library is going away: the journal row stays open and
    // the next reissue asks the service.
    if (!platform::Clock()->SleepUnlessStopped(std::chrono::seconds(PollInterval), unloading_.get_token())) {
      errors_.Add("Kaspi: receipt status polling stopped as the library unloads. operation_id=" +
                  OperationId + ". Verify the receipt via /receipt/status before re-issuing.");
      return nullptr;
    }
  }
  Exhausted = true;
  errors_.Add("Kaspi: receipt status timeout. operation_id=" + OperationId +
              ". Verify the receipt via /receipt/status before re-issuing.");
  if (TKassaLog* log = dm_.Log())
    log->AddLogApi("TIMEOUT", "receipt status poll exhausted", "operation_id=" + OperationId);
  return nullptr;
}

bool TServiceSession::UseJournal(const std::function<void(TReceiptJournal&)>& Step) {
  std::lock_guard lock(journal_mutex_);
  try {
    const std::filesystem::path file = TReceiptJournal::DefaultPath();
    if (journal_ == nullptr || journal_->File() != file) {
      journal_.reset();
      auto opened = std::make_unique<TReceiptJournal>(file);
      opened->Prune(JournalMillis(platform::Clock()->Now()));
      journal_ = std::move(opened);
    }
    // A receipt whose settle was lost must not be found open: until these are written, the journal is
    // not used at all.
    while (!unwritten_settles_.empty()) {
      journal_->Write(unwritten_settles_.front());
      unwritten_settles_.erase(unwritten_settles_.begin());
    }
    Step(*journal_);
    journal_problem_.clear();
    return true;
  } catch (const std::exception& e) {
    // Opened anew next time: the file may have been repaired or replaced meanwhile.
    journal_.reset();
    journal_problem_ = DescribeException(e);
    if (TKassaLog* log = dm_.Log())
      log->AddLogApi("WARN", "receipt journal unavailable, the receipt goes without it", journal_problem_);
    return false;
  }
}

std::string TServiceSession::JournalProblem() {
  std::lock_guard lock(journal_mutex_);
  return journal_problem_;
}

std::string TServiceSession::ReceiptJournalProblem() {
  std::lock_guard lock(journal_mutex_);
  return receipt_journal_problem_;
}

TServiceSession::TVerdict TServiceSession::VerifyReceipt(const std::string& OperationId,
                                                         std::shared_ptr<const TJson>& Answer) {
  auto lock = Acquire();
  TErrorState met;
  const TVerdict verdict = AskReceiptStatus(OperationId, Answer, met);
  // Only a failure to learn the receipt's fate is the caller's error.
  if (verdict == TVerdict::kNoAnswer || verdict == TVerdict::kRefused) errors_ = std::move(met);
  return verdict;
}

TServiceSession::TVerdict TServiceSession::AskReceiptStatus(const std::string& OperationId,
                                                            std::shared_ptr<const TJson>& Answer,
                                                            TErrorState& Met) {
  Answer.reset();
  const TRequestParameterList id = {{"id", OperationId, TParameterKind::UrlSegment, true}};
  TVerdict verdict = TVerdict::kNoAnswer;
  TServiceReply reply = AskService(kReceiptStatus, TRequestMethod::Get, nullptr, id);
  if (reply.Exchange.Answered) {
    const long http = reply.Exchange.Response.StatusCode;
    const bool accepted = reply.Ok;
    std::shared_ptr<const TJson> answer = reply.Exchange.Json();
    const std::string status = GetJsonValue(*answer, "data.status", false);
    if (http == 404) {
      verdict = TVerdict::kUnknown;
    } else if (!accepted) {
      verdict = status == "3" ? TVerdict::kRejected : TVerdict::kRefused;
    } else if (status == "2") {
      verdict = TVerdict::kRegistered;
      Answer = std::move(answer);
    } else {
      verdict = TVerdict::kInProgress;
    }
  }
  if (verdict == TVerdict::kNoAnswer || verdict == TVerdict::kRefused) Met = std::move(reply.Errors);
  std::string_view state;
  switch (verdict) {
    case TVerdict::kRegistered:
      state = journal_state::Registered;
      break;
    case TVerdict::kRejected:
    case TVerdict::kUnknown:
      state = journal_state::Failed;
      break;
    case TVerdict::kInProgress:
      state = journal_state::Accepted;
      break;
    case TVerdict::kNoAnswer:
    case TVerdict::kRefused:
      state = journal_state::Uncertain;
      break;
  }
  const std::string text = Answer ? JournalAnswer(*Answer) : std::string();
  UseJournal([&](TReceiptJournal& journal) { journal.SetState(OperationId, state, text); });
  return verdict;
}

// What one receipt's steps learn, handed from the look-up of an earlier sending to the submit, the
// recovery of a duplicate and the settling.
struct TServiceSession::TReceiptRun {
  TReceiptBody body;         // as it goes out
  std::string sent_id;       // the operation id the body carries
  std::string id;            // the operation id the service holds the receipt under, once known
  bool submit = true;        // the body still has to go
  bool journaled = false;    // its row is written already
  bool has_row = false;      // the journal holds a row for the id it goes under (written, or found)
  bool settle_lost = false;  // the row's settled state could not be written
  bool answered = false;     // the service answered the submit (or holds the receipt)
  bool exhausted = false;
  bool rejected = false;
  std::shared_ptr<const TJson> final_answer;
  TJournalRow row;
  // One WARN for a journal that fails: the rest of this receipt goes without it, and the host is told
  // that a reissue of this receipt will not be recognised.
  std::string journal_problem;
  TReceiptProgress progress;

  void Told(const std::string& Operation, bool Accepted) const {
    if (progress && !Operation.empty()) progress(Operation, Accepted);
  }
  // The body goes under Id from now on.
  void SendAs(std::string Id) {
    body.SetOperationId(Id);
    sent_id = body.OperationId;
  }
};

void TServiceSession::Journal(TReceiptRun& Run, const std::function<void(TReceiptJournal&)>& Step) {
  if (Run.journal_problem.empty() && !UseJournal(Step)) Run.journal_problem = JournalProblem();
}

void TServiceSession::AskAboutEarlier(TReceiptRun& Run, const TJournalRow& Earlier) {
  Run.id = Earlier.OperationId;
  // Should this wait be given up too, it is this row whose host does not know its fate.
  Run.Told(Run.id, false);
  TVerdict verdict = TVerdict::kRegistered;
  if (Earlier.State == journal_state::Registered) {
    Run.final_answer = StoredAnswer(Earlier.Answer);
    if (!Run.final_answer) verdict = VerifyReceipt(Run.id, Run.final_answer);
  } else {
    verdict = VerifyReceipt(Run.id, Run.final_answer);
  }
  switch (verdict) {
    case TVerdict::kRegistered:
      Run.submit = false;
      if (TKassaLog* log = dm_.Log())
        log->AddLogApi("WARN", "receipt reissue answered from the journal", "operation_id=" + Run.id);
      break;
    case TVerdict::kInProgress:
      // The service holds it: its polling goes on as if it had just been accepted.
      Run.submit = false;
      Run.answered = true;
      Run.Told(Run.id, true);
      Run.final_answer = PollReceiptStatus(Run.id, kDefaultPollSeconds, Run.exhausted, Run.rejected);
      break;
    case TVerdict::kUnknown:
      // The service never saw it: it goes now, under the id it was meant to have.
      Run.SendAs(Run.id);
      Run.id.clear();
      break;
    case TVerdict::kRejected:
      Run.SendAs(NewOperationId());
      Run.id.clear();
      break;
    case TVerdict::kNoAnswer:
    case TVerdict::kRefused:
      Run.submit = false;  // its fate is still open: the error state tells why
      break;
  }
}

void TServiceSession::SubmitReceipt(TReceiptRun& Run) {
  if (!Run.journaled) {
    Run.row.OperationId = Run.sent_id;
    Run.has_row = false;
    Journal(Run, [&](TReceiptJournal& j) {
      j.Begin(Run.row);
      Run.has_row = true;
    });
  }
  Run.Told(Run.sent_id, false);
  if (const std::shared_ptr<const TJson> answer = SendReceipt(Run.body)) {
    Run.answered = true;
    Run.id = IdMember(*answer, "data.operation_id");
    if (Run.id.empty()) {
      // The service took the request but said nothing we can poll: the receipt may well be registered.
      errors_.Add(std::string(kUnreadableSubmitAnswer));
      Journal(Run, [&](TReceiptJournal& j) { j.SetState(Run.sent_id, journal_state::Uncertain); });
      return;
    }
    Run.Told(Run.id, true);
    // Most receipts are registered at the first status request: "accepted" is only written for one
    // that waits, so one that does not costs the journal one write less.
    Run.final_answer = PollReceiptStatus(Run.id, PollSeconds(*answer), Run.exhausted, Run.rejected, [&] {
      Journal(Run, [&](TReceiptJournal& j) { j.SetState(Run.id, journal_state::Accepted); });
    });
  } else if (!fTokenBad &&
             MatchErrorCode(errors_.Codes, ErrorText(), UnifiedErrorTable()) == kCodeDuplicate) {
    RecoverDuplicate(Run);
  } else {
    // Certainly not on the service, unless the request may have been processed on its way.
    if (errors_.Transport == kTransportMaybeProcessed) {
      Journal(Run, [&](TReceiptJournal& j) { j.SetState(Run.sent_id, journal_state::Uncertain); });
    } else {
      SettleDurably(Run, {Run.sent_id, std::string(journal_state::Failed), {}});
    }
  }
}

void TServiceSession::RecoverDuplicate(TReceiptRun& Run) {
  // The service holds a receipt under this id already: when it is registered, that is the receipt
  // the host asked for.
  // The duplicate's refusal stays the operation's error unless the original is found.
  std::shared_ptr<const TJson> original;
  TErrorState met;
  const TVerdict verdict = AskReceiptStatus(Run.sent_id, original, met);
  if (verdict != TVerdict::kRegistered && verdict != TVerdict::kInProgress) return;
  Run.id = Run.sent_id;
  errors_.Clear();
  if (TKassaLog* log = dm_.Log())
    log->AddLogApi("WARN", "duplicate receipt answered with the original ticket", "operation_id=" + Run.id);
  if (verdict == TVerdict::kRegistered) {
    Run.final_answer = std::move(original);
    return;
  }
  Run.answered = true;
  Run.Told(Run.id, true);
  Run.final_answer = PollReceiptStatus(Run.id, kDefaultPollSeconds, Run.exhausted, Run.rejected);
}

void TServiceSession::SettleReceipt(TReceiptRun& Run, const TKassaCheckParam& Request,
                                    TGeneralCheckReport& Result) {
  if (Run.final_answer) {
    Result = ParseReceiptResult(*Run.final_answer, Request);
    Result.Status = "Ok";
    if (Run.id.empty()) Run.id = Result.TransactionId;
    SettleDurably(Run, {Run.id, std::string(journal_state::Registered), JournalAnswer(*Run.final_answer)});
    // The host gets its "Ok", and is told when a reissue of this receipt will not be recognised.
    if (Run.settle_lost) Result.ErrorMessage = std::string(kJournalOffLine) + Run.journal_problem;
  } else if (Run.rejected) {
    SettleDurably(Run, {Run.id, std::string(journal_state::Failed), {}});
  } else if (!Run.id.empty()) {
    Journal(Run, [&](TReceiptJournal& j) { j.SetState(Run.id, journal_state::Uncertain); });
  }
}

void TServiceSession::SettleDurably(TReceiptRun& Run, TJournalSettle Settle) {
  if (!Run.has_row || Settle.OperationId.empty()) return;
  // Another till may hold the journal for a moment longer than one write waits: the write is tried
  // again within the receipt's own time, and a full disk or a damaged file fails each try at once.
  constexpr int kTries = 3;
  constexpr std::chrono::milliseconds kPause{500};
  for (int attempt = 1;; ++attempt) {
    if (UseJournal([&](TReceiptJournal& j) { j.Write(Settle); })) return;
    if (attempt == kTries || !platform::Clock()->SleepUnlessStopped(kPause, unloading_.get_token())) break;
  }
  Run.settle_lost = true;
  if (Run.journal_problem.empty()) Run.journal_problem = JournalProblem();
  std::lock_guard lock(journal_mutex_);
  unwritten_settles_.push_back(std::move(Settle));
}

TServiceSession::~TServiceSession() {
  std::lock_guard lock(journal_mutex_);
  if (unwritten_settles_.empty()) return;
  try {
    TReceiptJournal journal(TReceiptJournal::DefaultPath());
    for (const TJournalSettle& settle : unwritten_settles_) journal.Write(settle);
  } catch (...) {
    // Nothing more can be done: the rows stay open, as after a crash.
  }
}

TGeneralCheckReport TServiceSession::IntMoneyCheck(const TKassaCheckParam& KassaCheckParam,
                                                   const TReceiptProgress& Progress) {
  auto lock = Acquire();
  TGeneralCheckReport result;
  result.Status = "Error";
  std::string not_sent;
  TReceiptRun run;
  run.progress = Progress;

  if (BuildReceipt(KassaCheckParam, run.body, not_sent)) {
    run.sent_id = run.body.OperationId;
    run.row.OperationId = run.sent_id;
    run.row.BodyHash = BodyHash(run.body);
    run.row.StartedAt = JournalMillis(platform::Clock()->Now());
    run.row.State = journal_state::Sending;
    run.row.Keyed = !KassaCheckParam.ExternalGuid.empty();
    run.row.Amount = run.body.TotalPrice;
    // A receipt the service may already hold is asked about before it is sent again; any other is
    // journaled in the same step.
    std::optional<TJournalRow> earlier;
    if (ReadSetting(setting::ReissueVerification) != "0") {
      Journal(run, [&](TReceiptJournal& j) {
        earlier = j.BeginUnlessEarlier(run.row);
        run.journaled = !earlier;
        run.has_row = true;
      });
    }
    if (earlier) AskAboutEarlier(run, *earlier);
    if (run.submit) SubmitReceipt(run);
    SettleReceipt(run, KassaCheckParam, result);
  }

  const std::string& id = run.id;
  const std::string& sent_id = run.sent_id;
  const bool answered = run.answered;
  const bool exhausted = run.exhausted;
  const std::string& journal_problem = run.journal_problem;
  const TFailure failure = MarkFailure(result.Status, result.ErrorMessage);
  if (failure != TFailure::kNone) {
    TReceiptFailureFacts facts;
    facts.TokenBad = failure == TFailure::kToken;
    facts.Lines = result.ErrorMessage;
    facts.NotSent = not_sent;
    facts.MatchedCode = MatchErrorCode(errors_.Codes, result.ErrorMessage, UnifiedErrorTable());
    facts.TransportError = errors_.Transport;
    facts.SubmitAnswered = answered;
    facts.HasOperationId = !id.empty();
    facts.Unloading = unloading_.stop_requested();
    facts.Exhausted = exhausted;
    facts.Rejected = run.rejected;
    facts.JournalProblem = journal_problem;
    TReceiptFailure told_host = ClassifyReceiptFailure(facts, [this] { return ShiftExpired(); });
    result.ErrorCode = std::move(told_host.Code);
    result.ErrorMessage = std::move(told_host.Message);
  } else if (result.Status != "Ok" && !journal_problem.empty()) {
    result.ErrorMessage += "\r\n" + std::string(kJournalOffLine) + journal_problem;
  }
  {
    std::lock_guard journal_lock(journal_mutex_);
    receipt_journal_problem_ = journal_problem;
  }
  // Whatever became of a receipt the service may hold, the host gets the id to look it up before it
  // issues the receipt again.
  if (result.Status != "Ok") {
    if (!id.empty()) {
      result.TransactionId = id;
    } else if (answered || errors_.Transport == kTransportMaybeProcessed) {
      result.TransactionId = sent_id;
    }
  }
  return result;
}

TGeneralCheckReport ParseReceiptResult(const TJson& Answer, const TKassaCheckParam& Request) {
  TGeneralCheckReport r;
  r.Check_type = CheckTypeText(Request.OperationType);
  r.Check_typeI = Request.OperationType;
  r.Check_number = AnswerText(Answer, "data.ticket.fpd", true);
  r.TransactionId = IdMember(Answer, "data.operation_id");
  r.Document_number = AnswerText(Answer, "data.ticket.num_in_shift", true);
  r.Created_at = AnswerText(Answer, "data.ticket.operation_time", false);
  r.Qr_data = AnswerText(Answer, "data.ticket.link", false);
  for (const TKassaCheckPayment& p : Request.Payment) {
    switch (p.PaymentType) {
      case 0:
        r.Payments.Cash = FormatNumber(p.Summ);
        break;
      case 1:
        r.Payments.Cart = FormatNumber(p.Summ);
        break;
      case 4:
        r.Payments.Mobile = FormatNumber(p.Summ);
        break;
      default:
        break;
    }
    r.Payments.Change = FormatNumber(Request.Change);
    r.Payments.Summ = FormatNumber(RoundMoney(Request.TotalSumm - Request.Change));
  }
  const TKassaAuthorization login = LoginData.Get();
  r.Company.Name = AnswerText(Answer, "data.ticket.org_name", false);
  if (r.Company.Name.empty()) r.Company.Name = login.Name;
  // Identifiers are read as they stand: read as numbers, a BIN would lose its leading zero.
  r.Company.Bin = AnswerText(Answer, "data.ticket.bin", true);
  if (r.Company.Bin.empty()) r.Company.Bin = login.Bin;
  r.Company.Operator_name = AnswerText(Answer, "data.ticket.ofd_name", false);
  r.Kassa.OfdName = kOfdShortName;
  r.Kassa.Id = AnswerText(Answer, "data.ticket.kkm_id", true);
  r.Kassa.Address = AnswerText(Answer, "data.ticket.use_address", false);
  r.Kassa.Shift = AnswerText(Answer, "data.ticket.shift_number", true);
  r.Kassa.Reg_number = AnswerText(Answer, "data.ticket.kgd_registry_id", true);
  r.Kassa.Factory_number = AnswerText(Answer, "data.ticket.factory_numb", true);
  std::unordered_map<double, size_t> nds_at;
  for (const TKassaCheckProduct& line : Request.Product) {
    if (line.Discount > 0) AddMoney(r.Discount, line.Discount);
    if (line.Markup > 0) AddMoney(r.Markup, line.Markup);
    AddNdsTotal(r, nds_at, line);
    AddMoney(r.NDS_Cumulative, line.nds);
  }
  r.Sale_items = Request.Product;
  return r;
}

}  // namespace quorvel
