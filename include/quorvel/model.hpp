// The data model shared by a POS host and the Quorvel plug-in.
//
// The host fills the request objects and passes them to the exports; the plug-in returns result
// objects that the host owns. Member order and member types are part of the interface: a host built
// against this header and the plug-in must agree on them, so members are only ever appended.
//
// Text is UTF-8 in std::string. Amounts typed by the host are long double, report figures are text.
// Sub-objects and array elements are plain values that exist from construction, so a host can read
// Report.Sell.Count even after a failed operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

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
// size, which is how HasRoundType tells the two apart. It must stay the first member.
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
};

// True when Param is present and was built against a declaration that holds RoundType.
bool HasRoundType(const TKassaCheckParam* Param) noexcept;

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

}  // namespace quorvel
