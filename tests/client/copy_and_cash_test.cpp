// Receipt copies and cash operations against the emulated service.
#include <gmock/gmock.h>

#include <cmath>

#include "client_fixture.hpp"
#include "settings/settings_store.hpp"

namespace quorvel::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// Each test starts logged in, and Sale gives it a receipt the emulated service really holds.
class CopyTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    LogIn();
  }
  // A registered sale of 100.
  TGeneralCheckReport Sale() {
    TGeneralCheckReport r = client_.IntMoneyCheck(CashSale());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(r.Status, "Ok") << r.ErrorMessage;
    return r;
  }
};

TEST_F(CopyTest, LinkOfARegisteredReceiptByFiscalSignOrOperationId) {
  const TGeneralCheckReport sale = Sale();
  const std::string& id = sale.TransactionId;
  ASSERT_EQ(id.size(), 32u);
  // Writes the 32 characters in the braced form 8-4-4-4-12, which adds up to 32 again. The size is
  // asserted first because the cuts depend on it.
  const std::string braced = "{" + id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" +
                             id.substr(16, 4) + "-" + id.substr(20) + "}";
  // The same receipt is asked for by its fiscal sign and by its braced id; both must give the
  // sale's link.
  for (const std::string& kept : {sale.Check_number, braced}) {
    SCOPED_TRACE(kept);
    const TGeneralCheckReport copy = client_.IntCopyCheck({kept, "3"});
    EXPECT_EQ(copy.Status, "Ok") << copy.ErrorMessage;
    EXPECT_EQ(copy.Qr_data, sale.Qr_data);
    // The answer repeats the identifier as the host gave it, not the form that was sent.
    EXPECT_EQ(copy.Check_number, kept);
    EXPECT_EQ(copy.Kassa.Shift, "3");
    EXPECT_EQ(copy.Company.Name, "ТОО «Из настроек»");
    EXPECT_EQ(copy.Company.Bin, "990340001234");
    EXPECT_EQ(copy.Company.Operator_name, kOfdShortName);
    EXPECT_EQ(copy.Kassa.OfdName, kOfdShortName);
    EXPECT_EQ(copy.ErrorCode, "");
  }
  // The last request was for the braced form, so this shows that braces and hyphens are dropped on
  // the way out.
  EXPECT_EQ(Requests(path::kPrint).back().path, "/api/v1/receipt/print/" + id + "/");
}

// Whatever the host kept as the receipt's identifier, it names one receipt and nothing else.
TEST_F(CopyTest, IdentifierIsOnePathSegment) {
  // Gives the path that names a shift closing something it could close; the check after the loop
  // shows the shift is still open.
  emu_->SetShiftAge(std::chrono::hours(1));
  // Left is what the host kept, right the single path segment expected. Without an underscore,
  // braces and hyphens go too; with one, as in " AB_12-34 ", only the outer spaces do.
  const std::pair<std::string, std::string> cases[] = {
      {" AB_12-34 ", "AB_12-34"},  // with "_" only trimmed
      {"{0A1B2C3D-0000-1111-2222-333344445555}", "0A1B2C3D000011112222333344445555"},
      {"", ""},
      {"a?b#c", "a?b#c"},
      {"..", ".."},
      {"x/../../../shift/manual-close-shift_1", "x/../../../shift/manual-close-shift_1"},
      {"%2F", "%2F"},
  };
  for (const auto& [kept, segment] : cases) {
    SCOPED_TRACE(kept);
    emu_->ClearJournal();
    const TGeneralCheckReport copy = client_.IntCopyCheck({kept, ""});
    EXPECT_EQ(copy.Status, "Error");
    EXPECT_FALSE(copy.ErrorMessage.empty());
    const auto requests = emu_->Journal(Role::kService);
    // Fatal, because the next lines index the first request. The journal is cleared for each case,
    // so exactly one request belongs to it.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/v1/receipt/print/" + segment + "/");
    // A question mark sent bare would move the rest of "a?b#c" into the query, so an empty query
    // shows it stayed in the path.
    EXPECT_THAT(requests[0].query, IsEmpty());
  }
  EXPECT_TRUE(emu_->OpenShiftNumber().has_value());
}

TEST_F(CopyTest, Outcomes) {
  struct Case {
    const char* name;
    Fault fault;
    std::string status;
    std::string message;
  };
  const Case cases[] = {
      {"404 without error members", Fault::Answer(404, "{}"), "Error", "Kaspi: сервис вернул код 404\r\n"},
      {"accepted without a link", Fault::Answer(200, R"({"code":"ok","data":{}})"), "Ok", ""},
      {"token rejected", Fault::Detail(403, "Authentication failed"), "Error",
       "Token needs to be updated\rAuthentication failed\r\n"},
      {"malformed answer of an error", Fault::MalformedJson(500), "Error", "EHTTPServerError: 500 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rejected token case can leave the client's token marked bad, which must not carry over
    // into the case after it.
    client_.SetTokenBadForTests(false);
    emu_->Script(Role::kService, c.fault);
    const TGeneralCheckReport copy = client_.IntCopyCheck({"ABC", "1"});
    EXPECT_EQ(copy.Status, c.status);
    // Only the beginning is compared, so a case may leave out the text that follows, such as the
    // details after "EHTTPServerError: 500 ".
    EXPECT_THAT(copy.ErrorMessage, StartsWith(c.message));
    EXPECT_EQ(copy.Qr_data, "");
    EXPECT_EQ(copy.ErrorCode, "");
  }
}

class CashTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // Written before the login; the deposit and withdrawal cases expect this number back in the
    // report.
    ASSERT_TRUE(WriteSetting(setting::FactoryNumber, "QRV0001"));
    LogIn();
    // Drops the requests of the login, so the tests see only their own.
    emu_->ClearJournal();
  }
  Json SentBody() const {
    const auto posts = Requests(path::kCash);
    // With no post there is no last element to read; the null value returned instead differs from
    // any expected body, so the comparison fails cleanly.
    return posts.empty() ? Json() : Json::parse(posts.back().body);
  }
};

TEST_F(CashTest, DepositsWithdrawalsAndWhatTheServiceRefuses) {
  struct Case {
    const char* name;
    int operation;
    long double sum;
    std::string amount;  // sent
    int type;            // sent
    std::string status;
    std::string sum_text;
    std::string type_text;
    std::string message;
  };
  // The type sent is the host's operation less one: 1 goes as 0, 2 as 1 and 3 as 2. Amounts go out
  // with two decimals but are reported without trailing zeros, so 250.5 is sent as "250.50" and
  // comes back as "250.5".
  const Case cases[] = {
      {"deposit", 1, 1500, "1500.00", 0, "Ok", "1500", "Deposit", ""},
      {"withdrawal", 2, 250.5L, "250.50", 1, "Ok", "250.5", "Withdrawal", ""},
      {"negative sum is sent negative", 1, -20, "-20.00", 0, "Error", "", "",
       "Сумма должна быть больше нуля\r\n"},
      {"operation 3 goes as type 2", 3, 10, "10.00", 2, "Error", "", "", "Неверный тип операции\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TGeneralMoneyOperation r = client_.IntMoneyOperation(c.operation, c.sum, "ignored");
    EXPECT_EQ(SentBody(), (Json{{"amount", c.amount}, {"operation_type", c.type}}));
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.ErrorMessage, c.message);
    EXPECT_EQ(r.DocumentSum, c.sum_text);
    EXPECT_EQ(r.DocumentTypeStr, c.type_text);
    if (c.status == "Ok") {
      EXPECT_EQ(r.DocumentType, c.type);
      EXPECT_FALSE(r.DocumentNumber.empty());
      EXPECT_FALSE(r.DocumentDate.empty());
      EXPECT_EQ(r.ShiftNumber, "1");
      EXPECT_EQ(r.Company.Name, "ТОО «Из настроек»");
      EXPECT_EQ(r.Company.Bin, "990340001234");
      EXPECT_EQ(r.Kassa.OfdName, kOfdShortName);
      EXPECT_EQ(r.Kassa.Factory_number, "QRV0001");
    }
  }
}

TEST_F(CashTest, AnOperationTheServiceAcceptsAsItIs) {
  // The emulator refuses type 2, so a scripted answer stands in for a service that accepts it.
  emu_->Script(
      Role::kService,
      Fault::Answer(200, R"({"code":"ok","data":{"id":77,"operation_time":"2024-03-09T10:00:00+05:00",
                                    "current_shift_number":"012"}})"));
  const TGeneralMoneyOperation r = client_.IntMoneyOperation(3, 10, "");
  EXPECT_EQ(r.Status, "Ok");
  EXPECT_EQ(r.DocumentType, 2);
  // Type 2 has no name, unlike deposit and withdrawal, and an accepted operation is still
  // reported.
  EXPECT_EQ(r.DocumentTypeStr, "");
  EXPECT_EQ(r.DocumentNumber, "77");
  EXPECT_EQ(r.DocumentDate, "2024-03-09T10:00:00+05:00");
  // The shift number stays text, so its leading zero survives; the numeric id 77 above becomes
  // text.
  EXPECT_EQ(r.ShiftNumber, "012");
}

TEST_F(CashTest, SentAtMostOnce) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    long double sum;
    size_t posts;
    std::string message_start;
  };
  // After a dropped connection or a 503 the service may already have recorded the cash, so a
  // second post could count it twice: one post is expected. Amounts that cannot be sent are
  // stopped before any post. For -1e13 the cents are 1e15, which takes 16 digits, one more than
  // 15.
  const Case cases[] = {
      {"connection dropped after the request went out", [&] { emu_->Script(Role::kService, Fault::Close()); },
       100, 1, "EHTTPReceiveError: "},
      {"5xx", [&] { emu_->Script(Role::kService, Fault::Answer(503, "{}")); }, 100, 1,
       "EHTTPServerError: 503"},
      {"amount that is not a number", [] {}, std::nanl(""), 0,
       "EArgumentError: the amount is not a number\r\n"},
      // It would go out as 309 digits.
      {"amount far beyond any till's", [] {}, 1e308L, 0, "EArgumentError: the amount is out of range\r\n"},
      {"amount whose cents 15 digits cannot hold", [] {}, -1e13L, 0,
       "EArgumentError: the amount is out of range\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the count of posts below is this case's alone.
    emu_->ClearJournal();
    c.arrange();
    const TGeneralMoneyOperation r = client_.IntMoneyOperation(1, c.sum, "");
    EXPECT_EQ(r.Status, "Error");
    EXPECT_THAT(r.ErrorMessage, StartsWith(c.message_start));
    EXPECT_EQ(Requests(path::kCash).size(), c.posts);
  }
}

}  // namespace
}  // namespace quorvel::testing
