#include "quorvel/model.hpp"

#include <gtest/gtest.h>

#include <cstddef>

#include "model/check_param.hpp"
#include "model/error_codes.hpp"
#include "model/errors.hpp"

namespace quorvel {
namespace {

// The receipt request as hosts built against the older declaration have it: everything up to
// ProductTypes, without KaspiOperationId and RoundType.
struct TKassaCheckParamV1 {
  // Comes first, as it is read through a pointer to today's type before anything else about the
  // host is known. The members below have to keep the order and types of TKassaCheckParam, or the
  // casts in the tests would read the wrong fields.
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

// A later declaration with a member appended, as a host built against a future header has it.
struct TKassaCheckParamNext : TKassaCheckParam {
  // The inherited initial value would be the size of the base, which would make this look like a
  // host of today.
  TKassaCheckParamNext() { StructSize = sizeof(TKassaCheckParamNext); }
  std::string Appended;
};

// Where the older declaration's members end (its size may hold padding beyond).
constexpr uint32_t kOlderEnd = offsetof(TKassaCheckParamV1, ProductTypes) + sizeof(std::vector<int32_t>);
// Where RoundType, the last member of today's declaration, ends: what any host that has it covers.
constexpr uint32_t kRoundTypeEnd = offsetof(TKassaCheckParam, RoundType) + sizeof(std::string);

TEST(HasRoundType, AnyDeclarationThatHoldsRoundType) {
  TKassaCheckParam current;
  TKassaCheckParamV1 older;
  TKassaCheckParamNext newer;
  TKassaCheckParam just_enough;
  just_enough.StructSize = kRoundTypeEnd;  // today's members and not a byte more
  TKassaCheckParam one_short;
  one_short.StructSize = kRoundTypeEnd - 1;
  EXPECT_TRUE(HasRoundType(&current));
  EXPECT_TRUE(HasRoundType(&newer));
  EXPECT_TRUE(HasRoundType(&just_enough));
  EXPECT_FALSE(HasRoundType(&one_short));
  EXPECT_FALSE(HasRoundType(reinterpret_cast<const TKassaCheckParam*>(&older)));
  EXPECT_FALSE(HasRoundType(nullptr));
}

#if defined(__GLIBCXX__) && (defined(__x86_64__) || (defined(__i386__) && defined(_WIN32)))
// What hosts built against today's header carry; inserting a member before RoundType changes it, and
// a member added to a record held in a vector changes the stride of the host's vectors.
TEST(HasRoundType, TodaysLayoutStaysFixed) {
  struct Layout {
    uint32_t older_end, round_type_end;
    size_t product, payment, return_basis, nds;
  };
#if defined(__x86_64__)
  constexpr Layout want{632, 696, 384, 64, 136, 16};
#else
  // The shipped 32-bit DLL: 4-byte pointers, 24-byte strings, 12-byte long doubles.
  constexpr Layout want{456, 504, 288, 40, 100, 16};
#endif
  EXPECT_EQ(kOlderEnd, want.older_end);
  EXPECT_EQ(offsetof(TKassaCheckParam, KaspiOperationId), kOlderEnd);
  EXPECT_EQ(kRoundTypeEnd, want.round_type_end);
  EXPECT_EQ(sizeof(TKassaCheckProduct), want.product);
  EXPECT_EQ(sizeof(TKassaCheckPayment), want.payment);
  EXPECT_EQ(sizeof(TReturnBasisDetailModel), want.return_basis);
  EXPECT_EQ(sizeof(TCheckNds), want.nds);
}
#endif

// Values are set from the first members to ProductTypes, the last one an older host has, so a copy
// that stops early or shifts a field shows.
TEST(CopyCheckParam, OlderHostLeavesTheNewerMembersAtTheirDefaults) {
  TKassaCheckParamV1 older;
  older.OperationType = 3;
  older.Payment = {{1, 10, "link"}};
  older.TotalSumm = 10;
  older.Product.resize(2);
  // Only the second product is named, which shows that the elements are copied in their places and
  // not just counted.
  older.Product[1].Name = "Хлеб";
  older.DiscountM = 1.5;
  older.TransactionId = "sale-1";
  older.MethodKaspi = "1";
  older.CheckDate = 45000.5;
  older.ExternalGuid = "guid-1";
  older.ClientInn = "990140000123";
  older.ReturnBasisDetails = {{"fs-1", "", "", "", true}};
  older.ProductTypes = {2, 0};
  // Nothing past the older struct may be read here: behind it there is no KaspiOperationId or
  // RoundType in memory.
  const TKassaCheckParam copy = CopyCheckParam(*reinterpret_cast<const TKassaCheckParam*>(&older));
  EXPECT_EQ(copy.OperationType, 3);
  ASSERT_EQ(copy.Payment.size(), 1u);
  EXPECT_EQ(copy.Payment[0].PaymentIdLink, "link");
  EXPECT_EQ(copy.TotalSumm, 10);
  ASSERT_EQ(copy.Product.size(), 2u);
  EXPECT_EQ(copy.Product[1].Name, "Хлеб");
  EXPECT_EQ(copy.DiscountM, 1.5);
  EXPECT_EQ(copy.TransactionId, "sale-1");
  EXPECT_EQ(copy.MethodKaspi, "1");
  EXPECT_EQ(copy.CheckDate, 45000.5);
  EXPECT_EQ(copy.ExternalGuid, "guid-1");
  EXPECT_EQ(copy.ClientInn, "990140000123");
  ASSERT_EQ(copy.ReturnBasisDetails.size(), 1u);
  EXPECT_TRUE(copy.ReturnBasisDetails[0].IsOffline);
  EXPECT_EQ(copy.ProductTypes, (std::vector<int32_t>{2, 0}));
  // These two are not in the host's object, so they keep the defaults of a fresh TKassaCheckParam.
  EXPECT_EQ(copy.KaspiOperationId, "");
  EXPECT_EQ(copy.RoundType, "");
  // The copy still tells what the host's declaration held.
  EXPECT_FALSE(HasRoundType(&copy));
}

// The newer object is passed as its base, and the copy has no place for Appended.
TEST(CopyCheckParam, CurrentAndNewerHostsGiveEveryMember) {
  TKassaCheckParamNext newer;
  newer.KaspiOperationId = "op-1";
  newer.RoundType = "2";
  newer.ClientPhone = "+77010000000";
  newer.Appended = "not ours";
  const TKassaCheckParam copy = CopyCheckParam(newer);
  EXPECT_EQ(copy.KaspiOperationId, "op-1");
  EXPECT_EQ(copy.RoundType, "2");
  EXPECT_EQ(copy.ClientPhone, "+77010000000");
  // The larger size of the host is not carried over; the copy states its own, which matches the
  // members it holds.
  EXPECT_EQ(copy.StructSize, sizeof(TKassaCheckParam));
  EXPECT_TRUE(HasRoundType(&copy));
}

// The sizes are nothing at all, the StructSize field alone, one byte short of the oldest
// declaration, and the largest value the field can hold. The object behind them is complete, so
// only the stated size can cause the refusal.
TEST(CopyCheckParam, SizeNoDeclarationEverHadIsRejected) {
  for (const uint32_t size : {0u, 4u, kOlderEnd - 1, 0xFFFFFFFFu}) {
    TKassaCheckParam param;
    param.StructSize = size;
    EXPECT_THROW(CopyCheckParam(param), TError) << size;
  }
}

// Nested reports can be read straight after construction, without a check that they exist.
TEST(ResultObjects, SubObjectsExistAndStartEmpty) {
  TGeneralKassaReport report;
  EXPECT_EQ(report.Sell.Count, "");
  EXPECT_EQ(report.Finish_shift.Sell, "");
  TGeneralCheckReport check;
  EXPECT_EQ(check.Check_typeI, 0);
  EXPECT_FALSE(check.IsOffline());
  EXPECT_TRUE(check.Sale_items.empty());
}

// Codes arrive as a comma-separated list and are compared whole, while a message matches when it
// contains the pattern in any letter case. The first table row that matches decides: for
// "kkm_disabled,token_invalid," the row of token_invalid stands higher, so the answer is 10003. An
// empty result means that no row matched.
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

// The first three rows would win if an empty pattern counted as contained in everything, or if
// kind 7 were treated as a known kind. Only the fourth may answer.
TEST(MatchErrorCode, EmptyPatternsAndUnknownKindsNeverMatch) {
  const TErrorCodeRule rules[] = {
      {kMatchText, "", "1"}, {kMatchCode, "", "2"}, {7, "x", "3"}, {kMatchText, "No Active Shift", "4"}};
  // The leading comma makes an empty element in the list, which must not match the empty code
  // pattern either.
  EXPECT_EQ(MatchErrorCode(",x,", "no active shift", rules), "4");
  EXPECT_EQ(MatchErrorCode("x", "nothing", rules), "");
}

// What each service code and text gives the host, in the table's order: a missing or changed row gives
// another code, and a moved one shows where two neighbours with different codes both match.
TEST(UnifiedErrorTable, EachServiceCodeAndTextGivesItsUnifiedCode) {
  struct Case {
    const char* said;  // a code of the service's, or a text of the error lines
    bool text;
    const char* unified;
  };
  const Case cases[] = {
      {"Shift needs to be closed", true, "10001"},
      {"No active shift", true, "10002"},
      {"duplicate_receipt_operation", false, "10004"},
      {"shift_duration_exceeds", false, "10001"},
      {"shift_is_closing_automatically", false, "10001"},
      {"shifts_non_existent", false, "10002"},
      {"shift_is_already_closed", false, "10002"},
      {"active_shift_not_found", false, "10002"},
      {"token_invalid", false, "10003"},
      {"token_expired", false, "10003"},
      {"kkm_not_registered", false, "10007"},
      {"kkm_disabled", false, "10007"},
      {"kkm_integration_not_enabled", false, "10007"},
      {"validation_error", false, "10008"},
      {"total_amount_exceeds_goods_amount", false, "10008"},
      {"wrong_nds_percentage_logic", false, "10008"},
      {"empty_cart_items", false, "10008"},
      {"inappropriate_payment_type", false, "10008"},
      {"lower_than_min_value", false, "10008"},
      {"invalid_operation_type", false, "10008"},
      {"received_lower_than_total", false, "10008"},
      {"item_name_too_long", false, "10008"},
      {"item_name_too_short", false, "10008"},
      {"first_char_item_name", false, "10008"},
      {"item_name_has_special_chars", false, "10008"},
      {"item_name_has_swear_words", false, "10008"},
      {"wrong_item_quantity", false, "10008"},
      {"invalid_bin_iin", false, "10008"},
      {"sale_return_exceeds_allowed_amount", false, "10008"},
      {"sale_operation_id_not_provided", false, "10008"},
      {"incorrect_sale_operation_id", false, "10008"},
      {"kaspi_payment_method_not_provided", false, "10008"},
      {"discount_more_than_price", false, "10008"},
      {"incorrect_discount_value", false, "10008"},
      {"incorrect_price", false, "10008"},
      {"incorrect_subtotal_price", false, "10008"},
      {"marking_code_must_be_unique", false, "10008"},
      {"unit_not_found", false, "10008"},
      {"invalid_receipt_standard", false, "10008"},
  };
  const auto match = [](std::initializer_list<const Case*> said) {
    std::string codes, lines;
    for (const Case* c : said) (c->text ? lines : codes) += std::string(c->said) + (c->text ? "\r\n" : ",");
    return MatchErrorCode(codes, lines, UnifiedErrorTable());
  };
  ASSERT_EQ(UnifiedErrorTable().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].said);
    EXPECT_EQ(match({&cases[i]}), cases[i].unified);
    if (i > 0 && std::string_view(cases[i - 1].unified) != cases[i].unified) {
      EXPECT_EQ(match({&cases[i], &cases[i - 1]}), cases[i - 1].unified) << "after " << cases[i - 1].said;
    }
  }
}

}  // namespace
}  // namespace quorvel
