// The receipt body from any request a host could hand over: any numbers, any texts. Either the body
// is valid JSON whose amounts are texts with exactly two decimals and at most 13 whole digits, or the
// receipt is refused with EReceiptError; nothing else may come out. The text is the one nlohmann's
// dump() makes of it, its log copy the one MaskJsonSecrets makes, and the journal's pieces around the
// operation id are the text without that member.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "client/receipt_body.hpp"
#include "transport/masking.hpp"

namespace {

using Json = nlohmann::ordered_json;

long double Amount(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return std::numeric_limits<long double>::quiet_NaN();
    case 1:
      return std::numeric_limits<long double>::infinity();
    case 2:
      return data.ConsumeFloatingPoint<long double>();
    case 3:
      return data.ConsumeFloatingPoint<double>();
    default:
      // Amounts as tills type them: cents, sometimes with a third decimal, either sign.
      return static_cast<long double>(data.ConsumeIntegralInRange<int64_t>(-10'000'000, 100'000'000)) /
             (data.ConsumeBool() ? 100 : 1000);
  }
}

std::string Text(FuzzedDataProvider& data) {
  return data.ConsumeRandomLengthString(70);
}

bool IsAmountText(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  size_t i = s.starts_with('-') ? 1 : 0;
  const size_t dot = s.find('.');
  // At most 13 whole digits: a larger amount no longer keeps its cents and is refused instead.
  if (dot == std::string::npos || dot == i || dot - i > 13 || s.size() != dot + 3) return false;
  for (; i < s.size(); ++i) {
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

void CheckAmounts(const Json& node) {
  static constexpr std::string_view kAmounts[] = {"total_price",  "received_amt",         "subtotal_price",
                                                  "discount_sum", "receipt_discount_sum", "price",
                                                  "amount"};
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      for (std::string_view name : kAmounts) {
        if (key == name && !IsAmountText(value)) __builtin_trap();
      }
      if (key == "quantity" && !value.is_number()) __builtin_trap();
      CheckAmounts(value);
    }
  } else if (node.is_array()) {
    for (const Json& element : node) CheckAmounts(element);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  quorvel::TKassaCheckParam r;
  if (data.ConsumeBool()) r.StructSize = 8;  // a host built against an older declaration
  r.OperationType = data.ConsumeIntegral<uint8_t>();
  r.TotalSumm = Amount(data);
  r.DiscountM = Amount(data);
  r.MarkupM = Amount(data);
  r.TransactionId = Text(data);
  r.FiscalNumber = Text(data);
  r.ExternalGuid = Text(data);
  r.ClientInn = Text(data);
  r.MethodKaspi = Text(data);
  r.KaspiOperationId = Text(data);
  if (data.ConsumeBool()) r.ReturnBasisDetails.push_back({Text(data), "", "", "", false});
  for (int n = data.ConsumeIntegralInRange<int>(0, 4); n > 0; --n)
    r.Payment.push_back({data.ConsumeIntegralInRange<int32_t>(-1, 5), Amount(data), ""});
  for (int n = data.ConsumeIntegralInRange<int>(0, 12); n > 0; --n) {
    quorvel::TKassaCheckProduct p;
    p.Name = Text(data);
    p.Barcode = Text(data);
    p.nkt = data.ConsumeBool() ? Text(data) : "";
    p.Units = Text(data);
    p.Mark = Text(data);
    p.Quantity = Amount(data);
    p.Price = Amount(data);
    p.Discount = Amount(data);
    p.Markup = Amount(data);
    p.ndspr = Amount(data);
    r.Product.push_back(std::move(p));
    r.ProductTypes.push_back(data.ConsumeIntegral<int32_t>());
  }
  const bool use_nds = data.ConsumeBool();
  quorvel::TReceiptBody built;
  try {
    built = quorvel::BuildReceiptBody(r, use_nds, nullptr);
  } catch (const quorvel::TReceiptError&) {
    return 0;
  }
  Json body = Json::parse(built.Text, nullptr, false);
  if (body.is_discarded()) __builtin_trap();
  // Strict dump: throws on a text that is not UTF-8.
  if (body.dump() != built.Text) __builtin_trap();
  if (built.LogText() != quorvel::MaskJsonSecrets(built.Text)) __builtin_trap();
  if (body.value("operation_id", std::string("-")) != built.OperationId) __builtin_trap();
  body.erase("operation_id");
  if (body.dump() != std::string(built.BeforeId()) + std::string(built.AfterId())) __builtin_trap();
  CheckAmounts(body);
  return 0;
}
