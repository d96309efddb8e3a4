// The cash-register service role, spoken to as the plug-in speaks to it.
#include <gmock/gmock.h>

#include "emulator_fixture.hpp"

namespace quorvel::emulator::testing {
namespace {

using ::testing::HasSubstr;

// These paths end in a slash and serve both the direct posts and the route tables below, so a
// change here reaches the tests of refusals too.
constexpr const char* kCreate = "/api/v1/receipt/create_new_receipt/";
constexpr const char* kCash = "/api/v1/cash-transaction/create-new/";
constexpr const char* kClose = "/api/v1/shift/manual-close-shift/";

// A one-line receipt for `amount` (text with two decimals) paid by one payment of `payment_type`.
Json Receipt(const std::string& id, const std::string& amount, int payment_type = 0, int operation_type = 0) {
  // The same text fills the totals, the payment and the price of a single unit, so the sums agree
  // whatever the amount. Operation type 0 is a sale and 1 a return; payment type 0 counts as cash
  // and 1 as card in the shift report. The extra braces around the payment and the item make
  // arrays of one object, because nlohmann reads a list of string-keyed pairs as an object.
  Json body = {{"total_price", amount},
               {"received_amt", amount},
               {"subtotal_price", amount},
               {"operation_type", operation_type},
               {"operation_id", id},
               {"payment_details", {{{"payment_type", payment_type}, {"amount", amount}}}},
               {"cart_items",
                {{{"quantity", 1},
                  {"name", "Товар"},
                  {"price", amount},
                  {"subtotal_price", amount},
                  {"unit_id", 1}}}}};
  return body;
}

// Inheriting the constructors lets a derived fixture start the emulator with other options, as
// LookupOtherPortTest does. Receipts go through two steps here: Register submits and Finish polls,
// while Report and ShiftList read back what the service has counted.
class ServiceTest : public EmulatorTest {
 protected:
  using EmulatorTest::EmulatorTest;
  // Submits a receipt and polls it to its final answer; returns that answer's "data".
  Json Register(const Json& body) {
    const Answer accepted = ServicePost(kCreate, body);
    // EXPECT, not ASSERT: gtest's fatal assertions return without a value and so cannot stand in a
    // function that returns Json.
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    // Polls the id that the service answered, not the one in the body, so the echo of the id is
    // exercised as well.
    return Finish(accepted.json()["data"]["operation_id"]);
  }
  // Status 1 means still in progress; whatever else comes back is final and is returned unjudged,
  // 2 for a registered receipt and 3 for a failed one. With SetPollsBeforeFinal(n) the final
  // answer comes at poll n + 1, so the ten polls here suffice for n up to 9. There is no pause
  // between polls.
  Json Finish(const std::string& id) {
    for (int poll = 0; poll < 10; ++poll) {
      const Json data = ServiceGet("/api/v1/receipt/status/" + id + "/").json()["data"];
      if (data["status"] != 1) return data;
    }
    // Records a failure without stopping the test; the caller then receives a null Json.
    ADD_FAILURE() << "receipt " << id << " never became final";
    return {};
  }
  Json Report(int shift) {
    return ServiceGet("/api/v1/shift/get-report/?shift_number=" + std::to_string(shift)).json()["data"];
  }
  // The period spans a hundred years so that it filters nothing out, even after a test has moved
  // the emulator's clock.
  Json ShiftList() {
    return ServiceGet("/api/v1/shift/get-shift-list/?date_start=2000-01-01&date_end=2100-01-01")
        .json()["data"];
  }
};

TEST_F(ServiceTest, ReceiptIsInProgressForTheSetPollsThenFinalWithItsTicket) {
  // Two polls answer 1 and the third answers 2, hence the three polls and the expected {1, 1, 2}
  // below.
  emulator_.SetPollsBeforeFinal(2);
  emulator_.SetPollInterval(3);
  const Answer accepted = ServicePost(kCreate, Receipt("OP1", "250.00"));
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(accepted.json()["data"]["operation_id"], "OP1");
  EXPECT_EQ(accepted.json()["data"]["poll_interval"], 3);

  std::vector<int> statuses;
  // Declared outside the loop because the last answer is read after it: `ticket` below is a
  // reference into this object, which must stay unchanged while the ticket is in use.
  Json final;
  for (int poll = 0; poll < 3; ++poll) {
    final = ServiceGet("/api/v1/receipt/status/OP1/").json();
    statuses.push_back(final["data"]["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<int>{1, 1, 2}));
  const Json& ticket = final["data"]["ticket"];
  for (const char* member : {"fpd", "num_in_shift", "operation_time", "link", "org_name", "bin", "ofd_name",
                             "kkm_id", "use_address", "shift_number", "kgd_registry_id", "factory_numb"}) {
    EXPECT_TRUE(ticket.contains(member)) << member;
  }
  // The emulator starts without a shift, so this first receipt opens shift 1 and is number 1 in
  // it.
  EXPECT_EQ(ticket["shift_number"], 1);
  EXPECT_EQ(ticket["num_in_shift"], 1);
  EXPECT_EQ(ticket["bin"], emulator_.options().identity.bin);

  // A copy is found by the operation id and by the fiscal sign alike.
  for (const std::string& id : {std::string("OP1"), ticket["fpd"].get<std::string>()}) {
    const Answer copy = ServiceGet("/api/v1/receipt/print/" + id + "/");
    EXPECT_EQ(copy.status, 200) << id;
    EXPECT_EQ(copy.json()["data"]["receipt_url"], ticket["link"]) << id;
  }
}

TEST_F(ServiceTest, SameOperationIdTwiceIsADuplicateAndCountsOnce) {
  emulator_.SetPollsBeforeFinal(0);
  EXPECT_EQ(Register(Receipt("SAME", "10.00"))["status"], 2);
  // The body is identical to the first one, which shows that a repeated id is refused with 409
  // even when nothing differs, and is not answered with the earlier result.
  const Answer again = ServicePost(kCreate, Receipt("SAME", "10.00"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json()["code"], "duplicate_receipt_operation");
  EXPECT_EQ(Report(1)["receipt_cnt"], 1);
}

TEST_F(ServiceTest, ScriptedFailureEndsTheReceiptInStatus3AndItDoesNotCount) {
  // The failure has to be armed before the submit. The submit itself is still accepted with 200,
  // which Register checks; the scripted code and message appear only when the receipt is polled.
  emulator_.FailNextReceipt("validation_error", "Ошибка ОФД");
  const Json data = Register(Receipt("BAD", "10.00"));
  EXPECT_EQ(data["status"], 3);
  EXPECT_EQ(data["error"]["code"], "validation_error");
  EXPECT_EQ(data["error"]["message"], "Ошибка ОФД");
  EXPECT_EQ(Register(Receipt("GOOD", "10.00"))["status"], 2);  // only the next one fails
  EXPECT_EQ(Report(1)["receipt_cnt"], 1);
  // A failed receipt has no copy to print, although its status could be read just before.
  EXPECT_EQ(ServiceGet("/api/v1/receipt/print/BAD/").status, 404);
}

TEST_F(ServiceTest, EveryAuthenticatedRequestRefusesAMissingUnknownOrExpiredToken) {
  const std::string expiring = emulator_.MintKassaToken(std::chrono::hours(1));
  // Moves the emulator's clock, not real time: a token good for one hour is now an hour past its
  // end.
  emulator_.AdvanceClock(std::chrono::hours(2));
  struct Route {
    const char* method;
    const char* path;
  };
  // The posts carry "{}" and the receipt X was never created, so with a good token these could end
  // in 400 or 404. Getting 401 shows that the token is checked before the body and the id.
  const Route routes[] = {{"GET", "/api/v1/shift/get-shift-list/?date_start=2024-01-01&date_end=2024-01-02"},
                          {"GET", "/api/v1/shift/get-report/?shift_number=1"},
                          {"POST", kClose},
                          {"POST", kCreate},
                          {"GET", "/api/v1/receipt/status/X/"},
                          {"GET", "/api/v1/receipt/print/X/"},
                          {"POST", kCash}};
  struct Credential {
    std::optional<std::string> token;
    const char* member;  // the error member that names the reason
    const char* value;
  };
  // Without a token the reason stands in "detail" and its wording is not compared, hence the null
  // value. The other two credentials are told apart by "code".
  const Credential credentials[] = {{std::nullopt, "detail", nullptr},
                                    {"kt_unknown", "code", "token_invalid"},
                                    {expiring, "code", "token_expired"}};
  for (const Route& route : routes) {
    for (const Credential& credential : credentials) {
      httplib::Headers headers;
      // The header is left out altogether for the missing token, rather than sent empty.
      if (credential.token) headers.emplace("X-Kassa-Auth-Token", *credential.token);
      const Answer answer = std::string(route.method) == "GET" ? service_->Get(route.path, headers)
                                                               : service_->Post(route.path, "{}", headers);
      SCOPED_TRACE(std::string(route.path) + " with " + credential.token.value_or("no token"));
      EXPECT_EQ(answer.status, 401);
      // Fatal, because the comparison below reads this member; a failure here ends the whole test,
      // and the remaining routes are not tried.
      ASSERT_TRUE(answer.json().contains(credential.member)) << answer.body;
      if (credential.value) {
        EXPECT_EQ(answer.json()[credential.member], credential.value);
      }
    }
  }
}

TEST_F(ServiceTest, ShiftOpensWithTheFirstOperationClosesAndCarriesTheCash) {
  emulator_.SetPollsBeforeFinal(0);
  EXPECT_TRUE(ShiftList().empty());
  // With no shift ever opened, closing gives a different code from closing a shift twice, which is
  // tested further down.
  EXPECT_EQ(ServicePost(kClose, Json::object()).json()["code"], "shifts_non_existent");

  // A cash deposit is enough to open shift 1; no receipt is needed first. The drawer then goes
  // 100.00, 120.00 after the cash sale S1, still 120.00 after the card sale S2, 80.00 after the
  // withdrawal and 60.00 after the cash return.
  ASSERT_EQ(ServicePost(kCash, {{"amount", "100.00"}, {"operation_type", 0}}).status, 200);
  Register(Receipt("S1", "20.00", 0));
  Register(Receipt("S2", "30.00", 1));
  ASSERT_EQ(ServicePost(kCash, {{"amount", "40.00"}, {"operation_type", 1}}).status, 200);
  // Operation type 1 makes this a return, and sale_operation_id ties it to S1. Its 20.00 is the
  // full amount of that sale.
  Json sale_return = Receipt("R1", "20.00", 0, 1);
  sale_return["sale_operation_id"] = "S1";
  EXPECT_EQ(Register(sale_return)["status"], 2);

  const Json list = ShiftList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["shift_number"], 1);
  // MatchesRegex must match the whole text, and the plus sign stands in brackets because a bare
  // one would be a repetition operator.
  EXPECT_THAT(list[0]["start_time"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+]05:00"));
  EXPECT_TRUE(list[0]["end_time"].is_null());

  const Answer closed = ServicePost(kClose, Json::object());
  ASSERT_EQ(closed.status, 200) << closed.body;
  // The return lowers the drawer but not the sales figures: total stays 20.00 + 30.00 = 50.00 and
  // cash_total stays 20.00, with the 20.00 shown apart in return_total. It does count as a
  // receipt, so S1, S2 and R1 make 3. The deposit and the withdrawal are not receipts.
  const Json expected = {{"shift_number", 1},
                         {"cash_amount_on_opening", "0.00"},
                         {"cash_amount_on_close", "60.00"},
                         {"total", "50.00"},
                         {"cash_total", "20.00"},
                         {"card_total", "30.00"},
                         {"receipt_cnt", 3},
                         {"return_total", "20.00"},
                         {"replenishment_sum", "100.00"},
                         {"withdrawal_sum", "40.00"}};
  // Compares just the members listed above, so further members in the report do not break the
  // test.
  for (const auto& [member, value] : expected.items())
    EXPECT_EQ(closed.json()["data"][member], value) << member;
  EXPECT_TRUE(closed.json()["data"]["shift_end"].is_string());
  EXPECT_FALSE(ShiftList()[0]["end_time"].is_null());

  const Answer again = ServicePost(kClose, Json::object());
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.json()["code"], "shift_is_already_closed");
  EXPECT_EQ(again.json()["message"], "Смена уже закрыта");

  // The next receipt opens shift 2. Its opening cash is the 60.00 left at the close, without the
  // 5.00 of this very receipt.
  Register(Receipt("S3", "5.00"));
  EXPECT_EQ(emulator_.OpenShiftNumber(), 2);
  EXPECT_EQ(Report(2)["cash_amount_on_opening"], "60.00");
}

TEST_F(ServiceTest, ShiftOf24HoursRefusesReceiptsAndCashUntilClosed) {
  emulator_.SetPollsBeforeFinal(0);
  // Shift 1 is open and 23 hours old from here on, so the receipt EARLY is still taken and one
  // more hour brings the shift to the 24-hour limit.
  emulator_.SetShiftAge(std::chrono::hours(23));
  EXPECT_EQ(ServicePost(kCreate, Receipt("EARLY", "10.00")).status, 200);

  emulator_.AdvanceClock(std::chrono::hours(1));
  // Both bodies are spelled as Json so that the two pairs have one type, which the braced list in
  // a range-for needs.
  for (const auto& [path, body] : {std::pair{kCreate, Receipt("LATE", "10.00")},
                                   std::pair{kCash, Json{{"amount", "1.00"}, {"operation_type", 0}}}}) {
    const Answer refused = ServicePost(path, body);
    EXPECT_EQ(refused.status, 400) << path;
    EXPECT_EQ(refused.json()["code"], "shift_duration_exceeds") << path;
    EXPECT_THAT(refused.json()["message"].get<std::string>(),
                HasSubstr("Длительность смены не должна превышать"));
  }
  ASSERT_EQ(ServicePost(kClose, Json::object()).status, 200);
  // The same operation id as in the refused attempt: it is accepted rather than reported as a
  // duplicate, so a refusal for the shift's age does not use up the id. The receipt lands in shift
  // 2.
  EXPECT_EQ(ServicePost(kCreate, Receipt("LATE", "10.00")).status, 200);
  EXPECT_EQ(emulator_.OpenShiftNumber(), 2);
}

TEST_F(ServiceTest, ShiftListTakesThePeriodInServiceDays) {
  // The clock is set before the first operation because that operation opens the shift and gives
  // it its start day, March 9.
  emulator_.SetClock(std::chrono::sys_days{std::chrono::year{2024} / 3 / 9} +
                     std::chrono::hours(4));  // 09:00 +05
  ASSERT_EQ(ServicePost(kCash, {{"amount", "1.00"}, {"operation_type", 0}}).status, 200);
  auto list = [&](const std::string& query) { return ServiceGet("/api/v1/shift/get-shift-list/?" + query); };
  EXPECT_EQ(list("date_start=2024-03-09&date_end=2024-03-09").json()["data"].size(), 1u);
  EXPECT_EQ(list("date_start=2024-03-10&date_end=2024-03-11").json()["data"].size(), 1u);  // still open
  // A period that ends on March 8, the day before the shift opened, leaves it out.
  EXPECT_EQ(list("date_start=2024-03-01&date_end=2024-03-08").json()["data"].size(), 0u);
  // In order: an end before the start, a date in another notation, a day that the calendar does
  // not have, and a missing start.
  for (const char* bad :
       {"date_start=2024-03-10&date_end=2024-03-09", "date_start=09.03.2024&date_end=2024-03-09",
        "date_start=2024-02-30&date_end=2024-03-09", "date_end=2024-03-09"}) {
    const Answer answer = list(bad);
    EXPECT_EQ(answer.status, 400) << bad;
    EXPECT_EQ(answer.json()["code"], "validation_error") << bad;
  }
}

TEST_F(ServiceTest, ReturnMustReferToARegisteredSaleAndStayWithinIt) {
  emulator_.SetPollsBeforeFinal(0);
  Register(Receipt("SALE", "30.00"));
  struct Case {
    const char* sale;
    const char* amount;
    int status;
    const char* code;
  } cases[] = {{"NOPE", "10.00", 400, "incorrect_sale_operation_id"},
               {"SALE", "20.00", 200, nullptr},
               {"SALE", "10.01", 400, "sale_return_exceeds_allowed_amount"},
               {"SALE", "10.00", 200, nullptr}};
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives the returns the ids RET0 to RET3, so none of them is refused as a
    // duplicate instead of for the reason under test.
    Json body = Receipt("RET" + std::to_string(n++), c.amount, 0, 1);
    body["sale_operation_id"] = c.sale;
    const Answer answer = ServicePost(kCreate, body);
    if (answer.status == 200) Finish(body["operation_id"]);  // final, so that it counts against the sale
    EXPECT_EQ(answer.status, c.status) << c.sale << " " << c.amount;
    if (c.code) {
      EXPECT_EQ(answer.json()["code"], c.code);
    }
  }
}

TEST_F(ServiceTest, MalformedRequestsGetAnErrorInTheServiceShape) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    // A known path with the wrong method gives 405, and a body that is not JSON, is not an object,
    // lacks fields, or holds an amount without decimals or an unknown operation type gives 400.
    // For the report, "abc" is malformed and gives 400, while 99 is well formed but names no shift
    // and gives 404. An empty id and an extra path segment also end in 404.
    int status;
  } cases[] = {{"GET", kCreate, "", 405},
               {"POST", "/api/v1/shift/get-shift-list/", "{}", 405},
               {"POST", kCreate, "not json", 400},
               {"POST", kCreate, R"({"operation_id": "X"})", 400},
               {"POST", kCash, "[1, 2]", 400},
               {"POST", kCash, R"({"amount": "1500", "operation_type": 0})", 400},
               {"POST", kCash, R"({"amount": "10.00", "operation_type": 5})", 400},
               {"GET", "/api/v1/shift/get-report/?shift_number=abc", "", 400},
               {"GET", "/api/v1/shift/get-report/?shift_number=99", "", 404},
               {"GET", "/api/v1/receipt/status/NOPE/", "", 404},
               {"GET", "/api/v1/receipt/print//", "", 404},
               {"GET", "/api/v1/receipt/status/A/B/", "", 404},
               {"GET", "/api/v2/unknown/", "", 404}};
  for (const Case& c : cases) {
    // Valid credentials go with each request, so the errors concern the request and not the token.
    // Posts bypass ServicePost because the raw text must go out as it is, even when it is not
    // JSON.
    const Answer answer =
        std::string(c.method) == "GET" ? ServiceGet(c.path) : service_->Post(c.path, c.body, Auth());
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body;
    const Json json = answer.json();
    // Two error shapes are accepted: "detail" alone, or "code" together with "message".
    EXPECT_TRUE(json.contains("detail") || (json.contains("code") && json.contains("message")))
        << answer.body;
  }
}

TEST_F(ServiceTest, WithdrawalCannotExceedTheCashInTheDrawer) {
  ASSERT_EQ(ServicePost(kCash, {{"amount", "50.00"}, {"operation_type", 0}}).status, 200);
  // One kopeck above the drawer is refused and leaves the 50.00 untouched, so the next withdrawal
  // can empty it exactly.
  EXPECT_EQ(ServicePost(kCash, {{"amount", "50.01"}, {"operation_type", 1}}).status, 400);
  const Answer taken = ServicePost(kCash, {{"amount", "50.00"}, {"operation_type", 1}});
  ASSERT_EQ(taken.status, 200);
  const Json data = taken.json()["data"];
  EXPECT_EQ(data["current_shift_number"], 1);
  EXPECT_TRUE(data["id"].is_number());
  EXPECT_TRUE(data["operation_time"].is_string());
}

// The lookup takes two steps: make_request opens a process and answers its id, then status is
// polled with the same keys plus that id.
class AddressLookupTest : public ServiceTest {
 protected:
  using ServiceTest::ServiceTest;
  Json Keys() const {
    const Options& o = emulator_.options();
    return {{"organization_idn", o.identity.bin},
            {"tm_terminal_id", o.identity.terminal_id},
            {"api_key", o.integrator_api_key},
            {"system_token", "system-token"}};
  }
  // No header: the lookup carries its credentials in the body.
  Answer Post(const std::string& path, const Json& body) { return service_->Post(path, body.dump()); }
  // Opens a process of its own and polls it exactly `polls` times, keeping the order of the
  // answers. SetLookup therefore has to be called before this. last_address_ changes only on
  // "Received".
  std::vector<std::string> Statuses(int polls) {
    const Answer opened = Post("/api/v1/terminal/ip/make_request", Keys());
    EXPECT_EQ(opened.status, 200) << opened.body;
    Json body = Keys();
    body["process_id"] = opened.json()["process_id"];
    std::vector<std::string> statuses;
    for (int i = 0; i < polls; ++i) {
      const Json answer = Post("/api/v1/terminal/ip/status", body).json();
      statuses.push_back(answer["status"]);
      if (answer["status"] == "Received") last_address_ = answer["ip_address"];
    }
    return statuses;
  }
  std::string last_address_;
};

TEST_F(AddressLookupTest, AnswersTheTerminalAddressAfterTheSetPolls) {
  emulator_.SetLookup(LookupOutcome::kReceived, 2);
  // This process serves only to check the shape of the answer; Statuses opens another, which still
  // goes through its two pending polls.
  const Answer opened = Post("/api/v1/terminal/ip/make_request", Keys());
  EXPECT_TRUE(opened.json()["process_id"].is_string());
  EXPECT_TRUE(opened.json()["polling_interval"].is_number_integer());
  EXPECT_EQ(Statuses(3), (std::vector<std::string>{"Pending", "Pending", "Received"}));
  EXPECT_EQ(last_address_, emulator_.options().terminal_host);
}

TEST_F(AddressLookupTest, ExpiresWhenToldOrWhenItsTimeRunsOut) {
  emulator_.SetLookup(LookupOutcome::kExpired, 1);
  EXPECT_EQ(Statuses(2), (std::vector<std::string>{"Pending", "Expired"}));
  emulator_.SetLookup(LookupOutcome::kNever, 0);
  // Opened by hand because Statuses opens and polls in one go, leaving no place to move the clock
  // between two polls of one process.
  const Answer opened = Post("/api/v1/terminal/ip/make_request", Keys());
  Json body = Keys();
  body["process_id"] = opened.json()["process_id"];
  EXPECT_EQ(Post("/api/v1/terminal/ip/status", body).json()["status"], "Pending");
  // kNever gives no answer of its own, so only the passing of time can end this process; six
  // minutes is beyond its lifetime.
  emulator_.AdvanceClock(std::chrono::minutes(6));
  EXPECT_EQ(Post("/api/v1/terminal/ip/status", body).json()["status"], "Expired");
}

// The plug-in takes the lookup's address as it comes; a bare address means port 8080.
class LookupOtherPortTest : public AddressLookupTest {
 protected:
  // Port 0 lets the system pick a free port, so the real number is known only once the emulator
  // runs.
  LookupOtherPortTest() : AddressLookupTest(TestOptions([](Options& o) { o.terminal_port = 0; })) {}
};

TEST_F(LookupOtherPortTest, AnswersTheTerminalsRealPort) {
  const std::string url = emulator_.TerminalUrl();
  // Searches from the end because the scheme of the URL has a colon too.
  const std::string port = url.substr(url.rfind(':') + 1);
  ASSERT_NE(port, "8080");
  emulator_.SetLookup(LookupOutcome::kReceived, 0);
  EXPECT_EQ(Statuses(1), (std::vector<std::string>{"Received"}));
  EXPECT_EQ(last_address_, emulator_.options().terminal_host + ":" + port);
  // A reply in the terminal's own format, even one that refuses for want of a token, shows that
  // the terminal listens on this port.
  EXPECT_EQ(terminal_->Get("/v2/deviceinfo").json()["statusCode"], 401);
}

TEST_F(AddressLookupTest, RefusesWrongOrMissingKeys) {
  // Each of the four bodies departs from good keys in one respect, so the status points to its
  // cause: 403 for a foreign key, 400 for a missing member, 404 for an unknown terminal or
  // process.
  Json wrong_key = Keys();
  wrong_key["api_key"] = "other";
  Json no_token = Keys();
  no_token.erase("system_token");
  Json other_terminal = Keys();
  other_terminal["tm_terminal_id"] = "999";
  Json unknown_process = Keys();
  unknown_process["process_id"] = "nope";
  EXPECT_EQ(Post("/api/v1/terminal/ip/make_request", wrong_key).status, 403);
  EXPECT_EQ(Post("/api/v1/terminal/ip/make_request", no_token).status, 400);
  EXPECT_EQ(Post("/api/v1/terminal/ip/make_request", other_terminal).status, 404);
  EXPECT_EQ(Post("/api/v1/terminal/ip/status", unknown_process).status, 404);
}

TEST_F(ServiceTest, HttpsListenerSharesTheStateAndIsTrustedThroughTheCertificate) {
  Client secure(emulator_.ServiceHttpsUrl(), emulator_.CertificatePem());
  const Answer accepted = secure.Post(kCreate, Receipt("TLS1", "10.00").dump(), Auth());
  ASSERT_EQ(accepted.status, 200) << httplib::to_string(accepted.error);
  // The receipt went in over TLS and is found over plain HTTP, so both listeners work on one set
  // of receipts.
  EXPECT_EQ(ServiceGet("/api/v1/receipt/status/TLS1/").status, 200);

  Client untrusting(emulator_.ServiceHttpsUrl(), "");
  // Switched on explicitly, so that the outcome does not rest on how Client treats an empty
  // certificate.
  untrusting.raw().enable_server_certificate_verification(true);
  // Status 0 stands for no HTTP answer at all: the connection fails before the service can reply.
  EXPECT_EQ(untrusting.Get("/api/v1/receipt/status/TLS1/", Auth()).status, 0);
}

}  // namespace
}  // namespace quorvel::emulator::testing
