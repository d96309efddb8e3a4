// The data model shared by a POS host and the Quorvel plug-in.
//
// The host fills the request objects and passes them to the exports; the plug-in returns result
// objects that the host owns. Member order and member types are part of the interface: a host built
// against this header and the plug-in must agree on them.
//
// Only TKassaCheckParam may ever grow, and only by members appended at its end: its StructSize tells
// the plug-in how much of it a host's declaration holds. Every other type here is frozen as it
// stands: the records held in vectors (TKassaCheckProduct, TKassaCheckPayment,
// TReturnBasisDetailModel, TCheckNds), whose size is the stride the host's vectors were built with,
// and the result classes, which the host reads by its own declaration.
//
// Text is UTF-8 in std::string. Amounts typed by the host are long double, report figures are text.
// Sub-objects and array elements are plain values that exist from construction, so a host can read
// Report.Sell.Count even after a failed operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// std::string and std::vector cross the boundary member by member, so the host must be built with
// the plug-in's standard library and string ABI: GNU libstdc++ with the C++11 string, without debug
// mode containers. Anything else stops here rather than corrupt memory at run time. The inline
// namespace also puts the ABI into the mangled name of everything declared here, so code built
// against a model of another ABI cannot link with ours.
#if !defined(__GLIBCXX__)
#error "quorvel/model.hpp: build the host with GNU libstdc++, as the plug-in is built"
#elif !_GLIBCXX_USE_CXX11_ABI
#error "quorvel/model.hpp: the host needs the C++11 string ABI (_GLIBCXX_USE_CXX11_ABI=1), not the old one"
#elif defined(_GLIBCXX_DEBUG)
#error "quorvel/model.hpp: libstdc++ debug mode (_GLIBCXX_DEBUG) changes the containers' layout"
#endif
#define QUORVEL_MODEL_ABI gnu_cxx11_abi

namespace quorvel {
inline namespace QUORVEL_MODEL_ABI {

// One receipt line, filled by the host.
struct TKassaCheckProduct {
  std::string Name;
  std::string Barcode;
  std::string VatBarcode;
  std::string PackageCode;
  std::string SPIC;
  std::string Units;
  long double Quantity = 0;
  long double Price = 0;
  long double Discount = 0;
  long double Markup = 0;
  std::string Mark;
  long double nds = 0;
  long double ndspr = 0;
  long double nsp = 0;
  long double nsppr = 0;
  std::string nkt;
};

// One payment: PaymentType 0 cash, 1 card, 4 mobile.
struct TKassaCheckPayment {
  int32_t PaymentType = 0;
  long double Summ = 0;
  std::string PaymentIdLink;
};

// The receipt that a return refers to.
struct TReturnBasisDetailModel {
  std::string FiscalSign;
  std::string DateTime;
  std::string TotalSum;
  std::string CashboxRegistrationNumber;
  bool IsOffline = false;
};

// The receipt request of Quorvel_Check.
//
// StructSize is set by the constructor to the size of the declaration the object was built from.
// Hosts built against an older declaration (without KaspiOperationId and RoundType) carry a smaller
// size, which is how HasRoundType tells the two apart. It must stay the first member; new members
// go after RoundType, never before.
struct TKassaCheckParam {
  uint32_t StructSize = sizeof(TKassaCheckParam);
  uint8_t OperationType = 0;  // 0 purchase, 1 purchase return, 2 sale, 3 sale return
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
  double CheckDate = 0;  // days since 1899-12-30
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
  std::string KaspiOperationId;
  std::string RoundType;
  // New members go here, and into CopyCheckParam.
};

static_assert(std::is_standard_layout_v<TKassaCheckParam>, "member offsets must be well defined");

// Where the members of the older declaration (up to ProductTypes) and of today's (up to RoundType)
// end. Fixed for good: members appended later lie beyond them, so today's hosts keep what they have.
inline constexpr uint32_t kCheckParamOlderEnd =
    static_cast<uint32_t>(offsetof(TKassaCheckParam, ProductTypes) + sizeof(std::vector<int32_t>));
inline constexpr uint32_t kCheckParamRoundTypeEnd =
    static_cast<uint32_t>(offsetof(TKassaCheckParam, RoundType) + sizeof(std::string));

// True when Param is present and was built against a declaration that holds RoundType. Defined here,
// so that a host has it without linking anything. The size is read through raw bytes: the object may
// be of an older, shorter declaration whose only member sure to be there is this first one.
inline bool HasRoundType(const TKassaCheckParam* Param) noexcept {
  if (Param == nullptr) return false;
  uint32_t size = 0;
  std::memcpy(&size, static_cast<const void*>(Param), sizeof size);
  // The end of RoundType, not the whole size: a host built before a member is appended still has it.
  return size >= kCheckParamRoundTypeEnd;
}

// The request of Quorvel_CopyCheck.
struct TKassaAdvParam {
  std::string FiscalNumber;
  std::string ShirtNumber;
};

// The settings in use (one text per stored setting).
struct TKassaAuthorization {
  std::string Login;
  std::string Password;
  std::string ZNK;
  std::string URL;
  std::string Pin;
  std::string PyS;
  std::string Name;
  std::string Bin;
  std::string Timeout;
  std::string NspCash;
  std::string NspCard;
  std::string RoundType;
  std::string ConnectionMethod;
  std::string UseNds;
  std::string PaymentSetting;
};

// Result of Quorvel_CheckConnection and of every login.
struct TKassaAuthorizationResult {
  std::string Status;
  std::string ErrorMessage;
  std::string Token;
  std::string Json;
};

// VAT total of one rate.
struct TCheckNds {
  double NdsPr = 0;
  double NdsSum = 0;
};

struct TGeneralCompany {
  std::string Name;
  std::string Bin;
  std::string Nds_series;
  std::string Nds_number;
  std::string Operator_name;
  std::string Operator_url;
};

struct TGeneralKassa {
  std::string OfdName;
  std::string Id;
  std::string Shift;
  std::string Address;
  std::string Reg_number;
  std::string Factory_number;
  std::string Name;
  std::string User;
  std::string CashierCode;
};

// Amounts at a shift boundary.
struct TGeneralNullableSums {
  std::string Sell;
  std::string Buy;
  std::string Return_sell;
  std::string Return_buy;
};

// Totals of one kind of operation.
struct TGeneralTicketOperations {
  std::string Count;
  std::string Summ;
  std::string Cash;
  std::string Cart;
  std::string Mobile;
  std::string Change;
};

// Result of Quorvel_Report.
struct TGeneralKassaReport {
  std::string Status;
  std::string ErrorMessage;
  std::string ErrorCode;
  std::string StatusMessage;
  std::string Created_at;
  std::string Closed_at;
  TGeneralCompany Company;
  TGeneralKassa Kassa;
  TGeneralNullableSums Start_shift;
  TGeneralTicketOperations Sell;
  TGeneralTicketOperations Buy;
  TGeneralTicketOperations Return_sell;
  TGeneralTicketOperations Return_buy;
  std::string Add_cash;
  std::string Reduce_cash;
  std::string Balance;
  TGeneralNullableSums Finish_shift;
  std::string Control_sum;
  std::string Documents_count;
  std::string Document_number;
};

// Result of Quorvel_Check and Quorvel_CopyCheck.
struct TGeneralCheckReport {
  std::string Status;
  std::string ErrorMessage;
  std::string ErrorCode;
  std::string Check_type;
  int32_t Check_typeI = 0;
  std::string Check_number;
  std::string Document_number;
  std::string Created_at;
  std::string Qr_data;
  std::string TransactionId;
  double Discount = 0;
  double Markup = 0;
  bool OfflineMode = false;
  TGeneralTicketOperations Payments;
  TGeneralCompany Company;
  TGeneralKassa Kassa;
  std::vector<TKassaCheckProduct> Sale_items;
  std::vector<TCheckNds> Nds;
  double NDS_Cumulative = 0;
  std::vector<TReturnBasisDetailModel> ReturnBasisDetails;

  bool IsOffline() const { return OfflineMode; }
};

// Result of Quorvel_MoneyOperation.
struct TGeneralMoneyOperation {
  std::string Status;
  std::string ErrorMessage;
  std::string ShiftNumber;
  std::string DocumentNumber;
  std::string DocumentSum;
  int32_t DocumentType = 0;  // 0 deposit, 1 withdrawal
  std::string DocumentTypeStr;
  std::string DocumentDate;
  TGeneralCompany Company;
  TGeneralKassa Kassa;
};

}  // namespace QUORVEL_MODEL_ABI
}  // namespace quorvel
