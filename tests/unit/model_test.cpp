#include "quorvel/model.hpp"

#include <gtest/gtest.h>

#include "model/error_codes.hpp"

namespace quorvel {
namespace {

// The receipt request as hosts built against the older declaration have it: everything up to
// ProductTypes, without KaspiOperationId and RoundType.
struct TKassaCheckParamV1 {
  uint32_t StructSize = sizeof(TKassaCheckParamV1);
  uint8_t OperationType = 0;
  std::vector<TKassaCheckPayment> Payment;
  long double TotalSumm = 0;
  long double Change = 0;
  int32_t Vat = 0;
  std::vector<TKassaCheckProduct> Product;
  long double DiscountM = 0;
  std::string DiscountName;
  long double MarkupM = 0;
  std::string MarkupName;
  std::string TransactionId;
  std::string idTypesOfPayment;
  std::string MethodKaspi;
  std::string CheckNumber;
  double CheckDate = 0;
  std::string FiscalNumber;
  std::string Address;
  std::string UserName;
  std::string ExternalGuid;
  std::string ClientEmail;
  std::string ClientPhone;
  std::string ClientInn;
  std::string ShirtNumber;
  std::vector<TReturnBasisDetailModel> ReturnBasisDetails;
  std::vector<int32_t> ProductTypes;
};

TEST(HasRoundType, TellsCurrentDeclarationFromOlderAndNull) {
  TKassaCheckParam current;
  TKassaCheckParamV1 older;
  EXPECT_TRUE(HasRoundType(&current));
  EXPECT_FALSE(HasRoundType(reinterpret_cast<const TKassaCheckParam*>(&older)));
  EXPECT_FALSE(HasRoundType(nullptr));
}

TEST(ResultObjects, SubObjectsExistAndStartEmpty) {
  TGeneralKassaReport report;
  EXPECT_EQ(report.Sell.Count, "");
  EXPECT_EQ(report.Finish_shift.Sell, "");
  TGeneralCheckReport check;
  EXPECT_EQ(check.Check_typeI, 0);
  EXPECT_FALSE(check.IsOffline());
  EXPECT_TRUE(check.Sale_items.empty());
}

TEST(MatchErrorCode, RulesOfTheTable) {
  struct Case {
    const char* codes;
    const char* msg;
    const char* want;
  };
  const Case cases[] = {
      {"", "Error: NO ACTIVE SHIFT here", "10002"},
      {"", "shift needs to be closed\r\nNo active shift", "10001"},  // earlier row wins
      {"token_invalid, kkm_disabled,", "", "10003"},
      {"kkm_disabled,token_invalid,", "", "10003"},  // table order, not list order
      {"item_name_too_long, token_invalid,", "", "10003"},
      {"kkm_disabled", "", "10007"},  // no trailing comma
      {"token_invalid_x,", "", ""},   // longer code, pattern only its prefix
      {"token,", "", ""},             // shorter part of a pattern
      {"TOKEN_INVALID,", "", ""},     // codes are case-sensitive
      {"", "", ""},
      {"unknown_code,", "something else", ""},
      {"duplicate_receipt_operation,", "", "10004"},
      {"invalid_receipt_standard,", "", "10008"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchErrorCode(c.codes, c.msg, UnifiedErrorTable()), c.want) << c.codes << " | " << c.msg;
  }
}

TEST(MatchErrorCode, EmptyPatternsAndUnknownKindsNeverMatch) {
  const TErrorCodeRule rules[] = {
      {kMatchText, "", "1"}, {kMatchCode, "", "2"}, {7, "x", "3"}, {kMatchText, "No Active Shift", "4"}};
  EXPECT_EQ(MatchErrorCode(",x,", "no active shift", rules), "4");
  EXPECT_EQ(MatchErrorCode("x", "nothing", rules), "");
}

TEST(UnifiedErrorTable, HasThirtyNineRowsEndingWithReceiptStandard) {
  ASSERT_EQ(UnifiedErrorTable().size(), 39u);
  EXPECT_EQ(UnifiedErrorTable().back().Pattern, "invalid_receipt_standard");
}

}  // namespace
}  // namespace quorvel
