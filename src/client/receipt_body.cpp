#include "client/receipt_body.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "client/conversions.hpp"
#include "model/text.hpp"
#include "platform/codepage.hpp"
#include "platform/guid.hpp"

namespace quorvel {
namespace {

constexpr size_t kMaxItemNameChars = 50;

// Working values of one line, held as doubles between the steps; each step computes in extended
// precision.
struct Line {
  double qty = 0;
  double gross = 0;
  double disc = 0;
  double rdisc = 0;
  double unit = 0;
  double line = 0;
};

// Texts from the host go out as they are, unless they are not UTF-8: a body must always be JSON.
std::string Text(std::string_view text) {
  return platform::ToValidUtf8(text);
}

double R2(long double x) {
  return static_cast<double>(Round2(x));
}

bool IsReturn(int service_type) {
  return service_type == 1 || service_type == 3;
}

// A JSON number with at most 15 significant digits.
void Number15(TJsonWriter& out, long double value) {
  // Whole numbers, the usual quantities, go out as integers.
  if (std::fabs(value) < 1e15L && std::trunc(value) == value) {
    out.Int(static_cast<int64_t>(value));
    return;
  }
  const auto d = static_cast<double>(value);
  // A typed quantity (1.5, 0.333) is already short; only computed ones (1/3, 0.1 + 0.2) are cut.
  char buf[64];
  const auto shortest = std::to_chars(buf, buf + sizeof buf, d);
  int significant = 0;
  bool leading = true;
  for (const char* p = buf; p != shortest.ptr && *p != 'e'; ++p) {
    if (*p < '0' || *p > '9' || (leading && *p == '0')) continue;
    leading = false;
    ++significant;
  }
  if (significant <= 15) {
    out.Double(d);
    return;
  }
  const auto written = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  double parsed = 0;
  std::from_chars(buf, written.ptr, parsed);
  out.Double(parsed);
}

int UnitId(std::string_view units) {
  int value = 0;
  const auto [end, ec] = std::from_chars(units.data(), units.data() + units.size(), value);
  if (ec != std::errc() || end != units.data() + units.size() || units.empty()) return 1;
  return value >= 1 && value <= 5 ? value : 1;
}

// Judged as it goes out, rounded to the cent: 9999999999999.999 would go out as 10000000000000.00.
// Quantities, which multiply the prices, get the same bound.
bool InRange(long double value) {
  return AmountInRange(value);
}

// Why a number the host gave cannot go out, or null when it can. A VAT rate is no amount: only the
// service judges its size.
const char* NumberFault(long double value, bool amount) {
  if (!std::isfinite(value)) return "не является числом";
  if (amount && !InRange(value)) return "вне допустимого диапазона";
  return nullptr;
}

[[noreturn]] void Refuse(const std::string& where, const char* why) {
  throw TReceiptError("Чек не отправлен: " + where + " " + why);
}

void CheckNumbers(const TKassaCheckParam& r) {
  for (size_t i = 0; i < r.Product.size(); ++i) {
    const TKassaCheckProduct& p = r.Product[i];
    const std::tuple<long double, const char*, bool> fields[] = {{p.Quantity, "количество", true},
                                                                 {p.Price, "цена", true},
                                                                 {p.Discount, "скидка", true},
                                                                 {p.Markup, "наценка", true},
                                                                 {p.ndspr, "ставка НДС", false}};
    for (const auto& [value, what, amount] : fields) {
      if (const char* why = NumberFault(value, amount))
        Refuse("строка " + std::to_string(i + 1) + ": " + what, why);
    }
  }
  for (size_t i = 0; i < r.Payment.size(); ++i) {
    if (const char* why = NumberFault(r.Payment[i].Summ, true))
      Refuse("оплата " + std::to_string(i + 1) + ": сумма", why);
  }
  if (const char* why = NumberFault(r.DiscountM, true)) Refuse("скидка на чек", why);
  if (const char* why = NumberFault(r.MarkupM, true)) Refuse("наценка на чек", why);
}

// Spreads amount over the lines in proportion to weight(line) / total. The last line that weighs
// anything takes what is left, so that the shares add up exactly: a free line after it (a gift at 0)
// keeps its nothing instead of the rounding's cent.
template <class Weight, class Apply>
void Spread(std::vector<Line>& lines, double total, double amount, Weight weight, Apply apply) {
  if (!(total > 0 && amount > 0) || lines.empty()) return;
  size_t rest = lines.size() - 1;  // total > 0: some line weighs more than nothing
  while (rest > 0 && !(weight(lines[rest]) > 0)) --rest;
  double given = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == rest) continue;
    const double share = R2(static_cast<long double>(weight(lines[i])) / total * amount);
    given = static_cast<double>(static_cast<long double>(given) + share);
    apply(lines[i], share);
  }
  apply(lines[rest], static_cast<double>(static_cast<long double>(amount) - given));
}

// The names of a line's members, made ready once: they are written for every line.
struct TLineKeys {
  TJsonKey Quantity{"quantity"};
  TJsonKey Name{"name"};
  TJsonKey Price{"price"};
  TJsonKey Subtotal{"subtotal_price"};
  TJsonKey Ntin{"ntin"};
  TJsonKey Barcode{"barcode"};
  TJsonKey Nds{"nds_percentage"};
  TJsonKey Discount{"discount_sum"};
  TJsonKey ReceiptDiscount{"receipt_discount_sum"};
  TJsonKey Unit{"unit_id"};
  TJsonKey Type{"product_type"};
  TJsonKey Marks{"marking_codes"};
};

const TLineKeys& LineKeys() {
  static const TLineKeys keys;
  return keys;
}

std::string SaleOperationSource(const TKassaCheckParam& r) {
  std::string s(Trim(r.TransactionId));
  if (s.empty() && !r.ReturnBasisDetails.empty()) s = r.ReturnBasisDetails.front().FiscalSign;
  if (s.empty()) s = r.FiscalNumber;
  return s;
}

}  // namespace

int KaspiOperationType(int HostType) {
  return ((HostType + 2) % 4 + 4) % 4;
}

int PaymentTypeCode(int HostType) {
  return HostType == 0 ? 0 : 1;
}

std::string KaspiMethodCode(std::string_view Method) {
  const std::string t = AsciiLower(Trim(Method));
  if (t == "0") return "qr";
  if (t == "1") return "card";
  return t;
}

std::string CleanItemName(std::string_view Name) {
  const std::string_view t = Trim(Name);
  if (t.empty()) return "-";
  // Characters, not bytes: a Cyrillic name is cut after its 50th letter, never inside one.
  const auto cut = platform::Utf8Prefix(t, kMaxItemNameChars);
  if (!cut) return CleanItemName(platform::ToValidUtf8(t));  // broken bytes become U+FFFD first
  if (cut->size() == t.size()) return std::string(t);
  return std::string(Trim(*cut));
}

std::string NewOperationId() {
  try {
    return CompactId(platform::NewGuidString());
  } catch (...) {
    return {};
  }
}

TReceiptBody BuildReceiptBody(const TKassaCheckParam& r, bool UseNds, const TLogSink& Log) {
  CheckNumbers(r);
  const int service_type = KaspiOperationType(r.OperationType);

  // 1. Start values.
  std::vector<Line> lines(r.Product.size());
  double s = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TKassaCheckProduct& p = r.Product[i];
    Line& l = lines[i];
    l.qty = static_cast<double>(std::fabs(p.Quantity));
    l.gross = static_cast<double>(std::fabs(p.Quantity * p.Price) + std::fabs(p.Markup));
    l.disc = static_cast<double>(std::fabs(p.Discount));
    s = static_cast<double>(static_cast<long double>(s) + l.gross - l.disc);
  }

  // 2. The receipt-wide markup raises the lines' amounts.
  Spread(
      lines, s, static_cast<double>(std::fabs(r.MarkupM)), [](const Line& l) { return l.gross - l.disc; },
      [](Line& l, double share) {
        l.gross = static_cast<double>(static_cast<long double>(l.gross) + share);
      });

  // 3. Unit price and line amount in cents.
  double s2 = 0;
  for (Line& l : lines) {
    l.unit = l.qty > 0 ? R2(static_cast<long double>(l.gross) / l.qty) : 0;
    l.line = R2(static_cast<long double>(l.unit) * l.qty);
    s2 = static_cast<double>(static_cast<long double>(s2) + l.line - l.disc);  // 4.
  }

  // 5. The receipt-wide discount, as each line's share.
  Spread(
      lines, s2, static_cast<double>(std::fabs(r.DiscountM)), [](const Line& l) { return l.line - l.disc; },
      [](Line& l, double share) { l.rdisc = share; });

  // 6. A return carries no discounts: its lines are re-priced to what was actually paid, never more.
  if (IsReturn(service_type)) {
    for (Line& l : lines) {
      const double net = static_cast<double>(static_cast<long double>(l.line) - l.disc - l.rdisc);
      l.unit = l.qty > 0 ? R2(static_cast<long double>(net) / l.qty) : 0;
      if (l.qty > 0 && R2(static_cast<long double>(l.unit) * l.qty) > net + 0.001) {
        l.unit = R2(static_cast<long double>(l.unit) - 0.01L);
      }
      l.line = R2(static_cast<long double>(l.unit) * l.qty);
      l.disc = 0;
      l.rdisc = 0;
    }
  }

  // 7. and 8. Totals.
  long double subtotal = 0, receipt_discount = 0, total = 0, received = 0;
  for (const Line& l : lines) {
    subtotal += l.line;
    receipt_discount += l.rdisc;
    total += static_cast<long double>(l.line) - l.disc - l.rdisc;
  }
  for (const TKassaCheckPayment& p : r.Payment) received += std::fabs(p.Summ);
  if (total > received) received = total;
  // Amounts the host gave in range can still add up, or spread onto a small quantity, beyond it.
  bool in_range = InRange(subtotal) && InRange(total) && InRange(received) && InRange(receipt_discount);
  for (const Line& l : lines) in_range = in_range && InRange(l.unit) && InRange(l.line) && InRange(l.rdisc);
  if (!in_range) throw TReceiptError("Чек не отправлен: суммы чека вне допустимого диапазона");

  // About what a line takes in the text, so that the text grows once at most.
  size_t expected = 512;
  for (const TKassaCheckProduct& p : r.Product)
    expected += 224 + p.Name.size() + std::max(p.nkt.size(), p.Barcode.size()) + p.Mark.size();
  TJsonWriter out(expected);
  TReceiptBody body;
  out.BeginObject();
  body.TotalPrice = FormatAmount(total);
  out.Key("total_price");
  out.Utf8String(body.TotalPrice);
  out.Key("received_amt");
  out.Utf8String(FormatAmount(received));
  out.Key("subtotal_price");
  out.Utf8String(FormatAmount(subtotal));
  out.Key("operation_type");
  out.Int(service_type);
  if (receipt_discount > 0) {
    out.Key("discount_sum");
    out.Utf8String(FormatAmount(receipt_discount));
  }
  body.OperationId = r.ExternalGuid.empty() ? NewOperationId() : Text(CompactId(r.ExternalGuid));
  body.IdMember.Begin = out.Size();
  out.Key("operation_id");
  out.Utf8String(body.OperationId);
  body.IdValue = out.LastValue();
  body.IdMember.End = out.Size();
  if (IsReturn(service_type)) {
    const std::string source = SaleOperationSource(r);
    if (!source.empty()) {
      out.Key("sale_operation_id");
      out.String(CompactId(source));
    }
  }

  out.Key("payment_details");
  out.BeginArray();
  bool card_paid = false;
  for (const TKassaCheckPayment& p : r.Payment) {
    out.BeginObject();
    out.Key("payment_type");
    out.Int(PaymentTypeCode(p.PaymentType));
    out.Key("amount");
    out.Utf8String(FormatAmount(std::fabs(p.Summ)));
    out.EndObject();
    if (PaymentTypeCode(p.PaymentType) == 1 && std::fabs(p.Summ) > 0) card_paid = true;
  }
  out.EndArray();

  // A card payment made on the Kaspi terminal names its operation and method; a host built before
  // those fields existed cannot send them.
  if (card_paid && (service_type == 0 || service_type == 1) && HasRoundType(&r)) {
    const std::string id = Text(Trim(r.KaspiOperationId));
    const std::string method = Text(KaspiMethodCode(r.MethodKaspi));
    if (!id.empty() && !method.empty()) {
      out.Key("kaspi_operation_id");
      out.Utf8String(id);
      out.Key("kaspi_payment_method");
      out.Utf8String(method);
    } else if (!id.empty() || !method.empty()) {
      if (Log) {
        Log("WARN", "Kaspi terminal payment is incomplete, kaspi_* fields not sent",
            "kaspi_operation_id=" + id + " method=" + method);
      }
    }
  }

  out.Key("cart_items");
  out.BeginArray();
  const TLineKeys& k = LineKeys();
  for (size_t i = 0; i < lines.size(); ++i) {
    const TKassaCheckProduct& p = r.Product[i];
    const Line& l = lines[i];
    out.BeginObject();
    out.Key(k.Quantity);
    Number15(out, l.qty);
    out.Key(k.Name);
    out.Utf8String(CleanItemName(p.Name));  // UTF-8 by now
    out.Key(k.Price);
    out.Utf8String(FormatAmount(l.unit));
    out.Key(k.Subtotal);
    out.Utf8String(FormatAmount(l.line));
    if (!p.nkt.empty()) {
      out.Key(k.Ntin);
      out.String(p.nkt);
    } else if (!p.Barcode.empty()) {
      out.Key(k.Barcode);
      out.String(p.Barcode);
    }
    if (UseNds && p.ndspr > 0) {
      out.Key(k.Nds);
      Number15(out, std::nearbyint(static_cast<double>(p.ndspr)));
    }
    if (l.disc > 0) {
      out.Key(k.Discount);
      out.Utf8String(FormatAmount(l.disc));
    }
    if (l.rdisc > 0) {
      out.Key(k.ReceiptDiscount);
      out.Utf8String(FormatAmount(l.rdisc));
    }
    out.Key(k.Unit);
    out.Int(UnitId(p.Units));
    out.Key(k.Type);
    out.Int(i < r.ProductTypes.size() && r.ProductTypes[i] > 0 ? r.ProductTypes[i] : 1);
    if (!Trim(p.Mark).empty()) {
      out.Key(k.Marks);
      out.BeginArray();
      out.String(p.Mark);
      out.EndArray();
    }
    out.EndObject();
  }
  out.EndArray();
  if (!r.ClientInn.empty()) {
    out.Key("buyer_iin_bin");
    out.String(r.ClientInn);
  }
  out.EndObject();
  body.Hidden = out.TakeHidden();
  body.Text = out.TakeText();
  return body;
}

std::string TReceiptBody::LogText() const {
  return HideSpans(Text, Hidden);
}

std::string_view TReceiptBody::BeforeId() const {
  return std::string_view(Text).substr(0, IdMember.Begin);
}

std::string_view TReceiptBody::AfterId() const {
  return std::string_view(Text).substr(IdMember.End);
}

void TReceiptBody::SetOperationId(std::string_view Id) {
  OperationId = platform::ToValidUtf8(Id);
  TJsonWriter value;
  value.Utf8String(OperationId);
  const std::string& quoted = value.Text();
  const size_t old_end = IdValue.End;
  Text.replace(IdValue.Begin, IdValue.End - IdValue.Begin, quoted);
  const auto moved = [&](size_t at) {
    return at >= old_end ? at + quoted.size() - (old_end - IdValue.Begin) : at;
  };
  for (TTextSpan& span : Hidden) span = {moved(span.Begin), moved(span.End)};
  IdMember.End = moved(IdMember.End);
  IdValue.End = IdValue.Begin + quoted.size();
}

}  // namespace quorvel
