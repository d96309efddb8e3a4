// The values that cross the table between the library and its windows module: what one side sends,
// the other reads back as the same, and what neither knows changes nothing.
#include "ui/core_conversions.hpp"

#include <gtest/gtest.h>

namespace quorvel::ui {
namespace {

using TAnswer = IUserInterface::TAnswer;

TEST(CoreConversions, AnswersCrossTheTableBothWays) {
  for (const TAnswer answer : {TAnswer::Yes, TAnswer::No, TAnswer::Cancel}) {
    SCOPED_TRACE(static_cast<int>(answer));
    EXPECT_EQ(ModelAnswer(CoreAnswer(answer)), answer);
  }
  for (const bool yes : {true, false}) EXPECT_EQ(ModelYes(CoreAnswer(yes)), yes);
  // A value from a module of another version, or a broken reply.
  for (const int unknown : {-1, 3, 99}) {
    EXPECT_EQ(ModelAnswer(unknown), TAnswer::Cancel);
    EXPECT_FALSE(ModelYes(unknown));
  }
}

TEST(CoreConversions, EveryLoginMemberCrossesTheTable) {
  TKassaAuthorization login;
  login.Login = "кассир";
  login.Password = std::string("p\0w", 3);
  login.URL = "https://127.0.0.1:8443";
  login.Pin = "127.0.0.1";
  login.UseNds = "1";
  login.PaymentSetting = "2";
  const TKassaAuthorization back = ModelLogin(CoreLogin(login));
  EXPECT_EQ(back.Login, login.Login);
  EXPECT_EQ(back.Password, login.Password);
  EXPECT_EQ(back.URL, login.URL);
  EXPECT_EQ(back.Pin, login.Pin);
  EXPECT_EQ(back.UseNds, login.UseNds);
  EXPECT_EQ(back.PaymentSetting, login.PaymentSetting);
  EXPECT_EQ(back.ZNK, "");
}

}  // namespace
}  // namespace quorvel::ui
