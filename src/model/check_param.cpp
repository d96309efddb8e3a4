#include "model/check_param.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "model/errors.hpp"

namespace quorvel {
namespace {

// Read through raw bytes: the object may be of an older, shorter declaration whose only member in
// common with ours that is sure to be there is this first one.
uint32_t StructSizeOf(const TKassaCheckParam* param) {
  uint32_t size = 0;
  std::memcpy(&size, static_cast<const void*>(param), sizeof size);
  return size;
}

constexpr uint32_t kKaspiOperationIdEnd =
    static_cast<uint32_t>(offsetof(TKassaCheckParam, KaspiOperationId) + sizeof(std::string));

}  // namespace

TKassaCheckParam CopyCheckParam(const TKassaCheckParam& host) {
  const uint32_t size = StructSizeOf(&host);
  if (size < kCheckParamOlderEnd || size > kCheckParamMaxSize) {
    throw TArgumentError("the receipt request's size " + std::to_string(size) + " fits no declaration");
  }
  TKassaCheckParam copy;
  copy.StructSize = std::min<uint32_t>(size, sizeof(TKassaCheckParam));
  // The older declaration's members: every host has them.
  copy.OperationType = host.OperationType;
  copy.Payment = host.Payment;
  copy.TotalSumm = host.TotalSumm;
  copy.Change = host.Change;
  copy.Vat = host.Vat;
  copy.Product = host.Product;
  copy.DiscountM = host.DiscountM;
  copy.DiscountName = host.DiscountName;
  copy.MarkupM = host.MarkupM;
  copy.MarkupName = host.MarkupName;
  copy.TransactionId = host.TransactionId;
  copy.idTypesOfPayment = host.idTypesOfPayment;
  copy.MethodKaspi = host.MethodKaspi;
  copy.CheckNumber = host.CheckNumber;
  copy.CheckDate = host.CheckDate;
  copy.FiscalNumber = host.FiscalNumber;
  copy.Address = host.Address;
  copy.UserName = host.UserName;
  copy.ExternalGuid = host.ExternalGuid;
  copy.ClientEmail = host.ClientEmail;
  copy.ClientPhone = host.ClientPhone;
  copy.ClientInn = host.ClientInn;
  copy.ShirtNumber = host.ShirtNumber;
  copy.ReturnBasisDetails = host.ReturnBasisDetails;
  copy.ProductTypes = host.ProductTypes;
  // Members appended since: each only when the host's declaration reaches it.
  if (size >= kKaspiOperationIdEnd) copy.KaspiOperationId = host.KaspiOperationId;
  if (size >= kCheckParamRoundTypeEnd) copy.RoundType = host.RoundType;
  return copy;
}

}  // namespace quorvel
