// Receipts: the body goes to the service once, its status is polled until the receipt is registered
// or the polls are spent, and the final answer becomes the host's result.
#include <algorithm>
#include <charconv>

#include "client/quorvel.hpp"
#include "client/receipt_body.hpp"
#include "model/error_codes.hpp"
#include "model/state.hpp"
#include "platform/clock.hpp"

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

// The VAT of one more line: added in extended precision, kept as a double. The sums per rate and the
// receipt's total are all made this way, so that they agree to the last digit (1.2 + 2.4 is 3.6).
void AddVat(double& Sum, long double Amount) {
  Sum = static_cast<double>(Sum + Amount);
}

}  // namespace

std::shared_ptr<const TJson> TQuorvel::SendReceipt(const TKassaCheckParam& Request, std::string& SentId,
                                                   std::string& NotSent) {
  auto lock = Acquire();
  NotSent.clear();
  TJson body;
  try {
    body =
        BuildReceiptBody(Request, fLoginData.UseNds == "1",
                         [this](std::string_view method, std::string_view detail, std::string_view message) {
                           if (TKassaLog* log = dm_.Log()) log->AddLogApi(method, detail, message);
                         });
  } catch (const std::exception& e) {
    // Nothing was sent: the reason is all the operator needs, and the host knows whether to fix the
    // receipt or simply send it again.
    dm_.ClearErrorList();
    dm_.AddError(DescribeException(e));
    NotSent = dynamic_cast<const TReceiptError*>(&e) != nullptr ? kCodeValidation : kCodeNotDelivered;
    return nullptr;
  }
  SentId = GetJsonValue(body, "operation_id", true);
  if (!ServiceRequest(kCreateReceipt, TRequestMethod::Post, &body)) return nullptr;
  return dm_.ResponseJson();
}

std::shared_ptr<const TJson> TQuorvel::PollReceiptStatus(const std::string& OperationId, int64_t PollInterval,
                                                         bool& Exhausted) {
  auto lock = Acquire();
  Exhausted = false;
  if (PollInterval <= 0) PollInterval = kDefaultPollSeconds;
  PollInterval = std::min(PollInterval, kMaxPollSeconds);
  // The id comes from the service: as a path segment it can only ever name a receipt.
  const TRequestParameterList id = {{"id", OperationId, TParameterKind::UrlSegment, true}};
  for (int attempt = 0; attempt < kReceiptPolls; ++attempt) {
    // A failure in transit or a 5xx says nothing about the receipt: the next poll may get through.
    if (SendServiceRequest(kReceiptStatus, TRequestMethod::Get, nullptr, id)) {
      if (!CheckResponse()) return nullptr;
      std::shared_ptr<const TJson> answer = dm_.ResponseJson();
      if (GetJsonValue(*answer, "data.status", false) == "2") return answer;
    }
    platform::Clock()->Sleep(std::chrono::seconds(PollInterval));
  }
  Exhausted = true;
  dm_.AddError("Kaspi: receipt status timeout. operation_id=" + OperationId +
               ". Verify the receipt via /receipt/status before re-issuing.");
  if (TKassaLog* log = dm_.Log())
    log->AddLogApi("TIMEOUT", "receipt status poll exhausted", "operation_id=" + OperationId);
  return nullptr;
}

TGeneralCheckReport TQuorvel::IntMoneyCheck(const TKassaCheckParam& KassaCheckParam) {
  auto lock = Acquire();
  TGeneralCheckReport result;
  result.Status = "Error";
  bool exhausted = false;
  bool answered = false;
  std::string id;
  std::string sent_id;
  std::string not_sent;
  if (const std::shared_ptr<const TJson> answer = SendReceipt(KassaCheckParam, sent_id, not_sent)) {
    answered = true;
    id = GetJsonValue(*answer, "data.operation_id", true);
    if (id.empty()) {
      // The service took the request but said nothing we can poll: the receipt may well be registered.
      dm_.AddError(std::string(kUnreadableSubmitAnswer));
    } else if (const std::shared_ptr<const TJson> final_answer =
                   PollReceiptStatus(id, PollSeconds(*answer), exhausted)) {
      result = ParseReceiptResult(*final_answer, KassaCheckParam);
      result.Status = "Ok";
    }
  }

  switch (MarkFailure(result.Status, result.ErrorMessage)) {
    case TFailure::kToken:
      result.ErrorCode = kCodeTokenBad;
      break;
    case TFailure::kErrors:
      // Refused before sending: no request went out, so there is no shift to ask the service about.
      if (!not_sent.empty()) {
        result.ErrorCode = not_sent;
        break;
      }
      result.ErrorCode = MatchErrorCode(dm_.ErrorCode(), result.ErrorMessage, UnifiedErrorTable());
      if (result.ErrorCode.empty()) result.ErrorCode = dm_.TransportError();
      if (result.ErrorCode.empty() && answered && id.empty()) result.ErrorCode = kCodeMaybeProcessed;
      // Once the service has accepted the receipt, a request that failed afterwards leaves its fate open.
      if (result.ErrorCode == kCodeNotDelivered && !id.empty()) result.ErrorCode = kCodeMaybeProcessed;
      // An empty code here means the service answered: only then can the shift explain the refusal.
      if (result.ErrorCode.empty() && !exhausted && ShiftExpired()) {
        result.ErrorCode = kCodeShiftTooLong;
        result.ErrorMessage = std::string(kShiftNeedsClosing) + "\r\n" + result.ErrorMessage;
      }
      // Accepted but never seen final: the service may register it yet, so it must be verified, not resent.
      if (result.ErrorCode.empty() && exhausted) result.ErrorCode = kCodeMaybeProcessed;
      break;
    case TFailure::kNone:
      break;
  }
  if (result.ErrorCode == kCodeNotDelivered) result.ErrorMessage = WithReceiptNotSent(result.ErrorMessage);
  // Whatever became of a receipt the service may hold, the host gets the id to look it up before it
  // issues the receipt again.
  if (result.Status != "Ok") {
    if (!id.empty()) {
      result.TransactionId = id;
    } else if (answered || dm_.TransportError() == kTransportMaybeProcessed) {
      result.TransactionId = sent_id;
    }
  }
  return result;
}

TGeneralCheckReport TQuorvel::ParseReceiptResult(const TJson& Answer, const TKassaCheckParam& Request) {
  TGeneralCheckReport r;
  r.Check_type = CheckTypeText(Request.OperationType);
  r.Check_typeI = Request.OperationType;
  r.Check_number = AnswerText(Answer, "data.ticket.fpd", true);
  r.TransactionId = AnswerText(Answer, "data.operation_id", true);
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
    r.Payments.Summ = FormatNumber(Request.TotalSumm - Request.Change);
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
  for (const TKassaCheckProduct& line : Request.Product) {
    if (line.Discount > 0) r.Discount += static_cast<double>(line.Discount);
    if (line.Markup > 0) r.Markup += static_cast<double>(line.Markup);
    AddNdsTotal(r, line);
    AddVat(r.NDS_Cumulative, line.nds);
  }
  r.Sale_items = Request.Product;
  return r;
}

void TQuorvel::AddNdsTotal(TGeneralCheckReport& Result, const TKassaCheckProduct& Line) {
  const auto rate = static_cast<double>(Line.ndspr);
  if (rate == 0) return;
  bool found = false;
  for (TCheckNds& entry : Result.Nds) {
    if (entry.NdsPr == rate) {
      AddVat(entry.NdsSum, Line.nds);
      found = true;
    }
  }
  if (!found) {
    Result.Nds.push_back({rate, 0});
    AddVat(Result.Nds.back().NdsSum, Line.nds);
  }
}

}  // namespace quorvel
