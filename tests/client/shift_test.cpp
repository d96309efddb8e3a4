// Shifts: which shift is the current one, when it has lasted too long, and the X and Z reports against
// the emulated service.
#include "client/shift.hpp"

#include <gmock/gmock.h>

#include "client_fixture.hpp"
#include "scoped_tz.hpp"

namespace quorvel::testing {
namespace {

using ::testing::IsEmpty;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The latest start decides and the number only breaks ties, whatever the order in the list. A
// number that can't be read counts as -1 and an unreadable start loses to a readable one, so a
// damaged entry never displaces a good one here. An empty list, or JSON that is not a list, gives
// an entry with an empty number.
TEST(CurrentShift, LatestStartThenHigherNumber) {
  struct Case {
    const char* name;
    const char* list;
    std::string number;
  };
  const Case cases[] = {
      {"later start wins",
       R"([{"shift_number":6,"start_time":"2024-03-09T09:00:00+05:00"},
           {"shift_number":5,"start_time":"2024-03-08T10:00:00+05:00"}])",
       "6"},
      {"later start wins in either order",
       R"([{"shift_number":5,"start_time":"08.03.2024 10:00"},{"shift_number":6,"start_time":"09.03.2024 09:00"}])",
       "6"},
      {"same start: higher number",
       R"([{"shift_number":8,"start_time":"2024-03-09T09:00:00Z"},{"shift_number":7,"start_time":"2024-03-09T09:00:00Z"}])",
       "8"},
      {"same start: higher number, listed last",
       R"([{"shift_number":7,"start_time":"2024-03-09T09:00:00Z"},{"shift_number":8,"start_time":"2024-03-09T09:00:00Z"}])",
       "8"},
      {"a number that is not one counts as -1",
       R"([{"shift_number":3,"start_time":"2024-03-09T09:00:00Z"},{"shift_number":"x","start_time":"2024-03-09T09:00:00Z"}])",
       "3"},
      {"an unreadable start loses",
       R"([{"shift_number":9,"start_time":"вчера"},{"shift_number":4,"start_time":"2024-03-09T09:00:00Z"}])",
       "4"},
      {"empty list", "[]", ""},
      {"not a list", R"({"shift_number":1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseCurrentShift(Json::parse(c.list)).Number, c.number);
  }
  // The number may also come as a string. A JSON null end time becomes the text "null", which
  // JudgeShiftDuration has to take as open, just like an empty one.
  const TShiftEntry chosen = ChooseCurrentShift(
      Json::parse(R"([{"shift_number":"12","start_time":"2024-03-09T09:00:00Z","end_time":null}])"));
  EXPECT_EQ(chosen.StartTime, "2024-03-09T09:00:00Z");
  EXPECT_EQ(chosen.EndTime, "null");  // as received: the log shows it so
}

// A shift expires at 24 hours or more, measured from its start to now. An end time helps only if
// it lies clearly before the 24 hours: 06:00 to 16:00 is 10 hours and not expired, while 06:00 to
// 05:56 the next day is 23 h 56 min and is judged as if still open, giving 30 hours.
TEST(ShiftDuration, DecisionsAndTheirReasons) {
  // Noon UTC. The start 16:00+05:00 on the 8th is 11:00 UTC, hence 25 hours; ignoring the offset
  // would give 20 and no expiry.
  const TDateTime now = EncodeDateTime(2024, 3, 9, 12, 0, 0);
  struct Case {
    const char* name;
    TShiftEntry shift;
    // The error text of a failed list request. It is trimmed of its spaces and line end and
    // appended to the decision, so the log tells a failed list from one without shifts.
    std::string errors;
    bool expired;
    std::string decision;
  };
  const Case cases[] = {
      {"open for 23 hours",
       {"5", "2024-03-08T13:00:00Z", "null"},
       "",
       false,
       "started 23 hours ago, not expired"},
      {"open for 25 hours",
       {"5", "2024-03-08T16:00:00+05:00", ""},
       "",
       true,
       "started 25 hours ago, expired"},
      {"exactly 24 hours", {"5", "2024-03-08T12:00:00Z", ""}, "", true, "started 24 hours ago, expired"},
      {"started 30 hours ago, closed after 10",
       {"5", "2024-03-08T06:00:00Z", "2024-03-08T16:00:00Z"},
       "",
       false,
       "shift closed before 24 hours, not expired"},
      {"closed after 23 h 56 min counts as open",
       {"5", "2024-03-08T06:00:00Z", "2024-03-09T05:56:00Z"},
       "",
       true,
       "started 30 hours ago, expired"},
      {"start not readable", {"5", "вчера", ""}, "", false, "start_time not parsed, no decision"},
      {"start before 2020",
       {"5", "2019-12-31T23:59:59Z", ""},
       "",
       false,
       "start_time not parsed, no decision"},
      {"no shift, no reason", {}, "", false, "current shift not found, no decision"},
      {"no shift, the list failed",
       {},
       "  EHTTPConnectError: refused\r\n",
       false,
       "current shift not found, no decision: EHTTPConnectError: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TShiftVerdict verdict = JudgeShiftDuration(c.shift, c.errors, now);
    EXPECT_EQ(verdict.Expired, c.expired);
    EXPECT_EQ(verdict.Decision, c.decision);
  }
}

// The journal is cleared after the login, so the counts and paths a test looks at belong to its
// own calls.
class ReportTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    LogIn();
    emu_->ClearJournal();
  }
};

TEST_F(ReportTest, XThenZThenZOnTheClosedShift) {
  // The deposit gives the shift its only operation, so the X report must show 1500 as added cash
  // and as balance, with no sales.
  ASSERT_EQ(client_.IntMoneyOperation(1, 1500, "").Status, "Ok");
  const TGeneralKassaReport x = client_.IntReport('X');
  EXPECT_EQ(x.Status, "Ok") << x.ErrorMessage;
  EXPECT_EQ(x.Kassa.Shift, "1");
  EXPECT_EQ(x.Add_cash, "1500");
  EXPECT_EQ(x.Balance, "1500");
  EXPECT_EQ(x.Start_shift.Sell, "0");
  EXPECT_EQ(x.Sell.Count, "0");
  EXPECT_FALSE(x.Created_at.empty());
  EXPECT_EQ(x.Closed_at, "");  // still open
  EXPECT_EQ(x.Company.Name, "ТОО «Из настроек»");
  EXPECT_EQ(x.Company.Bin, "990340001234");
  EXPECT_EQ(x.Company.Operator_name, kOfdShortName);
  EXPECT_EQ(x.Kassa.OfdName, kOfdShortName);
  EXPECT_EQ(x.Kassa.Factory_number, "30001234");  // no factory number stored: the terminal ID
  // An X report only reads: the shift has to be open still, or the Z report below would have
  // nothing to close.
  EXPECT_TRUE(emu_->OpenShiftNumber().has_value());

  // Cleared so that the check for shift-list requests covers the Z report alone.
  emu_->ClearJournal();
  const TGeneralKassaReport z = client_.IntReport('Z');
  EXPECT_EQ(z.Status, "Ok") << z.ErrorMessage;
  EXPECT_EQ(z.Kassa.Shift, "1");
  EXPECT_FALSE(z.Closed_at.empty());
  EXPECT_FALSE(emu_->OpenShiftNumber().has_value());
  EXPECT_THAT(Requests(path::kShiftList), IsEmpty());  // the close answer named the shift

  // Closing twice is an error, yet the report is still filled in, so a caller must look at Status
  // and not at whether there are figures.
  const TGeneralKassaReport again = client_.IntReport('Z');
  EXPECT_EQ(again.Status, "Error");
  EXPECT_EQ(again.ErrorCode, "10002");
  EXPECT_EQ(again.ErrorMessage, "No active shift\r\n");
  EXPECT_EQ(again.Kassa.Shift, "1");  // the figures of the latest shift stay
  EXPECT_EQ(again.Add_cash, "1500");
}

TEST_F(ReportTest, Failures) {
  struct Case {
    const char* name;
    char type;
    std::function<void()> arrange;
    std::string code;
    std::string message;
    size_t requests;
  };
  const auto script = [this](Fault fault) { return [this, fault] { emu_->Script(Role::kService, fault); }; };
  const auto open_shift = [this] { emu_->SetShiftAge(1h); };
  const std::string unknown = "Kaspi: запрошен неизвестный тип отчёта\r\n";
  const Case cases[] = {
      {"X without any shift", 'X', [] {}, "10002", "No active shift\r\n", 1},
      {"lower-case x", 'x', open_shift, "", unknown, 0},
      {"lower-case z", 'z', open_shift, "", unknown, 0},
      {"another letter", 'Q', open_shift, "", unknown, 0},
      {"report refused for a closed shift", 'X',
       [&] {
         open_shift();
         script(Fault::CodeMessage(400, "report_unavailable", "Смена уже закрыта")
                    .OnPath(std::string(path::kReport)))();
       },
       "99999", "Смена уже закрыта\r\n", 2},
      {"token rejected", 'X', script(Fault::Detail(401, "Authentication failed")), "",
       "Token needs to be updated\rAuthentication failed\r\n", 1},
      {"close answered with 5xx", 'Z',
       [&] {
         open_shift();
         script(Fault::Answer(502, "{}").OnPath(std::string(path::kClose)))();
       },
       "10006", "EHTTPServerError: 502 Bad Gateway\r\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.SetTokenBadForTests(false);
    LogIn();  // as every export does first: a fresh token makes no request
    emu_->ClearJournal();
    c.arrange();
    const TGeneralKassaReport r = client_.IntReport(c.type);
    EXPECT_EQ(r.Status, "Error");
    EXPECT_EQ(r.ErrorCode, c.code);
    EXPECT_EQ(r.ErrorMessage, c.message);
    EXPECT_EQ(emu_->Journal(Role::kService).size(), c.requests);
  }
}

TEST_F(ReportTest, NoTokenNoRequest) {
  // A second client on the same connection that never logged in. It must give up before sending,
  // with an error status but no message.
  TQuorvel fresh(dm_);
  const TGeneralKassaReport r = fresh.IntReport('X');
  EXPECT_EQ(r.Status, "Error");
  EXPECT_EQ(r.ErrorMessage, "");
  EXPECT_THAT(emu_->Journal(Role::kService), IsEmpty());
}

// The shift list asks for the computer's own days, the token check for UTC days, both from one clock.
TEST_F(ReportTest, ShiftListDaysAreLocalAndTheLoginsAreUtc) {
  ScopedTz tz("<+05>-5");
  clock_->Set(std::chrono::sys_days{std::chrono::year{2024} / 3 / 9} + 21h);  // 02:00 on the 10th locally
  client_.IntReport('X');  // the number of the current shift first
  LogIn();                 // the clock went back: the token is checked
  const auto lists = Requests(path::kShiftList);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].Query("date_start"), "2024-03-03");
  EXPECT_EQ(lists[0].Query("date_end"), "2024-03-11");
  EXPECT_EQ(lists[1].Query("date_start"), "2024-03-08");
  EXPECT_EQ(lists[1].Query("date_end"), "2024-03-09");
}

}  // namespace
}  // namespace quorvel::testing
