/*
 * Checks how a host's receipt becomes the JSON text of a sale, purchase or return, and when the
 * builder refuses it. Item() and Receipt() make the input; Build() runs BuildReceiptBody and
 * parses its text back, so most tests compare members of a tree, with money as two-decimal strings
 * and quantities as JSON numbers. Tests of the raw text, the log copy and a replaced operation id
 * call BuildReceiptBody directly. The cases share no state except the process locale, which the
 * last test switches and has to put back.
 */
#include "client/receipt_body.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "transport/masking.hpp"

namespace quorvel {
namespace {

using Json = nlohmann::ordered_json;

// The host's numbering, not the one in the body: KaspiOperationType turns 0, 1, 2, 3 into 2, 3, 0,
// 1, so kSale goes out as operation_type 0. The underlying type is uint8_t to fit
// TKassaCheckParam::OperationType without narrowing.
enum HostType : uint8_t { kPurchase = 0, kPurchaseReturn = 1, kSale = 2, kSaleReturn = 3 };

// Quantity comes before price, and both are long double, so swapped arguments compile without
// complaint. Discount and markup are sums for the whole line, not per unit: Item(3, 10, 1) is
// worth 30 - 1 = 29.
TKassaCheckProduct Item(long double qty, long double price, long double discount = 0,
                        long double markup = 0) {
  TKassaCheckProduct p;
  p.Name = "Товар";
  p.Quantity = qty;
  p.Price = price;
  p.Discount = discount;
  p.Markup = markup;
  return p;
}

// Payment stays empty, so a test that depends on received_amt or payment_details must fill it. The
// fixed ExternalGuid makes operation_id predictable: the same digits without braces and hyphens.
TKassaCheckParam Receipt(uint8_t type, std::vector<TKassaCheckProduct> items, long double discount = 0,
                         long double markup = 0) {
  TKassaCheckParam r;
  r.OperationType = type;
  r.Product = std::move(items);
  r.DiscountM = discount;
  r.MarkupM = markup;
  r.ExternalGuid = "{11111111-2222-3333-4444-555555555555}";
  return r;
}

// Collects what the builder logs, one "method|detail|message" string per call. The sink captures
// this, so the object must outlive each build that uses it, and messages pile up over several
// builds until a test clears them.
struct Warnings {
  std::vector<std::string> messages;
  TLogSink Sink() {
    return [this](std::string_view method, std::string_view detail, std::string_view message) {
      messages.push_back(std::string(method) + "|" + std::string(detail) + "|" + std::string(message));
    };
  }
};

// Parsing doubles as a check, since malformed JSON throws here and fails the calling test. Json is
// the ordered variant, so the tree keeps the members in the order they were written, which the
// order tests rely on. Without warnings the builder gets an empty TLogSink.
Json Build(const TKassaCheckParam& r, bool use_nds = false, Warnings* warnings = nullptr) {
  return Json::parse(BuildReceiptBody(r, use_nds, warnings ? warnings->Sink() : TLogSink{}).Text);
}

// Each case gives the host's numbers and the exact strings expected for the receipt and its lines,
// so a change in rounding or in the order of the steps shows up as a cent.
TEST(ReceiptBody, ArithmeticOfAmounts) {
  struct Case {
    const char* name;
    TKassaCheckParam receipt;
    const char* total;
    const char* discount;  // the receipt's "discount_sum", "" when it is left out
    // One entry per receipt line in each vector, all four of the same length; "" in the discount
    // vectors means the line has no such member.
    std::vector<std::string> prices, lines, line_discounts, receipt_discounts;
  };
  // Three rules at work. A receipt discount is shared by line value and the last line takes the
  // remainder: 10 over 10 and 20 gives 3.33, then 10 - 3.33 = 6.67. A receipt markup goes into the
  // prices: 4 on a total of 40 is 10%, so 10 and 30 become 11 and 33. A return puts its discounts
  // into the price and rounds so as not to exceed the amount: (30 - 1) / 3 is 9.666..., 9.67 x 3 =
  // 29.01 is too much, so 9.66 and 28.98 go out.
  const Case cases[] = {
      {"receipt discount on one line",
       Receipt(kSale, {Item(3, 10)}, 10),
       "20.00",
       "10.00",
       {"10.00"},
       {"30.00"},
       {""},
       {"10.00"}},
      {"receipt discount, last line takes the rest",
       Receipt(kSale, {Item(1, 10), Item(1, 20)}, 10),
       "20.00",
       "10.00",
       {"10.00", "20.00"},
       {"10.00", "20.00"},
       {"", ""},
       {"3.33", "6.67"}},
      {"receipt discount over three equal lines, last line takes the rest",
       Receipt(kSale, {Item(1, 10), Item(1, 10), Item(1, 10)}, 10),
       "20.00",
       "10.00",
       {"10.00", "10.00", "10.00"},
       {"10.00", "10.00", "10.00"},
       {"", "", ""},
       {"3.33", "3.33", "3.34"}},
      // 29 / 34 of 2 is 1.71; were the line discount left in the base it would be 29 / 35, 1.66.
      {"receipt discount spread over the lines net of their own discounts",
       Receipt(kSale, {Item(3, 10, 1), Item(1, 5)}, 2),
       "32.00",
       "2.00",
       {"10.00", "5.00"},
       {"30.00", "5.00"},
       {"1.00", ""},
       {"1.71", "0.29"}},
      {"receipt markup raises the prices",
       Receipt(kSale, {Item(1, 10), Item(1, 30)}, 0, 4),
       "44.00",
       "",
       {"11.00", "33.00"},
       {"11.00", "33.00"},
       {"", ""},
       {"", ""}},
      {"fractional quantity",
       Receipt(kSale, {Item(0.333L, 300.30L)}),
       "100.00",
       "",
       {"300.30"},
       {"100.00"},
       {""},
       {""}},
      {"sale return re-priced one cent down",
       Receipt(kSaleReturn, {Item(3, 10, 1)}),
       "28.98",
       "",
       {"9.66"},
       {"28.98"},
       {""},
       {""}},
      {"purchase return re-priced like a sale return",
       Receipt(kPurchaseReturn, {Item(3, 10, 1)}),
       "28.98",
       "",
       {"9.66"},
       {"28.98"},
       {""},
       {""}},
      {"return of an exact amount keeps its price",
       Receipt(kSaleReturn, {Item(1, 10)}),
       "10.00",
       "",
       {"10.00"},
       {"10.00"},
       {""},
       {""}},
      {"negative host amounts count as positive",
       Receipt(kSale, {Item(-3, -10)}, -10),
       "20.00",
       "10.00",
       {"10.00"},
       {"30.00"},
       {""},
       {"10.00"}},
      {"line markup and discount",
       Receipt(kSale, {Item(2, 5, 1, 2)}),
       "11.00",
       "",
       {"6.00"},
       {"12.00"},
       {"1.00"},
       {""}},
      {"zero quantity", Receipt(kSale, {Item(0, 10)}), "0.00", "", {"0.00"}, {"0.00"}, {""}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json body = Build(c.receipt);
    EXPECT_EQ(body["total_price"], c.total);
    // value() with a default of "" lets one comparison cover both outcomes: a missing member
    // equals the empty expectation, a present one must match its amount.
    EXPECT_EQ(body.value("discount_sum", ""), c.discount);
    // ASSERT, not EXPECT: the loop below indexes a const array by the expected count, and reading
    // past the end of it is undefined.
    ASSERT_EQ(body["cart_items"].size(), c.prices.size());
    for (size_t i = 0; i < c.prices.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i + 1));
      const Json& item = body["cart_items"][i];
      EXPECT_EQ(item["price"], c.prices[i]);
      EXPECT_EQ(item["subtotal_price"], c.lines[i]);
      EXPECT_EQ(item.value("discount_sum", ""), c.line_discounts[i]);
      EXPECT_EQ(item.value("receipt_discount_sum", ""), c.receipt_discounts[i]);
      // Markup has no member of its own; it is already in the price. For Item(2, 5, 1, 2) that is
      // (2 x 5 + 2) / 2 = 6.00, a subtotal of 12.00, and 11.00 after the discount.
      EXPECT_FALSE(item.contains("markup_sum"));
    }
  }
}

// Both a line discount and a receipt discount are given, so each of the three discount members
// would have a value to carry if this were a sale. On a return they have to show up only as lower
// prices.
TEST(ReceiptBody, ReturnCarriesNoDiscountMembers) {
  for (const HostType type : {kSaleReturn, kPurchaseReturn}) {
    SCOPED_TRACE(static_cast<int>(type));
    const Json body = Build(Receipt(type, {Item(3, 10, 1), Item(1, 5)}, 2));
    EXPECT_FALSE(body.contains("discount_sum"));
    for (const Json& item : body["cart_items"]) {
      EXPECT_FALSE(item.contains("discount_sum"));
      EXPECT_FALSE(item.contains("receipt_discount_sum"));
    }
    // What is returned is never more than what was paid: 30 - 1 + 5 - 2 = 32.
    EXPECT_LE(std::stod(body["total_price"].get<std::string>()), 32.0);
  }
}

TEST(ReceiptBody, MembersInOrderWithDiscountTotals) {
  // The payments of 15 + 5 equal the total of 30 - 10, so the receipt is consistent and has a
  // discount, payments and a buyer: the optional members whose place is checked here.
  TKassaCheckParam r = Receipt(kSale, {Item(3, 10)}, 10);
  r.Payment = {{0, 15, ""}, {1, 5, ""}};
  r.ClientInn = "990140000123";
  const Json body = Build(r);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  // Comparing the whole list pins both the order and the absence of extras, so a new member that
  // goes out for a plain sale has to be added here in its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"total_price", "received_amt", "subtotal_price", "operation_type",
                                            "discount_sum", "operation_id", "payment_details", "cart_items",
                                            "buyer_iin_bin"}));
  EXPECT_EQ(body["discount_sum"], "10.00");
  EXPECT_EQ(body["operation_type"], 0);
  EXPECT_EQ(body["operation_id"], "11111111222233334444555555555555");
  EXPECT_EQ(body["payment_details"],
            Json::parse(R"([{"payment_type":0,"amount":"15.00"},{"payment_type":1,"amount":"5.00"}])"));
  std::vector<std::string> item_keys;
  for (const auto& [key, value] : body["cart_items"][0].items()) item_keys.push_back(key);
  EXPECT_EQ(item_keys, (std::vector<std::string>{"quantity", "name", "price", "subtotal_price",
                                                 "receipt_discount_sum", "unit_id", "product_type"}));
}

// The payments are summed by magnitude and raised to the total if they fall short: 50 + 30 = 80
// goes out as 100.00, while 70 and -50 count as 120.00. Payment type 4 is sent as 1.
TEST(ReceiptBody, ReceivedIsAtLeastTheTotal) {
  TKassaCheckParam r = Receipt(kSale, {Item(1, 100)});
  r.Payment = {{0, 50, ""}, {1, 30, ""}};
  EXPECT_EQ(Build(r)["received_amt"], "100.00");
  r.Payment = {{0, 70, ""}, {4, -50, ""}};
  EXPECT_EQ(Build(r)["received_amt"], "120.00");
  EXPECT_EQ(Build(r)["payment_details"][1]["payment_type"], 1);
}

TEST(ReceiptBody, OperationTypesAndMethodCodes) {
  const int want[] = {2, 3, 0, 1};
  for (int host = 0; host < 4; ++host) EXPECT_EQ(KaspiOperationType(host), want[host]);
  EXPECT_EQ(PaymentTypeCode(0), 0);
  EXPECT_EQ(PaymentTypeCode(4), 1);
  // Method codes are trimmed first; "0" and "1" have names, and other text passes through in lower
  // case.
  EXPECT_EQ(KaspiMethodCode(" 0 "), "qr");
  EXPECT_EQ(KaspiMethodCode("1"), "card");
  EXPECT_EQ(KaspiMethodCode(" Gold "), "gold");
}

TEST(ReceiptBody, ItemMembers) {
  TKassaCheckProduct a = Item(1, 10);
  // Has both nkt and Barcode on purpose: the nkt goes out as ntin and suppresses the barcode. The
  // second item, with a barcode alone, sends it.
  a.nkt = "04600000000001";
  a.Barcode = "4601234567890";
  a.ndspr = 12;
  a.Mark = " 010460 ";
  TKassaCheckProduct b = Item(1.5L, 2);
  b.Barcode = "4601234567890";
  b.ndspr = 12.5L;  // halves to even
  TKassaCheckProduct c = Item(1, 1);
  TKassaCheckParam r = Receipt(kSale, {a, b, c});
  r.ProductTypes = {2, 0};

  Json body = Build(r, /*use_nds=*/true);
  // A reference into body, valid only until body is assigned again further down; after that, read
  // through body.
  const Json& items = body["cart_items"];
  EXPECT_EQ(items[0]["ntin"], "04600000000001");
  EXPECT_FALSE(items[0].contains("barcode"));
  EXPECT_EQ(items[0]["nds_percentage"], 12);
  // The mark keeps its surrounding spaces, unlike ids and method codes, which are trimmed.
  EXPECT_EQ(items[0]["marking_codes"], Json::array({" 010460 "}));
  EXPECT_EQ(items[0]["product_type"], 2);
  EXPECT_EQ(items[1]["barcode"], "4601234567890");
  EXPECT_EQ(items[1]["nds_percentage"], 12);
  EXPECT_EQ(items[1]["quantity"], 1.5);
  EXPECT_EQ(items[1]["product_type"], 1);
  EXPECT_EQ(items[2]["product_type"], 1);
  // Even with use_nds on, an item whose ndspr was left at its default sends no percentage.
  EXPECT_FALSE(items[2].contains("nds_percentage"));
  EXPECT_FALSE(items[2].contains("marking_codes"));

  body = Build(r, /*use_nds=*/false);
  EXPECT_FALSE(body["cart_items"][0].contains("nds_percentage"));
}

// The whole text must be a number from 1 to 5. "5kg" gives 1, not 5, so a parser that stops at the
// first non-digit is not enough.
TEST(ReceiptBody, UnitIdIsOneToFiveElseOne) {
  const std::pair<const char*, int> cases[] = {{"1", 1}, {"3", 3},  {"5", 5},  {"0", 1},   {"6", 1},
                                               {"7", 1}, {"-2", 1}, {"kg", 1}, {"5kg", 1}, {"", 1}};
  for (const auto& [units, want] : cases) {
    TKassaCheckProduct p = Item(1, 10);
    p.Units = units;
    EXPECT_EQ(Build(Receipt(kSale, {p}))["cart_items"][0]["unit_id"], want) << '"' << units << '"';
  }
}

// Adds the sources from weakest to strongest without clearing the earlier ones, so each step
// proves precedence: TransactionId beats the FiscalSign of the return basis, which beats
// FiscalNumber. Whichever wins loses its braces, hyphens and outer spaces.
TEST(ReceiptBody, SaleOperationIdOfAReturn) {
  TKassaCheckParam r = Receipt(kSaleReturn, {Item(1, 10)});
  // A basis record with an empty FiscalSign must not win; the id still comes from FiscalNumber.
  r.ReturnBasisDetails = {TReturnBasisDetailModel{}};
  r.FiscalNumber = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
  EXPECT_EQ(Build(r)["sale_operation_id"], "AAAAAAAABBBBCCCCDDDDEEEEEEEEEEEE");
  r.ReturnBasisDetails[0].FiscalSign = "FS-1";
  EXPECT_EQ(Build(r)["sale_operation_id"], "FS1");
  r.TransactionId = " tx-9 ";
  EXPECT_EQ(Build(r)["sale_operation_id"], "tx9");
  // The sources stay filled in, so the operation type alone removes the member.
  r.OperationType = kSale;
  EXPECT_FALSE(Build(r).contains("sale_operation_id"));
  r.OperationType = kSaleReturn;
  r.TransactionId = r.FiscalNumber = "";
  r.ReturnBasisDetails.clear();
  EXPECT_FALSE(Build(r).contains("sale_operation_id"));
}

// The two kaspi_* members go out together or not at all. They need a card payment of a nonzero
// amount, an operation id, a method, a sale or its return, and a declaration long enough to hold
// the fields. Each step below breaks one of these conditions.
TEST(ReceiptBody, KaspiPaymentFields) {
  TKassaCheckParam r = Receipt(kSale, {Item(1, 10)});
  r.Payment = {{1, 10, ""}};
  r.KaspiOperationId = " op-1 ";
  r.MethodKaspi = "0";
  Warnings w;
  Json body = Build(r, false, &w);
  EXPECT_EQ(body["kaspi_operation_id"], "op-1");
  EXPECT_EQ(body["kaspi_payment_method"], "qr");
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  // Gives the position in the key list of the first body, or the list's size for a missing key. A
  // missing right-hand key would therefore pass EXPECT_LT, which is why the values are checked
  // first.
  const auto at = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_LT(at("payment_details"), at("kaspi_operation_id"));
  EXPECT_LT(at("kaspi_payment_method"), at("cart_items"));
  EXPECT_TRUE(w.messages.empty());

  // An id without a method is the incomplete case: neither field is sent and exactly one warning
  // says what was there. The id is logged trimmed.
  r.MethodKaspi = "";
  body = Build(r, false, &w);
  EXPECT_FALSE(body.contains("kaspi_operation_id"));
  EXPECT_EQ(w.messages,
            std::vector<std::string>{"WARN|Kaspi terminal payment is incomplete, kaspi_* fields not sent|"
                                     "kaspi_operation_id=op-1 method="});

  // Cleared so that the final check covers only the steps from here on: a receipt to which the
  // fields do not apply drops them silently.
  w.messages.clear();
  r.MethodKaspi = "1";
  r.Payment = {{1, 0, ""}, {0, 10, ""}};  // a card payment of nothing is no card payment
  EXPECT_FALSE(Build(r, false, &w).contains("kaspi_operation_id"));
  r.Payment = {{1, 10, ""}};
  r.OperationType = kPurchase;  // only sales and their returns
  EXPECT_FALSE(Build(r, false, &w).contains("kaspi_operation_id"));
  r.OperationType = kSaleReturn;
  EXPECT_TRUE(Build(r, false, &w).contains("kaspi_operation_id"));
  // Only StructSize changes after the step that did send the fields, and KaspiOperationId is still
  // filled in. The builder has to go by the declared size, since for such a host the memory past
  // it is not part of the struct.
  r.StructSize = offsetof(TKassaCheckParam, Product);  // a host with the older, shorter declaration
  EXPECT_FALSE(Build(r, false, &w).contains("kaspi_operation_id"));
  EXPECT_TRUE(w.messages.empty());
}

TEST(ReceiptBody, ItemNames) {
  // Cutting to 50 characters leaves 47 letters and 3 spaces, so the name must be trimmed again
  // after the cut to end at 47.
  const std::string sixty = std::string(47, 'x') + "   " + std::string(10, 'y');
  EXPECT_EQ(CleanItemName(sixty), std::string(47, 'x'));
  EXPECT_EQ(CleanItemName("   "), "-");
  EXPECT_EQ(CleanItemName("  Хлеб  "), "Хлеб");
  std::string cyrillic;
  for (int i = 0; i < 60; ++i) cyrillic += "Ж";
  // The limit counts characters, not bytes; cutting at 50 bytes would keep only 25 of these
  // letters.
  EXPECT_EQ(CleanItemName(cyrillic).size(), 50u * 2);  // 50 letters of 2 bytes
}

// 0xFF and 0xFE never occur in UTF-8, and a lone 0xC3 is a lead byte without its continuation. The
// text must still parse, an empty ExternalGuid must still yield a 32-character id, and a receipt
// without products must give an empty array rather than no member.
TEST(ReceiptBody, HostileInputStillGivesJson) {
  TKassaCheckProduct p = Item(1, 10);
  p.Name = std::string(5000, 'a') + "\xFF\xFE";
  p.Barcode = "\xC3";
  TKassaCheckParam r = Receipt(kSale, {p});
  r.ExternalGuid = "";
  const Json body = Build(r);
  const std::string text = body.dump();  // throws on invalid UTF-8
  EXPECT_EQ(Json::parse(text), body);
  EXPECT_EQ(body["operation_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(Build(Receipt(kSale, {}))["cart_items"], Json::array());
}

// The text is written in one pass: it must be what the library's dump() makes of the same members,
// its log copy what MaskJsonSecrets makes of it, and the journal's pieces the text without the id.
TEST(ReceiptBody, TheTextIsTheLibrarysOwnAndItsLogCopyHidesTheBuyer) {
  // Name, code and mark land in three different members, so each can be given its own awkward
  // bytes. Quantity, discount and ndspr are set so that the numeric and optional members are
  // written too.
  const auto line = [](std::string name, std::string code, std::string mark) {
    TKassaCheckProduct p = Item(1.5L, 10.01L, 0.5L);
    p.Name = std::move(name);
    p.nkt = std::move(code);
    p.Mark = std::move(mark);
    p.ndspr = 12;
    return p;
  };
  struct Case {
    const char* name;
    TKassaCheckParam receipt;
  };
  TKassaCheckParam kaspi = Receipt(kPurchase, {line("Хлеб", "", "")});
  kaspi.Payment = {{1, 15, ""}};
  kaspi.KaspiOperationId = "op\"1";
  kaspi.MethodKaspi = "1";
  kaspi.ClientInn = "990140000123";
  TKassaCheckParam refund = Receipt(kSaleReturn, {line("Сок", "046", "")});
  refund.TransactionId = "sale\u0000\x01";
  refund.ClientInn = "\xff";
  TKassaCheckParam guid = Receipt(kSale, {line("a", "", "")});
  guid.ExternalGuid = "{id\\\"\n\x7f}";
  const Case cases[] = {
      {"quotes, backslashes and controls", Receipt(kSale, {line("a\"b\\c\t\n\x01", "x\"", "m\\")})},
      {"a name that looks like a secret", Receipt(kSale, {line(R"(x","token":"t)", R"("pwd":1)", "")})},
      {"broken bytes", Receipt(kSale, {line("Молоко\xff\xd0", "\xc0\xaf", "\xed\xa0\x80")})},
      {"four-byte characters and a long name", Receipt(kSale, {line(std::string(300, 'z') + "😀", "", "")})},
      {"the Kaspi fields and the buyer", kaspi},
      {"a return with its sale's id", refund},
      {"an id with a backslash and controls", guid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReceiptBody body = BuildReceiptBody(c.receipt, true, {});
    // The first pass checks the body as built; the second replaces the id with one that needs
    // escaping and repeats the checks, since Text, OperationId, the log copy and the two pieces
    // must stay in step after SetOperationId.
    for (const char* id : {"", "NEW\\id\"\x01"}) {
      if (*id != '\0') body.SetOperationId(id);
      Json tree = Json::parse(body.Text);
      EXPECT_EQ(tree.dump(), body.Text);
      EXPECT_EQ(body.LogText(), MaskJsonSecrets(body.Text));
      EXPECT_EQ(tree["operation_id"], body.OperationId);
      if (*id != '\0') {
        EXPECT_EQ(body.OperationId, id);
      }
      EXPECT_EQ(tree["total_price"], body.TotalPrice);
      // Erased last, because the checks above need the full tree. The pieces must join into valid
      // JSON, so one of the commas around the id has to go with it:
      // {"a":1,"operation_id":"x","b":2} leaves {"a":1,"b":2}.
      tree.erase("operation_id");
      EXPECT_EQ(tree.dump(), std::string(body.BeforeId()) + std::string(body.AfterId()));
    }
  }
  // Shows the masking with a literal number, independent of MaskJsonSecrets: the text to send
  // holds the buyer's number, and the log copy holds it nowhere.
  const TReceiptBody buyer = BuildReceiptBody(kaspi, false, {});
  EXPECT_NE(buyer.Text.find(R"("buyer_iin_bin":"990140000123")"), std::string::npos);
  EXPECT_NE(buyer.LogText().find(R"("buyer_iin_bin":"***")"), std::string::npos);
  EXPECT_EQ(buyer.LogText().find("990140000123"), std::string::npos);
}

// What the builder cannot send as it stands, it refuses, saying which number is at fault.
TEST(ReceiptBody, RefusesNumbersItCannotSend) {
  struct Case {
    const char* name;
    TKassaCheckParam receipt;
    const char* message;
  };
  constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
  constexpr long double kInf = std::numeric_limits<long double>::infinity();
  // Uses one valid line, so that only the payments can be at fault.
  const auto paid = [](std::vector<TKassaCheckPayment> payments) {
    TKassaCheckParam r = Receipt(kSale, {Item(1, 1)});
    r.Payment = std::move(payments);
    return r;
  };
  // Limits apply to the magnitude, after rounding to cents: -1e13 is refused, and
  // 9999999999999.996 too, because it would go out as 10000000000000.00. Sums are checked as well:
  // 2 x 5e12 reaches 1e13, and a markup of 1e12 on a quantity of 0.001 makes a unit price near
  // 1e15. Lines and payments are numbered from 1 in the messages. 1e4000L stays finite only where
  // long double has a wider range than double.
  const Case cases[] = {
      {"quantity not a number", Receipt(kSale, {Item(kNaN, 1)}), "строка 1: количество не является числом"},
      {"price infinite", Receipt(kSale, {Item(1, 1), Item(1, -kInf)}), "строка 2: цена не является числом"},
      {"receipt discount not a number", Receipt(kSale, {Item(1, 1)}, kNaN),
       "скидка на чек не является числом"},
      {"payment infinite", paid({{0, kInf, ""}}), "оплата 1: сумма не является числом"},
      // From 13 whole digits on, a sum goes out without its cents, or as hundreds of digits.
      {"price of 1e308", Receipt(kSale, {Item(1, 1e308L)}), "строка 1: цена вне допустимого диапазона"},
      {"quantity of 1e308", Receipt(kSale, {Item(1e308L, 1)}),
       "строка 1: количество вне допустимого диапазона"},
      {"quantity of -1e13", Receipt(kSale, {Item(-1e13L, 0)}),
       "строка 1: количество вне допустимого диапазона"},
      {"line discount of 1e13", Receipt(kSale, {Item(1, 1, 1e13L)}),
       "строка 1: скидка вне допустимого диапазона"},
      {"line markup of -1e13", Receipt(kSale, {Item(1, 1, 0, -1e13L)}),
       "строка 1: наценка вне допустимого диапазона"},
      {"receipt discount of 1e13", Receipt(kSale, {Item(1, 1)}, 1e13L),
       "скидка на чек вне допустимого диапазона"},
      {"receipt markup of 1e13", Receipt(kSale, {Item(1, 1)}, 0, 1e13L),
       "наценка на чек вне допустимого диапазона"},
      {"payment that goes out as 10^13", paid({{0, 9999999999999.996, ""}}),
       "оплата 1: сумма вне допустимого диапазона"},
      {"payment beyond a double", paid({{0, 1, ""}, {0, 1e4000L, ""}}),
       "оплата 2: сумма вне допустимого диапазона"},
      // Numbers in range whose sums are not.
      {"line of price times quantity", Receipt(kSale, {Item(2, 5e12L)}),
       "суммы чека вне допустимого диапазона"},
      {"two lines", Receipt(kSale, {Item(1, 5e12L), Item(1, 5e12L)}), "суммы чека вне допустимого диапазона"},
      {"two payments", paid({{0, 5e12L, ""}, {1, 5e12L, ""}}), "суммы чека вне допустимого диапазона"},
      {"receipt markup on a tiny quantity", Receipt(kSale, {Item(0.001L, 1)}, 0, 1e12L),
       "суммы чека вне допустимого диапазона"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Must throw; reaching the next statement is the failure. Only TReceiptError is caught, so
      // another exception type also fails the test.
      Build(c.receipt);
      ADD_FAILURE() << "built";
    } catch (const TReceiptError& e) {
      EXPECT_EQ(e.what(), "Чек не отправлен: " + std::string(c.message));
    }
  }
}

// The opposite fault: the largest amounts and quantities a till can have still go out, to the cent.
TEST(ReceiptBody, TheLargestNumbersInRangeGoOut) {
  struct Case {
    const char* name;
    TKassaCheckParam receipt;
    // Compared through dump() because quantity is a JSON number, while price and total are
    // strings.
    const char* quantity;  // as the JSON text writes it
    const char* price;
    const char* total;
  };
  // As a host's JSON gives them: doubles.
  const long double kLargest = 9999999999999.99;
  TKassaCheckParam paid = Receipt(kSale, {Item(1, kLargest)});
  paid.Payment = {{0, kLargest, ""}};
  // Just under the 1e13 limit, where neighbouring doubles are about 0.002 apart, so cents still
  // survive rounding. The quantity case gives 9999999999999.99 x 0.01 = 99999999999.9999, which
  // rounds to 100000000000.00; the discount cases leave 9999999999999.99 - 9999999999999.98 =
  // 0.01.
  const Case cases[] = {
      {"price", paid, "1", "9999999999999.99", "9999999999999.99"},
      {"negative price", Receipt(kSale, {Item(1, -kLargest)}), "1", "9999999999999.99", "9999999999999.99"},
      {"quantity", Receipt(kSale, {Item(kLargest, 0.01)}), "9999999999999.99", "0.01", "100000000000.00"},
      {"quantity in grams", Receipt(kSale, {Item(999999999999.999, 10)}), "999999999999.999", "10.00",
       "9999999999999.99"},
      {"discount", Receipt(kSale, {Item(1, kLargest, 9999999999999.98)}), "1", "9999999999999.99", "0.01"},
      {"receipt discount", Receipt(kSale, {Item(1, kLargest)}, 9999999999999.98), "1", "9999999999999.99",
       "0.01"},
      {"receipt markup", Receipt(kSale, {Item(1, 0.01)}, 0, 9999999999999.98), "1", "9999999999999.99",
       "9999999999999.99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json body = Build(c.receipt);
    EXPECT_EQ(body["cart_items"][0]["quantity"].dump(), c.quantity);
    EXPECT_EQ(body["cart_items"][0]["price"], c.price);
    EXPECT_EQ(body["total_price"], c.total);
  }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A host may have switched the process to a locale with a decimal comma; nothing we send may change.
TEST(ReceiptBody, NumbersIgnoreTheHostLocale) {
  // Copied into a string because a later setlocale call may overwrite the buffer it returns.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // The Russian locale, with its decimal comma, by the name each system gives it.
#if defined(_WIN32)
  const char* russian = "Russian_Russia.1251";
#else
  const char* russian = "ru_RU.UTF-8";
#endif
  // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
  if (std::setlocale(LC_ALL, russian) == nullptr) GTEST_SKIP() << "no " << russian << " locale here";
  TKassaCheckProduct p = Item(1.5L, 10.25L);
  p.ndspr = 12;
  // Building, parsing and dumping all happen under the Russian locale; it is put back before the
  // checks, because it belongs to the whole process and later tests would inherit it.
  const std::string text = Build(Receipt(kSale, {p}, 0.5L), true).dump();
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_NE(text.find(R"("quantity":1.5,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("price":"10.25")"), std::string::npos) << text;
  // 1.5 x 10.25 = 15.375, rounded to 15.38, less the receipt discount of 0.50.
  EXPECT_NE(text.find(R"("total_price":"14.88")"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvel
