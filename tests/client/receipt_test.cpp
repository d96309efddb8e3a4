// Receipts against the emulated service: from the host's request to its result, and every way the
// exchange can go wrong on the way, each ending with the status, message and code the host acts on.
#include <gmock/gmock.h>

#include <limits>

#include "client_fixture.hpp"
#include "settings/settings_store.hpp"

namespace quorvel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Name, quantity, price and discount are the only fields set here; a test that needs VAT or a
// markup sets it on the returned product, and the rest stay at the type's defaults.
TKassaCheckProduct Line(std::string name, long double qty, long double price, long double discount = 0) {
  TKassaCheckProduct p;
  p.Name = std::move(name);
  p.Quantity = qty;
  p.Price = price;
  p.Discount = discount;
  return p;
}

// The type is the host's number, which differs from the one sent to the service: 2 (sale) goes out
// as 0, 3 (sale return) as 1 and 0 (purchase) as 2. TotalSumm, Change and receipt-wide discounts
// or markups are left for the caller to set.
TKassaCheckParam Receipt(uint8_t type, std::vector<TKassaCheckProduct> lines,
                         std::vector<TKassaCheckPayment> payments) {
  TKassaCheckParam r;
  r.OperationType = type;
  r.Product = std::move(lines);
  r.Payment = std::move(payments);
  return r;
}

// A cash sale of one line of 100.
TKassaCheckParam SmallSale() {
  // The first member of a payment is its kind. The results tested below show 0 as cash, 1 as card
  // and 4 as mobile.
  return Receipt(2, {Line("Товар", 1, 100)}, {{0, 100, ""}});
}

// The closing "\r\n" is left out, because the tests add it themselves and sometimes expect a
// transport error in front of this line.
std::string TimeoutLine(const std::string& id) {
  return "Kaspi: receipt status timeout. operation_id=" + id +
         ". Verify the receipt via /receipt/status before re-issuing.";
}

class ReceiptTest : public ClientTest {
 protected:
  // Login has to come before the two clears: the tests compare exact numbers of pauses and
  // requests, and whatever the login left behind would be counted with those of the receipt.
  void SetUp() override {
    ClientTest::SetUp();
    LogIn();
    clock_->ClearSleeps();
    emu_->ClearJournal();
  }

  // The body of the last receipt the service got.
  Json SentBody() const {
    // With no receipt posted the result is a null Json, so a test can ask for the body without
    // checking first. After several receipts only the newest counts, which lets table tests call
    // this without clearing the journal.
    const auto posts = Requests(path::kCreate);
    return posts.empty() ? Json() : Json::parse(posts.back().body);
  }
  // Call this only after a receipt has reached the service: value() throws on the null Json that
  // SentBody gives for an empty journal.
  std::string SentId() const { return SentBody().value("operation_id", ""); }

  // What every registered receipt carries, whatever its kind: the ticket of the service, the id that was
  // sent, two polls with one pause of the service's interval between them.
  void ExpectRegistered(const TGeneralCheckReport& r) {
    // The request and pause counts below run from the last clear, so a test that registers a
    // second receipt must clear both the journal and the sleeps in between, or these checks fail.
    EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
    EXPECT_EQ(r.ErrorMessage, "");
    EXPECT_EQ(r.ErrorCode, "");
    EXPECT_EQ(r.TransactionId, SentId());
    EXPECT_EQ(r.Check_number.size(), 10u);
    // The link behind the QR code has to carry the same ticket number as Check_number, or the
    // printed receipt would point at another one.
    EXPECT_THAT(r.Qr_data, HasSubstr("i=" + r.Check_number));
    EXPECT_EQ(r.Company.Name, "ТОО «Тестовая организация»");
    EXPECT_EQ(r.Company.Bin, "123456789012");
    EXPECT_EQ(r.Company.Operator_name, "ofd.test");
    EXPECT_EQ(r.Kassa.OfdName, kOfdShortName);
    EXPECT_EQ(r.Kassa.Id, "41250");
    EXPECT_EQ(r.Kassa.Reg_number, "010102030405");  // an identifier keeps its leading zero
    EXPECT_EQ(r.Kassa.Factory_number, "QRV000123456");
    // With no open shift the fallback gives "-1", so the check fails with a readable difference
    // instead of reading an empty optional.
    EXPECT_EQ(r.Kassa.Shift, std::to_string(emu_->OpenShiftNumber().value_or(-1)));
    EXPECT_EQ(Requests(path::kStatus).size(), 2u);
    EXPECT_THAT(clock_->Sleeps(), ElementsAre(1000ms));
  }
};

TEST_F(ReceiptTest, CashSaleFromBodyToResult) {
  // The lines come to 2 x 150 - 10 + 450.5 = 740.50, while the host's TotalSumm is set to 890.5.
  // The two differ, so the test shows which one ends up in the request.
  TKassaCheckParam sale = Receipt(2, {Line("Хлеб", 2, 150, 10), Line("Молоко", 1, 450.5)}, {{0, 1000, ""}});
  sale.TotalSumm = 890.5;
  sale.Change = 109.5;
  const TGeneralCheckReport r = client_.IntMoneyCheck(sale);
  ExpectRegistered(r);
  const Json body = SentBody();
  EXPECT_EQ(body["operation_type"], 0);
  // The total sent is worked out from the lines, 290 + 450.50, and not taken from the host's
  // TotalSumm.
  EXPECT_EQ(body["total_price"], "740.50");
  EXPECT_EQ(r.Check_type, "Продажа");
  EXPECT_EQ(r.Check_typeI, 2);
  EXPECT_EQ(r.Document_number, "1");
  EXPECT_EQ(r.Payments.Cash, "1000");
  EXPECT_EQ(r.Payments.Change, "109.5");
  // This figure follows the host's own numbers, 890.5 - 109.5 = 781, and not the 740.50 of the
  // request.
  EXPECT_EQ(r.Payments.Summ, "781");
  // A kind of payment that was not used comes back as an empty string, not as "0".
  EXPECT_EQ(r.Payments.Cart, "");
  EXPECT_EQ(r.Discount, 10);
  ASSERT_EQ(r.Sale_items.size(), 2u);
  EXPECT_EQ(r.Sale_items[1].Name, "Молоко");
}

// The buyer's identification number is personal data: the service gets it as it is, the day's API
// log only masked.
TEST_F(ReceiptTest, TheBuyersIdentificationNumberReachesTheServiceButNotTheLog) {
  const std::string iin = "990140000123";
  TKassaCheckParam sale = SmallSale();
  sale.ClientInn = iin;
  ExpectRegistered(client_.IntMoneyCheck(sale));
  EXPECT_EQ(SentBody()["buyer_iin_bin"], iin);

  const std::vector<std::string> posts = LogMessages("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_THAT(posts[0], HasSubstr(R"("buyer_iin_bin":"***")"));
  // Without this check a log line that had lost its whole body, or masked all of it, would pass as
  // well.
  EXPECT_THAT(posts[0], HasSubstr(R"("operation_id":")" + SentId() + "\""));  // the rest as it was sent
  // The whole API log is searched, not just the POST line, since the number could also turn up in
  // an entry for an answer or a status request.
  for (const std::string& line : log_->GetLog("LogApi_" + std::string(kClientLogTable)))
    EXPECT_THAT(line, ::testing::Not(HasSubstr(iin)));
}

// A return goes out without a discount member: the discount is folded into the unit price, which
// is then rounded so that price times quantity does not exceed what the sale brought in.
TEST_F(ReceiptTest, SaleReturnIsRepricedAndRefersToTheSale) {
  const TKassaCheckProduct line = Line("Сок", 3, 10, 1);
  const TGeneralCheckReport sale = client_.IntMoneyCheck(Receipt(2, {line}, {{0, 29, ""}}));
  ASSERT_EQ(sale.Status, "Ok") << sale.ErrorMessage;
  // ExpectRegistered below expects the two polls and one pause of a single receipt, so those of
  // the sale must go first.
  clock_->ClearSleeps();
  emu_->ClearJournal();

  // The payment matches the repriced total, 3 x 9.66 = 28.98, and not the 29 paid at the sale.
  TKassaCheckParam back = Receipt(3, {line}, {{0, 28.98L, ""}});
  // The host hands back the id from the sale's result. It becomes sale_operation_id, while the
  // return gets an operation_id of its own.
  back.TransactionId = sale.TransactionId;
  const TGeneralCheckReport r = client_.IntMoneyCheck(back);
  ExpectRegistered(r);
  EXPECT_EQ(r.Check_type, "Возврат продажи");
  const Json body = SentBody();
  EXPECT_EQ(body["operation_type"], 1);
  EXPECT_EQ(body["sale_operation_id"], sale.TransactionId);
  // 29 net over 3 pieces: 9.67 would give 29.01, so one cent less.
  EXPECT_EQ(body["cart_items"][0]["price"], "9.66");
  EXPECT_EQ(body["total_price"], "28.98");
  // The dump is searched as text, so a discount left at any level of the body is caught, on a line
  // or on the receipt.
  EXPECT_EQ(body.dump().find("discount_sum"), std::string::npos);
}

// A free line (a gift at 0) among paid ones keeps its nothing under a receipt-wide markup or discount:
// charged the rounding's cent it costs the buyer, and a discount on it the service refuses.
TEST_F(ReceiptTest, AFreeLineTakesNoShareOfTheReceiptMarkupOrDiscount) {
  struct Case {
    const char* name;
    std::vector<TKassaCheckProduct> lines;
    long double discount, markup;
    const char* total;
    std::vector<std::string> prices, receipt_discounts;  // "": no member
  };
  const TKassaCheckProduct paid = Line("Кофе", 1, 1);
  const TKassaCheckProduct gift = Line("Подарок", 1, 0);
  // A receipt discount and a markup travel differently. A discount of 1 over three lines of 1
  // leaves the prices alone and goes out as 0.33, 0.33 and 0.34 in receipt_discount_sum; a markup
  // of 1 is worked into the prices, 4 / 3 giving 1.33, 1.33 and 1.34. The leftover cent lands on
  // the last paid line even when a gift follows it.
  const Case cases[] = {
      {"gift last, receipt discount",
       {paid, paid, paid, gift},
       1,
       0,
       "2.00",
       {"1.00", "1.00", "1.00", "0.00"},
       {"0.33", "0.33", "0.34", ""}},
      {"gift last, receipt markup",
       {paid, paid, paid, gift},
       0,
       1,
       "4.00",
       {"1.33", "1.33", "1.34", "0.00"},
       {"", "", "", ""}},
      {"two gifts last, receipt markup",
       {paid, paid, paid, Line("Подарок", 2, 0)},
       0,
       1,
       "4.00",
       {"1.33", "1.33", "1.34", "0.00"},
       {"", "", "", ""}},
      {"gift first, receipt markup",
       {gift, paid, paid},
       0,
       1,
       "3.00",
       {"0.00", "1.50", "1.50"},
       {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The payment is read from the expected total, so each receipt is paid exactly and a refusal
    // cannot come from a short payment.
    TKassaCheckParam sale = Receipt(2, c.lines, {{0, std::stold(c.total), ""}});
    sale.DiscountM = c.discount;
    sale.MarkupM = c.markup;
    const TGeneralCheckReport r = client_.IntMoneyCheck(sale);
    EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
    const Json body = SentBody();
    EXPECT_EQ(body["total_price"], c.total);
    // This must be an ASSERT: the loop below indexes cart_items by the expected lines, and a
    // shorter array would be read past its end.
    ASSERT_EQ(body["cart_items"].size(), c.prices.size());
    for (size_t i = 0; i < c.prices.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i + 1));
      const Json& item = body["cart_items"][i];
      EXPECT_EQ(item["price"], c.prices[i]);
      // The empty default makes a missing member equal to the "" of the table, so a gift that was
      // sent a discount of "0.00" would fail here.
      EXPECT_EQ(item.value("receipt_discount_sum", ""), c.receipt_discounts[i]);
    }
  }
}

// The fractional quantity checks that it is multiplied before rounding to cents: 12.5 x 40 =
// 500.00.
TEST_F(ReceiptTest, PurchaseFromBodyToResult) {
  const TGeneralCheckReport r =
      client_.IntMoneyCheck(Receipt(0, {Line("Металлолом", 12.5, 40)}, {{0, 500, ""}}));
  ExpectRegistered(r);
  EXPECT_EQ(SentBody()["operation_type"], 2);
  EXPECT_EQ(SentBody()["total_price"], "500.00");
  EXPECT_EQ(r.Check_type, "Покупка");
  EXPECT_EQ(r.Payments.Cash, "500");
}

TEST_F(ReceiptTest, CardSaleCarriesTheTerminalPaymentAndVat) {
  TKassaAuthorization settings = Settings();
  // VAT is switched on in the settings before logging in again, so the receipt below is built with
  // it. The second login may leave pauses behind, hence the clear after it.
  settings.UseNds = "1";
  LogIn(settings);
  clock_->ClearSleeps();
  TKassaCheckProduct line = Line("Наушники", 1, 500);
  line.ndspr = 12;
  // The tax is contained in the price, not added to it: 500 x 12 / 112 = 53.57.
  line.nds = 53.57L;
  TKassaCheckParam sale = Receipt(2, {line}, {{1, 500, ""}});
  // The spaces around the id are there to be trimmed; the body below must carry it without them.
  sale.KaspiOperationId = " KSP-778 ";
  sale.MethodKaspi = "1";
  const TGeneralCheckReport r = client_.IntMoneyCheck(sale);
  ExpectRegistered(r);
  const Json body = SentBody();
  EXPECT_EQ(body["kaspi_operation_id"], "KSP-778");
  EXPECT_EQ(body["kaspi_payment_method"], "card");
  EXPECT_EQ(body["cart_items"][0]["nds_percentage"], 12);
  EXPECT_EQ(r.Payments.Cart, "500");
  EXPECT_EQ(r.Payments.Cash, "");
  ASSERT_EQ(r.Nds.size(), 1u);
  EXPECT_EQ(r.Nds[0].NdsPr, 12);
  EXPECT_DOUBLE_EQ(r.Nds[0].NdsSum, 53.57);
  EXPECT_DOUBLE_EQ(r.NDS_Cumulative, 53.57);
}

// ParseReceiptResult is called directly with a receipt and a final answer, with no exchange in
// between. That allows input the other tests do not send, such as several card payments or a type
// without a name.
TEST_F(ReceiptTest, ResultFromAFinalAnswer) {
  // The answer below has no company data, so name and BIN have to come from these stored settings.
  LoginData.Update([](TKassaAuthorization& s) {
    s.Name = "ТОО «Из настроек»";
    s.Bin = "050540004455";
  });
  // Two card payments of 30 and 20 show that they are not added up: the later one replaces the
  // earlier, giving "20" and not "50". Type 5 has no name, so Check_type stays empty while the
  // number is still passed on.
  TKassaCheckParam r = Receipt(5, {Line("a", 1, 10), Line("b", 1, 10), Line("c", 1, 10)},
                               {{1, 30, ""}, {0, 5, ""}, {1, 20, ""}, {4, 7.5L, ""}});
  r.Product[0].ndspr = 12;
  // As a host's JSON gives them: doubles, not the long doubles nearest to 1.2 and 2.4.
  r.Product[0].nds = 1.2;
  // The first and third lines share a rate, so their tax must merge into one entry, although a
  // line without a rate stands between them.
  r.Product[2].ndspr = 12;
  r.Product[2].nds = 2.4;
  r.Product[1].Discount = -3;  // only positive discounts and markups count
  r.Product[1].Markup = 2;
  // The ticket's numbers are text with leading zeros, which must survive into the result, and the
  // escaped slashes in the link must come out as plain ones.
  const Json answer = Json::parse(R"({"code":"ok","data":{"operation_id":"OP-9","status":2,
      "ticket":{"fpd":"0012","num_in_shift":4,"shift_number":"007","link":"https:\/\/ofd\/r?i=0012"}}})");
  const TGeneralCheckReport result = ParseReceiptResult(answer, r);
  EXPECT_EQ(result.Check_type, "");
  EXPECT_EQ(result.Check_typeI, 5);
  EXPECT_EQ(result.Check_number, "0012");
  EXPECT_EQ(result.TransactionId, "OP-9");
  EXPECT_EQ(result.Kassa.Shift, "007");
  EXPECT_EQ(result.Qr_data, "https://ofd/r?i=0012");
  EXPECT_EQ(result.Payments.Cart, "20");  // the last card payment
  EXPECT_EQ(result.Payments.Cash, "5");
  EXPECT_EQ(result.Payments.Mobile, "7.5");
  EXPECT_EQ(result.Company.Name, "ТОО «Из настроек»");
  EXPECT_EQ(result.Company.Bin, "050540004455");
  EXPECT_EQ(result.Discount, 0);
  EXPECT_EQ(result.Markup, 2);
  ASSERT_EQ(result.Nds.size(), 1u);
  EXPECT_EQ(result.Nds[0].NdsPr, 12);
  // Summed in doubles, 1.2 + 2.4 gives 3.5999999999999996: the host would print two different totals.
  EXPECT_EQ(result.Nds[0].NdsSum, 3.6);
  EXPECT_EQ(result.NDS_Cumulative, 3.6);
}

// How the polling ends: the number of status requests and pauses, and what the host gets.
TEST_F(ReceiptTest, PollingEdgeCases) {
  // Every case sends the same receipt as a new one: the journal's reissue rules are tested on their own.
  ASSERT_TRUE(WriteSetting(setting::ReissueVerification, "0"));
  using Arrange = std::function<void(Emulator&, ManualClock&)>;
  struct Case {
    const char* name;
    Arrange arrange;
    std::string code;     // "Ok" when empty
    std::string message;  // of an error
    // The number of polls includes those that failed or could not be read; pauses lists the length
    // of each wait, in order.
    size_t polls;
    std::vector<std::chrono::milliseconds> pauses;
  };
  const std::string status_path(path::kStatus);
  const auto script = [&](std::vector<Fault> faults) {
    // The faults are captured by copy, because the returned function runs later, when the
    // parameter is gone.
    return [faults](Emulator& e, ManualClock&) {
      for (const Fault& f : faults) e.Script(Role::kService, f);
    };
  };
  // The status values in these answers are 1 for in progress, 2 for registered and 3 for failed.
  const std::string in_progress = R"({"code":"ok","data":{"operation_id":"OP-1","status":1}})";
  const std::string registered = R"({"code":"ok","data":{"operation_id":"OP-1","status":2}})";
  // An interval that is 0 or no number falls back to two seconds, and 86400 is cut to 60. A bad
  // status answer costs one poll but does not end the polling: bad, in progress, registered makes
  // three polls with two pauses of 1 s.
  const Case cases[] = {
      {"final at the first poll", [](Emulator& e, ManualClock&) { e.SetPollsBeforeFinal(0); }, "", "", 1, {}},
      {"poll interval 0", [](Emulator& e, ManualClock&) { e.SetPollInterval(0); }, "", "", 2, {2s}},
      {"a day's poll interval is cut to a minute",
       [](Emulator& e, ManualClock&) { e.SetPollInterval(86400); },
       "",
       "",
       2,
       {60s}},
      {"poll interval that is not a number",
       script({Fault::Answer(200, R"({"code":"ok","data":{"operation_id":"OP-1","poll_interval":"soon"}})")
                   .OnPath(std::string(path::kCreate)),
               Fault::Answer(200, in_progress).OnPath(status_path),
               Fault::Answer(200, registered).OnPath(status_path)}),
       "",
       "",
       2,
       {2s}},
      {"malformed status answer counts as in progress",
       script({Fault::MalformedJson().OnPath(status_path)}),
       "",
       "",
       3,
       {1s, 1s}},
      {"5xx on a status request is polled again",
       script({Fault::Answer(503, "{}").OnPath(status_path)}),
       "",
       "",
       3,
       {1s, 1s}},
      {"status 3 on the second poll",
       [](Emulator& e, ManualClock&) { e.FailNextReceipt("validation_error", "Чек не прошёл проверку ОФД"); },
       "10008",
       "Чек не прошёл проверку ОФД\r\n",
       2,
       {1s}},
      {"token rejected between two polls",
       [status_path](Emulator& e, ManualClock& c) {
         // The hook runs during the pause, after the first poll was answered normally, so the 401
         // meets the second one. Scripted up front it would hit the first poll instead.
         c.OnSleep([&e, status_path] {
           e.Script(Role::kService, Fault::Detail(401, "Authentication failed").OnPath(status_path));
         });
       },
       "10003",
       "Token needs to be updated\rAuthentication failed\r\n",
       2,
       {1s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Defaults are restored before arrange runs, since the row may override them. Left-over
    // scripts go too, or a fault that one row did not use up would hit the next.
    emu_->SetPollsBeforeFinal(1);
    emu_->SetPollInterval(1);
    emu_->ClearScripts();
    emu_->ClearJournal();
    clock_->ClearSleeps();
    c.arrange(*emu_, *clock_);
    const TGeneralCheckReport r = client_.IntMoneyCheck(SmallSale());
    // The hook must not outlive its row, or it would go on scripting rejections during the pauses
    // of a later one.
    clock_->OnSleep(nullptr);
    EXPECT_EQ(r.Status, c.code.empty() ? "Ok" : "Error") << r.ErrorMessage;
    EXPECT_EQ(r.ErrorCode, c.code);
    EXPECT_EQ(Requests(path::kStatus).size(), c.polls);
    EXPECT_EQ(clock_->Sleeps(), c.pauses);
    // Every row got past the submit, so even a failed receipt must give the host an id to look it
    // up by.
    EXPECT_FALSE(r.TransactionId.empty());
    EXPECT_EQ(r.ErrorMessage, c.message);
  }
}

// Polling gives up after 30 tries. The outcome is then unknown rather than refused, so the list of
// shifts is not asked for in search of a reason.
TEST_F(ReceiptTest, InProgressForAllPollsEndsWithTheTimeoutMessageAndNoShiftCheck) {
  // Any number well above the limit of 30 keeps the receipt in progress for the whole test.
  emu_->SetPollsBeforeFinal(1000);
  const TGeneralCheckReport r = client_.IntMoneyCheck(SmallSale());
  const std::string id = SentId();
  EXPECT_EQ(r.Status, "Error");
  // The service holds the receipt and may still register it: the host must verify, never resend.
  EXPECT_EQ(r.ErrorCode, "10006");
  EXPECT_EQ(r.ErrorMessage, TimeoutLine(id) + "\r\n");
  EXPECT_EQ(r.TransactionId, id);
  EXPECT_EQ(Requests(path::kStatus).size(), 30u);
  // There are as many pauses as polls, because the wait also follows the last poll that found the
  // receipt in progress.
  EXPECT_EQ(clock_->Sleeps(), std::vector<std::chrono::milliseconds>(30, 1000ms));
  EXPECT_THAT(Requests(path::kShiftList), IsEmpty());
  EXPECT_THAT(LogMessages("TIMEOUT"), ElementsAre("operation_id=" + id));
}

TEST_F(ReceiptTest, FailuresOfEveryStatusRequestEndAsMaybeProcessed) {
  // Every case sends the same receipt as a new one: the journal's reissue rules are tested on their own.
  ASSERT_TRUE(WriteSetting(setting::ReissueVerification, "0"));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* first_line;
  };
  // The order matters: the second row stops the emulator for good, so a row that needs the service
  // has to stand before it. In that row the first poll is still answered, the first pause stops
  // the service, and the remaining 29 polls are refused.
  const Case cases[] = {
      {"5xx each time",
       [&] {
         // Thirty faults match the limit on polls: one fewer would let a normal answer through and
         // end the polling early.
         emu_->Script(Role::kService, Fault::Answer(502, "{}").OnPath(std::string(path::kStatus)).Times(30));
       },
       "EHTTPServerError: 502"},
      // Refused connections never reach the service: "10005", but the receipt was accepted already.
      {"service gone after accepting", [&] { clock_->OnSleep([this] { emu_->Stop(); }); },
       "EHTTPConnectError: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const TGeneralCheckReport r = client_.IntMoneyCheck(SmallSale());
    clock_->OnSleep(nullptr);
    const std::string id = SentId();
    EXPECT_EQ(r.Status, "Error");
    // The code is 10006 in both rows, although a refused connection gives 10005 when it happens at
    // the submit. Once the service has accepted the receipt, 10005 would tell the host that it was
    // never sent.
    EXPECT_EQ(r.ErrorCode, "10006");
    EXPECT_THAT(r.ErrorMessage, StartsWith(c.first_line));
    // The transport error comes first, to say what went wrong, and the advice to verify the
    // receipt closes the message.
    EXPECT_THAT(r.ErrorMessage, ::testing::EndsWith("\r\n" + TimeoutLine(id) + "\r\n"));
    EXPECT_EQ(r.TransactionId, id);
    EXPECT_EQ(clock_->Sleeps().size(), 30u);
    clock_->ClearSleeps();
  }
}

TEST_F(ReceiptTest, StatusThreeInEachErrorShape) {
  // Every case sends the same receipt as a new one: the journal's reissue rules are tested on their own.
  ASSERT_TRUE(WriteSetting(setting::ReissueVerification, "0"));
  struct Case {
    const char* name;
    std::string answer;
    std::string code;
    std::string message;
  };
  // The text comes from the error's message, then from the one at the top, and without either the
  // bare code is shown after "Kaspi: ". For a long shift a fixed line goes in front, unless the
  // service's text is that very line; for a missing shift the fixed line replaces the text. The
  // token line ends in "\r" alone, unlike the others.
  const Case cases[] = {
      {"error code of a long shift",
       R"({"data":{"status":3,"error":{"code":"shift_duration_exceeds","message":"Длительность смены не должна превышать 24 часа"}}})",
       "10001", "Shift needs to be closed\r\nДлительность смены не должна превышать 24 часа\r\n"},
      {"status as text, no active shift",
       R"({"data":{"status":"3","error":{"code":"active_shift_not_found","message":"Смена не найдена"}}})",
       "10002", "No active shift\r\n"},
      {"token error in the details, message at the top",
       R"({"message":"Токен истёк","data":{"status":3,"error":{"details":{"exception":"token_expired"}}}})",
       "10003", "Token needs to be updated\rТокен истёк\r\n"},
      {"duplicate",
       R"({"data":{"status":3,"error":{"code":"duplicate_receipt_operation","message":"Дубль"}}})", "10004",
       "Дубль\r\n"},
      {"long shift in the words of the fixed line",
       R"({"data":{"status":3,"error":{"code":"shift_duration_exceeds","message":"Shift needs to be closed"}}})",
       "10001", "Shift needs to be closed\r\n"},
      {"code at the top without a message", R"({"code":"kkm_disabled"})", "10007", "Kaspi: kkm_disabled\r\n"},
      {"validation", R"({"data":{"status":3,"error":{"code":"incorrect_price","message":"Неверная цена"}}})",
       "10008", "Неверная цена\r\n"},
      {"message only, fresh shift", R"({"data":{"status":3,"message":"ОФД не ответил"}})", "",
       "ОФД не ответил\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One row ends in a token error, and this reset keeps the client's bad-token state from
    // deciding the rows after it.
    client_.SetTokenBadForTests(false);
    // The fault is used once and answers the first poll, and a status of 3 ends the polling there.
    emu_->Script(Role::kService, Fault::Answer(200, c.answer).OnPath(std::string(path::kStatus)));
    const TGeneralCheckReport r = client_.IntMoneyCheck(SmallSale());
    EXPECT_EQ(r.Status, "Error");
    EXPECT_EQ(r.ErrorCode, c.code);
    EXPECT_EQ(r.ErrorMessage, c.message);
    EXPECT_EQ(r.TransactionId, SentId());
  }
  // This belongs to the last row: a refusal without a code makes the client look at the age of the
  // shift, and a fresh shift leaves the error code empty.
  EXPECT_THAT(LogMessages("SHIFT").back(), HasSubstr("; started 0 hours ago, not expired"));
}

// The submit fails: sent at most once, and the host learns whether the receipt may exist.
TEST_F(ReceiptTest, SubmitFailures) {
  // Every case sends the same receipt as a new one: the journal's reissue rules are tested on their own.
  ASSERT_TRUE(WriteSetting(setting::ReissueVerification, "0"));
  const std::string kUnreadable =
      "Kaspi: ответ сервиса на чек не удалось прочитать. Чек мог быть зарегистрирован - проверьте его перед "
      "повторной отправкой\r\n";
  // posts is what reached the service, not what was tried. id_reaches_host is true where the
  // receipt may exist, so that the host can look it up.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string code;
    std::string message_start;
    size_t posts;
    bool id_reaches_host;
  };
  const std::string create(path::kCreate);
  // Three outcomes are told apart. Where the request may have been processed, the code is 10006
  // and the id is kept; a clear refusal gives its own code and no id; a connection that was never
  // made gives 10005 with no post at all. The row that stops the service has to stay last, since
  // the loop does not start it again.
  const Case cases[] = {
      {"5xx", [&] { emu_->Script(Role::kService, Fault::Answer(502, "{}").OnPath(create)); }, "10006",
       "EHTTPServerError: 502", 1, true},
      {"connection dropped after the request went out",
       [&] { emu_->Script(Role::kService, Fault::Close().OnPath(create)); }, "10006",
       "EHTTPReceiveError: ", 1, true},
      {"no answer within the time-out",
       [&] {
         // The time-out of 200 ms is far below the 1500 ms the service hangs, so the client gives
         // up first. The settings are swapped in without a new login, and the end of the loop puts
         // the usual ones back.
         TKassaAuthorization quick = Settings();
         quick.Timeout = "200";
         client_.SetLoginDataInUse(quick);
         emu_->Script(Role::kService, Fault::Hang(1500ms).OnPath(create));
       },
       "10006", "EHTTPTimeout: ", 1, true},
      // Answers of 200 that are no receipt: the request reached the service, which may hold the receipt.
      {"malformed JSON", [&] { emu_->Script(Role::kService, Fault::MalformedJson().OnPath(create)); },
       "10006", kUnreadable, 1, true},
      {"an HTML page", [&] { emu_->Script(Role::kService, Fault::NotJson().OnPath(create)); }, "10006",
       kUnreadable, 1, true},
      {"an empty body", [&] { emu_->Script(Role::kService, Fault::Answer(200, "").OnPath(create)); }, "10006",
       kUnreadable, 1, true},
      {"JSON without an operation id",
       [&] { emu_->Script(Role::kService, Fault::Answer(200, R"({"code":"ok","data":{}})").OnPath(create)); },
       "10006", kUnreadable, 1, true},
      {"token rejected",
       [&] { emu_->Script(Role::kService, Fault::Detail(401, "Authentication failed").OnPath(create)); },
       "10003", "Token needs to be updated\rAuthentication failed\r\n", 1, false},
      {"validation refused",
       [&] {
         emu_->Script(Role::kService,
                      Fault::CodeMessage(400, "item_name_too_long", "Длинное имя").OnPath(create));
       },
       "10008", "Длинное имя\r\n", 1, false},
      {"service down", [&] { emu_->Stop(); }, "10005", "EHTTPConnectError: ", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.SetTokenBadForTests(false);
    // The posts are counted for each row, so those of the row before have to go.
    emu_->ClearJournal();
    c.arrange();
    const TGeneralCheckReport r = client_.IntMoneyCheck(SmallSale());
    EXPECT_EQ(r.Status, "Error");
    EXPECT_EQ(r.ErrorCode, c.code);
    EXPECT_THAT(r.ErrorMessage, StartsWith(c.message_start));
    // Only a receipt that certainly never left tells the operator so.
    EXPECT_EQ(r.ErrorMessage.find("Чек не отправлен") != std::string::npos, c.code == "10005")
        << r.ErrorMessage;
    if (c.code == "10005") {
      EXPECT_THAT(r.ErrorMessage, ::testing::EndsWith("\r\nЧек не отправлен.\r\n"));
    }
    EXPECT_EQ(Requests(path::kCreate).size(), c.posts);
    // A failed submit is not followed by polling, not even where the receipt may exist: checking
    // it is left to the host.
    EXPECT_THAT(Requests(path::kStatus), IsEmpty());
    if (c.id_reaches_host) {
      EXPECT_EQ(r.TransactionId, SentId());
      EXPECT_FALSE(r.TransactionId.empty());
    } else {
      EXPECT_EQ(r.TransactionId, "");
    }
    client_.SetLoginDataInUse(Settings());
  }
}

// A receipt the plug-in cannot send as it stands is the host's to fix: nothing goes out, not even the
// shift check, however old the shift.
TEST_F(ReceiptTest, AReceiptRefusedBeforeSendingAsksTheServiceNothing) {
  struct Case {
    const char* name;
    TKassaCheckParam receipt;
    std::string message;
  };
  TKassaCheckParam not_a_number = SmallSale();
  // NaN needs a check of its own, because comparisons with it are false and a plain range test
  // could let it through.
  not_a_number.Product[0].Price = std::numeric_limits<long double>::quiet_NaN();
  // In the second row each price of 6e12 is in range by itself, and only the sum of 1.2e13 is too
  // large, so checking line by line would not find it.
  const Case cases[] = {
      {"a price of 1e308", Receipt(2, {Line("Слиток", 1, 1e308)}, {{0, 100, ""}}),
       "EReceiptError: Чек не отправлен: строка 1: цена вне допустимого диапазона\r\n"},
      {"sums out of range", Receipt(2, {Line("Слиток", 1, 6e12), Line("Слиток", 1, 6e12)}, {{0, 100, ""}}),
       "EReceiptError: Чек не отправлен: суммы чека вне допустимого диапазона\r\n"},
      {"a price that is not a number", not_a_number,
       "EReceiptError: Чек не отправлен: строка 1: цена не является числом\r\n"},
  };
  // A shift of 25 hours would count as expired if the client looked at it. The expected 10008
  // therefore shows that the refusal came first, as does the empty SHIFT log.
  emu_->SetShiftAge(25h);
  clock_->Set(emu_->Now() + 1s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TGeneralCheckReport r = client_.IntMoneyCheck(c.receipt);
    EXPECT_EQ(r.Status, "Error");
    EXPECT_EQ(r.ErrorCode, "10008");
    EXPECT_EQ(r.ErrorMessage, c.message);
    EXPECT_EQ(r.TransactionId, "");
  }
  // The journal is read whole rather than by path, so a request of any kind would show.
  EXPECT_THAT(emu_->Journal(), IsEmpty());
  EXPECT_THAT(LogMessages("SHIFT"), IsEmpty());
}

// The opposite fault: the largest price and quantity in range are registered, to the cent.
TEST_F(ReceiptTest, TheLargestPriceAndQuantityInRangeAreRegistered) {
  struct Case {
    const char* name;
    TKassaCheckProduct line;
    long double paid;
    const char* price;
    const char* total;
  };
  // As a host's JSON gives them: doubles.
  const Case cases[] = {
      {"price", Line("Слиток", 1, 9999999999999.99), 9999999999999.99, "9999999999999.99",
       "9999999999999.99"},
      {"quantity", Line("Зерно", 9999999999999.99, 0.01), 100000000000, "0.01", "100000000000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TGeneralCheckReport r = client_.IntMoneyCheck(Receipt(2, {c.line}, {{0, c.paid, ""}}));
    EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
    const Json body = SentBody();
    // The quantity travels as a JSON number, while prices and totals are text with two decimals,
    // hence the comparison as double.
    EXPECT_EQ(body["cart_items"][0]["quantity"], static_cast<double>(c.line.Quantity));
    EXPECT_EQ(body["cart_items"][0]["price"], c.price);
    EXPECT_EQ(body["total_price"], c.total);
  }
}

// The service names the receipt by the id it answered with; a host that looks the receipt up by the one
// it sent would never find it.
TEST_F(ReceiptTest, AFailedReceiptCarriesTheIdTheServiceGaveIt) {
  emu_->Script(Role::kService,
               Fault::Answer(200, R"({"code":"ok","data":{"operation_id":"SRV-77","poll_interval":1}})")
                   .OnPath(std::string(path::kCreate)));
  // The path contains the id from the service's answer, so this failure is met only if the client
  // polls by that id and not by its own.
  emu_->Script(Role::kService, Fault::ReceiptFailed("validation_error", "Неверная цена")
                                   .OnPath(std::string(path::kStatus) + "SRV-77/"));
  const TGeneralCheckReport r = client_.IntMoneyCheck(SmallSale());
  EXPECT_EQ(r.Status, "Error");
  EXPECT_EQ(r.ErrorCode, "10008");
  EXPECT_FALSE(SentId().empty());
  // Without this the last check would prove nothing, as both ids could be the same.
  EXPECT_NE(SentId(), "SRV-77");
  EXPECT_EQ(r.TransactionId, "SRV-77");
}

TEST_F(ReceiptTest, LongShift) {
  struct Case {
    const char* name;
    std::chrono::hours age;
    bool scripted_refusal;  // a refusal no table row knows, instead of the service's own
    std::string code;
    std::string message;
    std::string decision;
  };
  // In the first row the emulator itself refuses and its code settles the matter, so no shift
  // decision is expected. In the other two the code is unknown and the age decides: 25 hours is
  // over the limit of 24 and gives 10001, 23 hours leaves the code empty.
  const Case cases[] = {
      {"the service says so", 25h, false, "10001",
       "Shift needs to be closed\r\nДлительность смены не должна превышать 24 часа. Закройте смену\r\n", ""},
      {"unknown refusal in a shift of 25 hours", 25h, true, "10001",
       "Shift needs to be closed\r\nОФД недоступен\r\n", "started 25 hours ago, expired"},
      {"unknown refusal in a shift of 23 hours", 23h, true, "", "ОФД недоступен\r\n",
       "started 23 hours ago, not expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->SetShiftAge(c.age);
    // The client's clock is put one second past the emulator's, so the age cannot fall just short
    // of a whole hour: 25 h and 1 s is logged as 25 hours.
    clock_->Set(emu_->Now() + 1s);
    if (c.scripted_refusal) {
      emu_->Script(
          Role::kService,
          Fault::CodeMessage(400, "ofd_unavailable", "ОФД недоступен").OnPath(std::string(path::kCreate)));
    }
    const TGeneralCheckReport r = client_.IntMoneyCheck(SmallSale());
    EXPECT_EQ(r.Status, "Error");
    EXPECT_EQ(r.ErrorCode, c.code);
    EXPECT_EQ(r.ErrorMessage, c.message);
    if (!c.decision.empty()) {
      EXPECT_THAT(LogMessages("SHIFT").back(), ::testing::EndsWith("; " + c.decision));
    }
  }
}

// A service whose front server closes connections sooner than the plug-in would stop using them:
// after every request, every second or every third one. Each receipt still leaves once and is
// registered.
class ShortKeepAliveTest : public ClientTest, public ::testing::WithParamInterface<int> {
 protected:
  // It has to be static, because the constructor calls it before the base class, and so the
  // object, exists.
  static emulator::Options Options(int requests) {
    emulator::Options options = DefaultOptions();
    options.keep_alive_requests = requests;
    return options;
  }
  // GetParam may be used this early because it is a static member of the parameter interface.
  ShortKeepAliveTest() : ClientTest(Options(GetParam())) {}
};

TEST_P(ShortKeepAliveTest, EveryReceiptLeavesOnceWhenTheServiceClosesFirst) {
  // This fixture builds on ClientTest and not on ReceiptTest, so nothing has logged in yet.
  LogIn();
  // A receipt takes a submit and two polls, three requests in all. With a limit of two per
  // connection the close therefore falls on a different step from one receipt to the next.
  for (int i = 0; i < 3; ++i) {
    const TGeneralCheckReport r = client_.IntMoneyCheck(SmallSale());
    EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
  }
  // More than three posts would mean that a receipt was sent again after a closed connection,
  // fewer that one was lost.
  EXPECT_EQ(Requests(path::kCreate).size(), 3u);
}
INSTANTIATE_TEST_SUITE_P(RequestsPerConnection, ShortKeepAliveTest, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace quorvel::testing
