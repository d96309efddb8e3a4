// Cash put into the drawer or taken out of it, recorded in the service's current shift.
#include <cmath>

#include "client/service_session.hpp"
#include "model/state.hpp"

namespace quorvel {
namespace {

constexpr std::string_view kCashTransaction = "/api/v1/cash-transaction/create-new/";

// The service's operation type: 0 deposit, 1 withdrawal; other values go as they are.
int64_t CashOperationType(int operation) {
  // Hosts count operations from 1 and the service from 0, so 1 becomes 0, 2 becomes 1, and 5 would
  // go out as 4.
  return static_cast<int64_t>(operation) - 1;
}

}  // namespace

std::shared_ptr<const TJson> TServiceSession::SendCashOperation(int Operation, long double Sum) {
  auto lock = Acquire();
  if (!AmountInRange(Sum)) {
    // No amount text stands for it; nothing is sent.
    errors_.Clear();
    errors_.Add(DescribeException(TError(
        "EArgumentError", std::isfinite(Sum) ? "the amount is out of range" : "the amount is not a number")));
    return nullptr;
  }
  TJson body = TJson::object();
  body["amount"] = FormatAmount(Sum);
  body["operation_type"] = CashOperationType(Operation);
  if (!ServiceRequest(kCashTransaction, TRequestMethod::Post, &body)) return nullptr;
  return last_exchange_.Json();
}

TGeneralMoneyOperation TServiceSession::ParseCashOperation(const TJson& Answer, int Operation,
                                                           long double Sum) {
  const TKassaAuthorization login = LoginData.Get();
  TGeneralMoneyOperation r;
  r.DocumentSum = FormatNumber(Sum);
  r.DocumentType = static_cast<int32_t>(CashOperationType(Operation));
  if (Operation == 1) r.DocumentTypeStr = "Deposit";
  if (Operation == 2) r.DocumentTypeStr = "Withdrawal";
  r.DocumentNumber = AnswerText(Answer, "data.id", true);
  r.DocumentDate = AnswerText(Answer, "data.operation_time", false);
  r.ShiftNumber = AnswerText(Answer, "data.current_shift_number", true);
  r.Company.Name = login.Name;
  r.Company.Bin = login.Bin;
  r.Kassa.OfdName = kOfdShortName;
  r.Kassa.Factory_number = KassaFactoryNumber();
  return r;
}

TGeneralMoneyOperation TServiceSession::IntMoneyOperation(int Operation, long double Sum,
                                                          const std::string& /*Ext*/) {
  auto lock = Acquire();
  TGeneralMoneyOperation result;
  result.Status = "Error";
  if (const std::shared_ptr<const TJson> answer = SendCashOperation(Operation, Sum)) {
    result = ParseCashOperation(*answer, Operation, Sum);
    result.Status = "Ok";
  }
  MarkFailure(result.Status, result.ErrorMessage);
  return result;
}

}  // namespace quorvel
