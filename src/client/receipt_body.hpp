// The host's receipt as the body of the service's "create new receipt" request: unit prices and
// line amounts in whole cents that add up exactly, receipt-wide markup and discount spread over the
// lines, returns re-priced, the Kaspi terminal payment fields.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/errors.hpp"
#include "quorvel/model.hpp"
#include "transport/json_writer.hpp"

namespace quorvel {

// A receipt that cannot be sent as it stands (an amount that is not a number, or out of range).
class TReceiptError : public TError {
 public:
  explicit TReceiptError(const std::string& message) : TError("EReceiptError", message) {}
};

// Where the builder's notes go: (method, detail, message) of an API log record.
using TLogSink = std::function<void(std::string_view, std::string_view, std::string_view)>;

// The body's JSON text as it goes out, written in one pass, with what the plug-in reads back from it.
struct TReceiptBody {
  std::string Text;
  std::string OperationId;        // the "operation_id" it carries
  std::string TotalPrice;         // its "total_price"
  TTextSpan IdMember;             // the operation id member, with the comma before it
  TTextSpan IdValue;              // its value, quotes included
  std::vector<TTextSpan> Hidden;  // what the API log must not show

  // The text as the API log shows it, the same as MaskJsonSecrets(Text) without reading it again.
  std::string LogText() const;
  // The text before and after the operation id member: the body as the journal compares receipts.
  std::string_view BeforeId() const;
  std::string_view AfterId() const;
  // The same body under another operation id.
  void SetOperationId(std::string_view Id);
};

// Builds the body. UseNds sends the VAT rates of the lines. Throws TReceiptError when a quantity,
// price, discount, markup or payment is not a finite number, or when it or a sum of the receipt reaches
// 10^13: such a receipt is never sent. Texts from the host go out as they are, unless they are not
// UTF-8 (their broken bytes become U+FFFD): the body is always JSON.
TReceiptBody BuildReceiptBody(const TKassaCheckParam& Request, bool UseNds, const TLogSink& Log);

// The service's operation type for the host's: (x + 2) mod 4.
int KaspiOperationType(int HostType);
// 0 for cash, 1 for everything else.
int PaymentTypeCode(int HostType);
// "0" -> "qr", "1" -> "card", anything else trimmed and lower-cased.
std::string KaspiMethodCode(std::string_view Method);
// Trimmed, "-" when empty, at most 50 characters (trimmed again after the cut).
std::string CleanItemName(std::string_view Name);
// A fresh GUID as 32 upper-case hexadecimal digits; "" when none can be made.
std::string NewOperationId();

}  // namespace quorvel
