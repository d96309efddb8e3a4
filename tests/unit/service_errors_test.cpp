#include <gtest/gtest.h>

#include "client/quorvel.hpp"

namespace quorvel {
namespace {

class ServiceErrorsTest : public ::testing::Test {
 protected:
  // Decodes one answer the way a service request does, on a clean error state.
  bool Parse(const char* answer) {
    errors_.Clear();
    const TJson json = TJson::parse(answer);
    return ParseServiceError(&json, errors_);
  }
  std::vector<std::string> Lines() const { return errors_.Lines; }

  TErrorState errors_;
};

TEST_F(ServiceErrorsTest, ShapesOfErrorAnswers) {
  struct Case {
    const char* name;
    const char* answer;
    bool error;
    std::vector<std::string> lines;
    std::string codes;
    bool token_bad;
    std::string unified;
  };
  const Case cases[] = {
      {"detail only",
       R"({"detail":"Authentication failed"})",
       true,
       {"Authentication failed"},
       "",
       true,
       "10003"},
      {"code ok and status 2", R"({"code":"OK","data":{"status":2}})", false, {}, "", false, ""},
      {"code without message",
       R"({"code":"kkm_disabled"})",
       true,
       {"Kaspi: kkm_disabled"},
       "kkm_disabled,",
       false,
       "10007"},
      {"code with blank message",
       R"({"code":"validation_error","message":"  "})",
       true,
       {"Kaspi: validation_error"},
       "validation_error,",
       false,
       "10008"},
      {"status 3, long shift in Russian",
       R"({"data":{"status":3,"error":{"code":"shift_duration_exceeds","message":"ДЛИТЕЛЬНОСТЬ СМЕНЫ НЕ ДОЛЖНА ПРЕВЫШАТЬ 24 часа"}}})",
       true,
       {"Shift needs to be closed", "ДЛИТЕЛЬНОСТЬ СМЕНЫ НЕ ДОЛЖНА ПРЕВЫШАТЬ 24 часа"},
       "shift_duration_exceeds,",
       false,
       "10001"},
      {"status 3 as text, no shift",
       R"({"data":{"status":"3","error":{"code":"active_shift_not_found","message":"Смена не найдена"}}})",
       true,
       {"No active shift"},
       "active_shift_not_found,",
       false,
       "10002"},
      {"status 3, token error only in the exception",
       R"({"message":"Токен просрочен","data":{"status":3,"error":{"details":{"exception":"token_expired"}}}})",
       true,
       {"Токен просрочен"},
       "",
       true,
       "10003"},
      {"status 3, message beside the status",
       R"({"message":"Общая ошибка","data":{"status":3,"message":"Чек не прошёл проверку"}})",
       true,
       {"Чек не прошёл проверку"},
       "",
       false,
       ""},
      {"status 3 with nothing to say", R"({"data":{"status":3}})", true, {""}, "", false, ""},
      {"status 1 is no error", R"({"data":{"status":1}})", false, {}, "", false, ""},
      {"duplicate",
       R"({"code":"duplicate_receipt_operation","message":"Дубликат"})",
       true,
       {"Дубликат"},
       "duplicate_receipt_operation,",
       false,
       "10004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.answer), c.error);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(errors_.Codes, c.codes);
    EXPECT_EQ(errors_.TokenRefused, c.token_bad);
    EXPECT_EQ(UnifiedErrorCode(errors_), c.unified);
  }
}

TEST_F(ServiceErrorsTest, NoValueOrNonObjectCarriesNoError) {
  EXPECT_FALSE(ParseServiceError(nullptr, errors_));
  const TJson array = TJson::parse("[1,2]");
  EXPECT_FALSE(ParseServiceError(&array, errors_));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ServiceErrorsTest, AddServiceErrorClassifies) {
  AddServiceError("", "Shift needs to be closed", errors_);  // the fixed text is not added twice
  EXPECT_EQ(Lines(), std::vector<std::string>{"Shift needs to be closed"});
  errors_.Clear();
  AddServiceError("shift_is_closing_automatically", "", errors_);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Shift needs to be closed"});
  errors_.Clear();
  AddServiceError("shift_duration_exceeds", "Shift needs to be closed", errors_);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Shift needs to be closed"});
  errors_.Clear();
  AddServiceError("", "Token needs to be updated", errors_);  // a token error still adds its line
  EXPECT_TRUE(errors_.TokenRefused);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Token needs to be updated"});
}

TEST_F(ServiceErrorsTest, UnifiedCodeFromCodesAndText) {
  errors_.AddCode("item_name_too_long");
  errors_.AddCode(" token_invalid");
  EXPECT_EQ(UnifiedErrorCode(errors_), "10003");  // row 9 comes before row 22
  errors_.Clear();
  errors_.Add("Ошибка: NO ACTIVE SHIFT");
  EXPECT_EQ(UnifiedErrorCode(errors_), "10002");
  EXPECT_EQ(JoinErrorLines(errors_.Lines), "Ошибка: NO ACTIVE SHIFT\r\n");
}

TEST(ErrorMarkers, Phrases) {
  EXPECT_TRUE(IsAuthFailure("Token needs renewal"));
  // The bare word for token is not enough to count as an authorization failure.
  EXPECT_FALSE(IsAuthFailure("ТОКЕН"));
  EXPECT_TRUE(IsShiftTooLong("Длительность смены не должна превышать 24 часов"));
  // The matcher takes service codes as well as prose, in either case.
  EXPECT_TRUE(IsShiftTooLong("SHIFT_DURATION_EXCEEDS"));
  EXPECT_TRUE(IsNoActiveShift("Shifts_Non_Existent"));
  EXPECT_FALSE(IsNoActiveShift("shift is fine"));
}

}  // namespace
}  // namespace quorvel
