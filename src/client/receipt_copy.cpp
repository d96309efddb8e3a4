// The copy of a registered receipt: the service gives the link under which the fiscal data operator
// shows it.
#include "client/service_session.hpp"
#include "model/state.hpp"
#include "model/text.hpp"

namespace quorvel {
namespace {

constexpr std::string_view kReceiptPrint = "/api/v1/receipt/print/{id}/";

// The host keeps the receipt's identifier in the form the service gave it; ids with "_" are used as they
// stand, GUIDs lose their braces and dashes.
std::string ReceiptCopyId(std::string_view fiscal_number) {
  if (fiscal_number.find('_') != std::string_view::npos) return std::string(Trim(fiscal_number));
  return CompactId(fiscal_number);
}

}  // namespace

std::shared_ptr<const TJson> TServiceSession::RequestReceiptCopy(const TKassaAdvParam& Request) {
  auto lock = Acquire();
  // The host's identifier is a path segment: whatever it holds, it names one receipt.
  const TRequestParameterList id = {
      {"id", ReceiptCopyId(Request.FiscalNumber), TParameterKind::UrlSegment, true}};
  if (!ServiceRequest(kReceiptPrint, TRequestMethod::Get, nullptr, id)) return nullptr;
  return last_exchange_.Json();
}

TGeneralCheckReport TServiceSession::ParseReceiptCopy(const TJson& Answer, const TKassaAdvParam& Request) {
  const TKassaAuthorization login = LoginData.Get();
  TGeneralCheckReport r;
  r.Company.Name = login.Name;
  r.Company.Bin = login.Bin;
  r.Company.Operator_name = kOfdShortName;
  r.Kassa.OfdName = kOfdShortName;
  r.Check_number = Request.FiscalNumber;
  r.Kassa.Shift = Request.ShirtNumber;
  r.Qr_data = AnswerText(Answer, "data.receipt_url", false);
  return r;
}

TGeneralCheckReport TServiceSession::IntCopyCheck(const TKassaAdvParam& AKassaAdvParam) {
  auto lock = Acquire();
  TGeneralCheckReport result;
  result.Status = "Error";
  if (const std::shared_ptr<const TJson> answer = RequestReceiptCopy(AKassaAdvParam)) {
    result = ParseReceiptCopy(*answer, AKassaAdvParam);
    result.Status = "Ok";
  }
  MarkFailure(result.Status, result.ErrorMessage);
  return result;
}

}  // namespace quorvel
