// The service's receipt validation, checked directly on bodies shaped like the plug-in's.
#include <gtest/gtest.h>

#include <functional>

#include "parties.hpp"

namespace quorvel::emulator {
namespace {

// One line of 3 × 10.00 with a receipt-wide discount of 10.00, paid 50.00 in cash.
Json ValidBody() {
  // The amounts agree with each other: 3 × 10.00 = 30.00, less 10.00 gives a total of 20.00, and
  // 50.00 in cash covers it. Each test case starts from this accepted body, so a refusal is due to
  // the case's own change.
  return Json::parse(R"({
    "total_price": "20.00", "received_amt": "50.00", "subtotal_price": "30.00", "operation_type": 0,
    "discount_sum": "10.00", "operation_id": "0F8E6A1C2B3D4E5F60718293A4B5C6D7",
    "payment_details": [{"payment_type": 0, "amount": "50.00"}],
    "cart_items": [{"quantity": 3, "name": "Хлеб", "price": "10.00", "subtotal_price": "30.00",
                    "receipt_discount_sum": "10.00", "unit_id": 1, "product_type": 1}]})");
}

// Takes a string rather than a char because one Cyrillic letter is two bytes in UTF-8 and must be
// repeated whole.
std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct Case {
  // Becomes part of the test's name through the generator at the end of the list, so it must be
  // unique and consist of letters, digits and underscores.
  const char* name;
  // Edits a fresh copy of the valid body in place. A change to one amount often has to adjust
  // others, so that the rule under test is the one that fails.
  std::function<void(Json&)> change;
  const char* code;  // "" when the body must be accepted
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class ReceiptCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReceiptCheckTest, AnswersTheErrorCodeOfTheUnifiedTable) {
  Json body = ValidBody();
  GetParam().change(body);
  const ReceiptCheck check = CheckReceiptBody(body);
  EXPECT_EQ(check.code, GetParam().code) << check.message;
  // The id is compared only for accepted bodies. One refused case turns the body into an array,
  // where looking up a key would throw.
  if (check.code.empty()) {
    EXPECT_EQ(check.operation_id, body["operation_id"]);
  }
}

// Returns a reference into the body, so edits take effect there. Adding to cart_items may move its
// elements, so a reference obtained earlier must not be used after that.
Json& Item(Json& body) {
  return body["cart_items"][0];
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReceiptCheckTest,
    ::testing::Values(
        Case{"valid", [](Json&) {}, ""},
        // Names count characters, not UTF-8 bytes: 50 Cyrillic letters are 100 bytes.
        Case{"name_of_50_cyrillic_letters", [](Json& b) { Item(b)["name"] = Repeat("Ж", 50); }, ""},
        Case{"name_of_51_letters", [](Json& b) { Item(b)["name"] = Repeat("Ж", 51); }, "item_name_too_long"},
        Case{"blank_name", [](Json& b) { Item(b)["name"] = "   "; }, "item_name_too_short"},
        Case{"empty_cart", [](Json& b) { b["cart_items"] = Json::array(); }, "empty_cart_items"},
        Case{"zero_quantity", [](Json& b) { Item(b)["quantity"] = 0; }, "wrong_item_quantity"},
        Case{"fractional_quantity_rounds_to_the_cent",
             [](Json& b) {
               // 0.333 × 300.30 is 99.9999, which rounds to the line's 100.00. Less the receipt
               // discount of 10.00 that leaves the total of 90.00.
               Item(b)["quantity"] = 0.333;
               Item(b)["price"] = "300.30";
               Item(b)["subtotal_price"] = "100.00";
               b["subtotal_price"] = "100.00";
               b["total_price"] = "90.00";
               b["received_amt"] = "90.00";
             },
             ""},
        Case{"line_not_price_times_quantity", [](Json& b) { Item(b)["subtotal_price"] = "31.00"; },
             "incorrect_subtotal_price"},
        Case{"receipt_subtotal_not_sum_of_lines", [](Json& b) { b["subtotal_price"] = "29.00"; },
             "incorrect_subtotal_price"},
        Case{"total_above_goods", [](Json& b) { b["total_price"] = "25.00"; },
             "total_amount_exceeds_goods_amount"},
        Case{"total_below_goods", [](Json& b) { b["total_price"] = "19.99"; }, "validation_error"},
        Case{"receipt_discount_not_sum_of_shares", [](Json& b) { b["discount_sum"] = "9.00"; },
             "incorrect_discount_value"},
        Case{"discount_above_line",
             [](Json& b) {
               // One more than the line's 30.00. The receipt's discount_sum is raised with it,
               // otherwise the shares would not add up and a different error would be due.
               Item(b)["receipt_discount_sum"] = "31.00";
               b["discount_sum"] = "31.00";
             },
             "discount_more_than_price"},
        // 30.00 less a line discount of 20.00 and a receipt share of 10.01: each fits, together not.
        Case{"line_and_receipt_discount_above_line",
             [](Json& b) {
               Item(b)["discount_sum"] = "20.00";
               Item(b)["receipt_discount_sum"] = "10.01";
               // Follows the line's share so that the sum of shares still holds. 30.00 - 20.00 -
               // 10.01 would leave -0.01 for the line.
               b["discount_sum"] = "10.01";
               b["total_price"] = "0.00";
             },
             "discount_more_than_price"},
        Case{"received_below_total", [](Json& b) { b["received_amt"] = "19.99"; },
             "received_lower_than_total"},
        Case{"unknown_payment_type", [](Json& b) { b["payment_details"][0]["payment_type"] = 4; },
             "inappropriate_payment_type"},
        Case{"unknown_operation_type", [](Json& b) { b["operation_type"] = 4; }, "invalid_operation_type"},
        Case{"return_without_sale", [](Json& b) { b["operation_type"] = 1; },
             "sale_operation_id_not_provided"},
        Case{"purchase_return_without_sale", [](Json& b) { b["operation_type"] = 3; },
             "sale_operation_id_not_provided"},
        Case{"payment_app_id_without_method", [](Json& b) { b["kaspi_operation_id"] = "123"; },
             "kaspi_payment_method_not_provided"},
        Case{"payment_app_fields_together",
             [](Json& b) {
               // Type 1 may not exceed the total, as the card_above_total case shows with the
               // original 50.00, so the payment and the received amount drop to exactly 20.00.
               b["payment_details"][0]["payment_type"] = 1;
               b["payment_details"][0]["amount"] = "20.00";
               b["received_amt"] = "20.00";
               b["kaspi_operation_id"] = "123";
               b["kaspi_payment_method"] = "qr";
             },
             ""},
        Case{"card_above_total", [](Json& b) { b["payment_details"][0]["payment_type"] = 1; },
             "validation_error"},
        Case{"buyer_id_of_11_digits", [](Json& b) { b["buyer_iin_bin"] = "12345678901"; }, "invalid_bin_iin"},
        Case{"unit_out_of_range", [](Json& b) { Item(b)["unit_id"] = 7; }, "unit_not_found"},
        Case{"repeated_marking_code",
             [](Json& b) {
               // A copy of the first line, made before either gets its marking code. Two lines of
               // 30.00 with shares of 10.00 require the receipt's sums below: 60.00, less 20.00,
               // makes 40.00. The 50.00 received still covers that, so only the repeated code is
               // wrong.
               Json second = Item(b);
               second["marking_codes"] = {"010460"};
               Item(b)["marking_codes"] = {"010460"};
               b["cart_items"].push_back(second);
               b["subtotal_price"] = "60.00";
               b["total_price"] = "40.00";
               b["discount_sum"] = "20.00";
             },
             "marking_code_must_be_unique"},
        Case{"missing_total", [](Json& b) { b.erase("total_price"); }, "validation_error"},
        Case{"amount_with_one_decimal", [](Json& b) { b["total_price"] = "20.0"; }, "validation_error"},
        Case{"amount_as_number", [](Json& b) { b["received_amt"] = 50; }, "validation_error"},
        Case{"not_an_object",
             [](Json& b) {
               b = Json::array({1, 2});
             },
             "validation_error"},
        Case{"item_not_an_object", [](Json& b) { b["cart_items"][0] = "bread"; }, "validation_error"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Amounts are held as whole hundredths, which keeps sums and comparisons exact. Text without
// exactly two decimals yields nullopt instead of a rounded guess.
TEST(AmountText, ReadsOnlyTwoDecimalStrings) {
  EXPECT_EQ(ParseAmount("1500.00"), 150000);
  // The sign needs care here: the whole part "-0" read as an integer is plain 0, and the amount
  // would turn positive.
  EXPECT_EQ(ParseAmount("-0.50"), -50);
  for (const char* bad : {"", ".50", "1.5", "1.500", "1,50", "1e3.00", "--1.00", "1.0a"}) {
    EXPECT_EQ(ParseAmount(bad), std::nullopt) << bad;
  }
  // The same trap in the other direction: -50 / 100 is 0 in integer division, so the minus must be
  // written separately.
  EXPECT_EQ(FormatAmount(-50), "-0.50");
  EXPECT_EQ(FormatAmount(150000), "1500.00");
}

}  // namespace
}  // namespace quorvel::emulator
