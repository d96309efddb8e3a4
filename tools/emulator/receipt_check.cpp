// Validation of a receipt body, in the order a careful service would go: shape first, then each
// line, then the totals that must add up, then payments and the return and payment-app members.
#include <cmath>
#include <set>

#include "parties.hpp"

namespace quorvel::emulator {
namespace {

// Decides whether a receipt body is acceptable and, if so, extracts the fields the caller needs
// from it. The helpers read one member each and throw this type at the first problem; the item
// check adds every accepted line to running sums, and the main check compares those sums with the
// totals of the body. Only the public function at the end catches the exception and turns it into
// a result with a code. Since the first failure wins, the order of the checks decides which error
// a body with several mistakes gets. Amounts are compared as whole cents.
struct Rejected {
  // The code must not be empty, because an empty code in the final result means the body was
  // accepted.
  std::string code, message;
};

// The name may be a path, such as "cart_items[0].price", so the message points at the exact line.
Rejected Missing(const std::string& name) {
  return {"validation_error", "Поле «" + name + "» обязательно"};
}
// Shares its code with Missing; a client can tell the two apart only by the message.
Rejected BadFormat(const std::string& name) {
  return {"validation_error", "Поле «" + name + "» имеет неверный формат"};
}

// Strips spaces, tabs and line ends at both sides. For "  ab " the first kept position is 2 and
// the last is 3, so two characters are copied. Text of blanks alone gives an empty string, which
// callers treat as not filled in.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Amount member of `object`: nullopt when absent and optional; throws Rejected when malformed.
std::optional<std::int64_t> Amount(const Json& object, const std::string& name, const std::string& label,
                                   bool required) {
  const auto found = object.find(name);
  if (found == object.end()) {
    if (required) throw Missing(label);
    return std::nullopt;
  }
  // Only strings pass: the JSON number 1500.00 is refused where "1500.00" is accepted. A member
  // present as null is refused here too and does not count as absent.
  if (!found->is_string()) throw BadFormat(label);
  const auto cents = ParseAmount(found->get<std::string>());
  if (!cents) throw BadFormat(label);
  return cents;
}

// An absent member gives nullopt and is left to the caller, so callers that need a value test for
// the member before they dereference the result. A number written with a fraction, such as 2.0, is
// a floating-point value in JSON terms and is refused.
std::optional<std::int64_t> Integer(const Json& object, const std::string& name, const std::string& label) {
  const auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  if (!found->is_number_integer()) throw BadFormat(label);
  return found->get<std::int64_t>();
}

// Sums in cents over all lines. The lines are summed before discounts, and the two kinds of
// discount stay apart because the body's own discount is compared with the second kind only.
struct Totals {
  std::int64_t lines = 0, discounts = 0, receipt_discounts = 0;
};

// Checks one cart line and adds it to the totals. The set of marking codes is shared by all lines
// of the receipt, so a code repeated on another line is found as well.
void CheckItem(const Json& item, std::size_t index, Totals& totals, std::set<std::string>& marks) {
  const std::string at = "cart_items[" + std::to_string(index) + "].";
  if (!item.is_object()) throw BadFormat("cart_items[" + std::to_string(index) + "]");

  const auto quantity = item.find("quantity");
  if (quantity == item.end()) throw Missing(at + "quantity");
  if (!quantity->is_number()) throw BadFormat(at + "quantity");
  const double qty = quantity->get<double>();
  // Written as "not greater than zero" so that a NaN, for which every comparison is false, is
  // refused as well.
  if (!(qty > 0) || !std::isfinite(qty)) throw Rejected{"wrong_item_quantity", "Неверное количество товара"};

  const auto name = item.find("name");
  if (name == item.end()) throw Missing(at + "name");
  if (!name->is_string()) throw BadFormat(at + "name");
  const std::string trimmed = Trim(name->get<std::string>());
  if (trimmed.empty()) throw Rejected{"item_name_too_short", "Наименование товара слишком короткое"};
  // Counts characters after trimming, not bytes: 50 Cyrillic letters take 100 bytes in UTF-8 and
  // still pass.
  if (Utf8Length(trimmed) > 50)
    throw Rejected{"item_name_too_long", "Наименование товара длиннее 50 символов"};

  // With the required flag set, Amount either returns a value or throws, so dereferencing at once
  // is sound here and wherever the flag is true.
  const std::int64_t price = *Amount(item, "price", at + "price", true);
  const std::int64_t line = *Amount(item, "subtotal_price", at + "subtotal_price", true);
  if (price < 0) throw Rejected{"incorrect_price", "Неверная цена товара"};
  // A line is its unit price times its quantity, rounded to the cent; a cent of slack absorbs
  // the caller's own floating-point rounding.
  const auto expected = static_cast<std::int64_t>(std::llround(static_cast<double>(price) * qty));
  // For a price of "3.33" and a quantity of 1.5 the product is 499.5 cents, rounded to 500, so
  // 4.99, 5.00 and 5.01 all pass. The separate test for a negative line is needed because a price
  // of zero would otherwise let -0.01 through on the slack.
  if (line < 0 || std::llabs(line - expected) > 1)
    throw Rejected{"incorrect_subtotal_price", "Сумма позиции не равна цене, умноженной на количество"};

  const std::int64_t discount = Amount(item, "discount_sum", at + "discount_sum", false).value_or(0);
  const std::int64_t receipt_discount =
      Amount(item, "receipt_discount_sum", at + "receipt_discount_sum", false).value_or(0);
  if (discount < 0 || receipt_discount < 0)
    throw Rejected{"incorrect_discount_value", "Неверная сумма скидки"};
  // The discounts are tested together: on a line of 10.00, discounts of 6.00 and 5.00 each fit but
  // their sum does not. A discount equal to the line is allowed.
  if (discount + receipt_discount > line)
    throw Rejected{"discount_more_than_price", "Скидка больше суммы позиции"};

  // Absent optional members pass; the range applies only to a value that was sent.
  if (const auto unit = Integer(item, "unit_id", at + "unit_id"); unit && (*unit < 1 || *unit > 5))
    throw Rejected{"unit_not_found", "Единица измерения не найдена"};
  if (const auto type = Integer(item, "product_type", at + "product_type"); type && *type < 1)
    throw BadFormat(at + "product_type");
  if (const auto nds = Integer(item, "nds_percentage", at + "nds_percentage");
      nds && (*nds < 0 || *nds > 100))
    throw Rejected{"wrong_nds_percentage_logic", "Неверная ставка НДС"};
  for (const char* text : {"ntin", "barcode"}) {
    // The presence test must come first, because reading a missing key of a const JSON object with
    // [] is not allowed.
    if (item.contains(text) && !item[text].is_string()) throw BadFormat(at + text);
  }
  if (const auto codes = item.find("marking_codes"); codes != item.end()) {
    if (!codes->is_array()) throw BadFormat(at + "marking_codes");
    for (const auto& code : *codes) {
      if (!code.is_string() || code.get<std::string>().empty()) throw BadFormat(at + "marking_codes");
      // Insertion reports false when the code is already in the set, so one call both looks up and
      // records.
      if (!marks.insert(code.get<std::string>()).second)
        throw Rejected{"marking_code_must_be_unique", "Код маркировки повторяется"};
    }
  }
  // Reached only when the whole line has passed, so the totals hold accepted lines only.
  totals.lines += line;
  totals.discounts += discount;
  totals.receipt_discounts += receipt_discount;
}

// Runs the checks from top to bottom and returns a filled result, or throws at the first failure.
// Each part relies on the earlier ones: the totals need checked lines, and the payments need a
// checked total.
ReceiptCheck Check(const Json& body) {
  if (!body.is_object()) throw Rejected{"validation_error", "Тело запроса должно быть объектом JSON"};
  ReceiptCheck result;

  const auto id = body.find("operation_id");
  if (id == body.end()) throw Missing("operation_id");
  if (!id->is_string() || Trim(id->get<std::string>()).empty()) throw BadFormat("operation_id");
  // Stored as sent, blanks included; trimming served only to detect an empty id.
  result.operation_id = id->get<std::string>();

  // Presence is tested separately because Integer answers an absent member with nullopt, which the
  // range test below would dereference.
  if (!body.contains("operation_type")) throw Missing("operation_type");
  const auto type = Integer(body, "operation_type", "operation_type");
  if (*type < 0 || *type > 3) throw Rejected{"invalid_operation_type", "Неверный тип операции"};
  result.operation_type = static_cast<int>(*type);

  const std::int64_t total = *Amount(body, "total_price", "total_price", true);
  const std::int64_t received = *Amount(body, "received_amt", "received_amt", true);
  const std::int64_t subtotal = *Amount(body, "subtotal_price", "subtotal_price", true);
  const auto receipt_discount = Amount(body, "discount_sum", "discount_sum", false);

  const auto items = body.find("cart_items");
  if (items == body.end()) throw Missing("cart_items");
  if (!items->is_array()) throw BadFormat("cart_items");
  if (items->empty()) throw Rejected{"empty_cart_items", "Корзина пуста"};
  Totals totals;
  std::set<std::string> marks;
  for (std::size_t i = 0; i < items->size(); ++i) CheckItem((*items)[i], i, totals, marks);

  // Compared with the subtotals stated on the lines, not with price times quantity, so the cent of
  // slack inside a line does not carry over: this sum must match exactly.
  if (subtotal != totals.lines)
    throw Rejected{"incorrect_subtotal_price", "Сумма чека без скидок не равна сумме позиций"};
  // Only the lines' shares of the receipt discount count here; their own discounts do not. An
  // absent discount equals zero.
  if (receipt_discount.value_or(0) != totals.receipt_discounts)
    throw Rejected{"incorrect_discount_value", "Скидка на чек не равна сумме скидок позиций"};
  // What the goods cost after both discounts: lines of 1000.00 with 50.00 of line discounts and
  // 20.00 of receipt discount leave 930.00, the one total the next two checks let through.
  const std::int64_t goods = totals.lines - totals.discounts - totals.receipt_discounts;
  if (total > goods) throw Rejected{"total_amount_exceeds_goods_amount", "Сумма чека больше суммы товаров"};
  if (total < goods) throw Rejected{"validation_error", "Сумма чека не равна сумме позиций со скидками"};
  // After the equality above, this refuses a receipt whose discounts bring it down to nothing.
  if (total <= 0) throw Rejected{"lower_than_min_value", "Сумма чека должна быть больше нуля"};

  const auto payments = body.find("payment_details");
  if (payments == body.end()) throw Missing("payment_details");
  if (!payments->is_array()) throw BadFormat("payment_details");
  if (payments->empty()) throw Rejected{"validation_error", "Не указаны способы оплаты"};
  std::int64_t card = 0;
  for (std::size_t i = 0; i < payments->size(); ++i) {
    const auto& payment = (*payments)[i];
    const std::string at = "payment_details[" + std::to_string(i) + "].";
    if (!payment.is_object()) throw BadFormat("payment_details[" + std::to_string(i) + "]");
    if (!payment.contains("payment_type")) throw Missing(at + "payment_type");
    const auto kind = Integer(payment, "payment_type", at + "payment_type");
    if (*kind != 0 && *kind != 1) throw Rejected{"inappropriate_payment_type", "Неверный способ оплаты"};
    const std::int64_t amount = *Amount(payment, "amount", at + "amount", true);
    if (amount < 0) throw Rejected{"lower_than_min_value", "Сумма оплаты меньше допустимой"};
    // Type 1 is the card part. Payments of 600.00 with type 0 and 400.00 with type 1 give a card
    // part of 400.00.
    if (*kind == 1) card += amount;
  }
  // More than the total is fine, as with cash that calls for change. The card part has no such
  // room, so the next check caps it at the total.
  if (received < total) throw Rejected{"received_lower_than_total", "Получено меньше суммы чека"};
  if (card > total) throw Rejected{"validation_error", "Безналичная оплата больше суммы чека"};
  result.total = total;
  result.card = card;

  // Types 1 and 3 are the returns. Only they must name the sale they refer to; for the other types
  // the member is ignored and the result field stays empty.
  const bool is_return = result.operation_type == 1 || result.operation_type == 3;
  if (is_return) {
    const auto sale = body.find("sale_operation_id");
    if (sale == body.end() || !sale->is_string() || Trim(sale->get<std::string>()).empty())
      throw Rejected{"sale_operation_id_not_provided", "Не указана операция продажи для возврата"};
    result.sale_operation_id = sale->get<std::string>();
  }

  const bool has_kaspi_id = body.contains("kaspi_operation_id");
  const bool has_kaspi_method = body.contains("kaspi_payment_method");
  // The two members go together: one without the other is refused, whichever is missing, and a
  // body with neither skips the block below.
  if (has_kaspi_id != has_kaspi_method)
    throw Rejected{"kaspi_payment_method_not_provided", "Не указан способ оплаты через терминал"};
  if (has_kaspi_id) {
    // The payment-app members are accepted for operation types 0 and 1 only.
    if (result.operation_type > 1) throw BadFormat("kaspi_operation_id");
    if (!body["kaspi_operation_id"].is_string() || body["kaspi_operation_id"].get<std::string>().empty())
      throw BadFormat("kaspi_operation_id");
    const Json& method = body["kaspi_payment_method"];
    // A value that is not a string compares unequal to both texts, so no separate type test is
    // needed.
    if (method != "qr" && method != "card") throw BadFormat("kaspi_payment_method");
  }

  if (const auto buyer = body.find("buyer_iin_bin"); buyer != body.end()) {
    // Checks the form only: twelve bytes, all of them digits.
    const bool ok = buyer->is_string() && buyer->get<std::string>().size() == 12 &&
                    buyer->get<std::string>().find_first_not_of("0123456789") == std::string::npos;
    if (!ok) throw Rejected{"invalid_bin_iin", "Неверный ИИН/БИН покупателя"};
  }
  return result;
}

}  // namespace

// The boundary where exceptions end: callers look at the code, where empty means accepted. A
// refusal starts from a fresh result, so no half-read fields come along with the error.
ReceiptCheck CheckReceiptBody(const Json& body) {
  try {
    return Check(body);
  } catch (const Rejected& rejected) {
    ReceiptCheck result;
    result.code = rejected.code;
    result.message = rejected.message;
    return result;
  } catch (const Json::exception& error) {  // a member of an unexpected JSON type
    ReceiptCheck result;
    result.code = "validation_error";
    result.message = error.what();
    return result;
  }
}

}  // namespace quorvel::emulator
