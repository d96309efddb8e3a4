/*
 * Converts the model's records to JSON and back from a single member list per record. Each Members
 * overload passes names and members to a callback; Write uses it to build an object, and Read uses
 * it to find the member that a JSON key names. Both recurse through vectors and nested records,
 * picking the conversion at compile time from the member's type. Read also carries the path of the
 * current value, so that a failure deep inside can say where it happened. The ToJson and FromJson
 * overloads are the typed entry points.
 */
#include "model/model_json.hpp"

#include <concepts>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvel {
namespace {

// Each record's members in declared order, for both directions. S is the record or its const form.
#define QUORVEL_MEMBERS(Type)                         \
  template <class S, class F>                         \
  requires std::same_as<std::remove_const_t<S>, Type> \
  void Members(S& v, F&& f)

// The string is the JSON key and the second argument is the member itself, by reference, so one
// list serves both reading and writing. A member left out here is not written, and its key is
// refused on reading.
QUORVEL_MEMBERS(TKassaCheckProduct) {
  f("Name", v.Name), f("Barcode", v.Barcode), f("VatBarcode", v.VatBarcode), f("PackageCode", v.PackageCode);
  f("SPIC", v.SPIC), f("Units", v.Units), f("Quantity", v.Quantity), f("Price", v.Price);
  f("Discount", v.Discount), f("Markup", v.Markup), f("Mark", v.Mark), f("nds", v.nds), f("ndspr", v.ndspr);
  f("nsp", v.nsp), f("nsppr", v.nsppr), f("nkt", v.nkt);
}
QUORVEL_MEMBERS(TKassaCheckPayment) {
  f("PaymentType", v.PaymentType), f("Summ", v.Summ), f("PaymentIdLink", v.PaymentIdLink);
}
QUORVEL_MEMBERS(TReturnBasisDetailModel) {
  f("FiscalSign", v.FiscalSign), f("DateTime", v.DateTime), f("TotalSum", v.TotalSum);
  f("CashboxRegistrationNumber", v.CashboxRegistrationNumber), f("IsOffline", v.IsOffline);
}
// StructSize is left out on purpose: it is not written, and Read skips its key before searching
// this list.
QUORVEL_MEMBERS(TKassaCheckParam) {
  f("OperationType", v.OperationType), f("Payment", v.Payment), f("TotalSumm", v.TotalSumm);
  f("Change", v.Change), f("Vat", v.Vat), f("Product", v.Product), f("DiscountM", v.DiscountM);
  f("DiscountName", v.DiscountName), f("MarkupM", v.MarkupM), f("MarkupName", v.MarkupName);
  f("TransactionId", v.TransactionId), f("idTypesOfPayment", v.idTypesOfPayment),
      f("MethodKaspi", v.MethodKaspi);
  f("CheckNumber", v.CheckNumber), f("CheckDate", v.CheckDate), f("FiscalNumber", v.FiscalNumber);
  f("Address", v.Address), f("UserName", v.UserName), f("ExternalGuid", v.ExternalGuid);
  f("ClientEmail", v.ClientEmail), f("ClientPhone", v.ClientPhone), f("ClientInn", v.ClientInn);
  f("ShirtNumber", v.ShirtNumber), f("ReturnBasisDetails", v.ReturnBasisDetails);
  f("ProductTypes", v.ProductTypes), f("KaspiOperationId", v.KaspiOperationId), f("RoundType", v.RoundType);
}
QUORVEL_MEMBERS(TKassaAdvParam) {
  f("FiscalNumber", v.FiscalNumber), f("ShirtNumber", v.ShirtNumber);
}
QUORVEL_MEMBERS(TKassaAuthorizationResult) {
  f("Status", v.Status), f("ErrorMessage", v.ErrorMessage), f("Token", v.Token), f("Json", v.Json);
}
QUORVEL_MEMBERS(TCheckNds) {
  f("NdsPr", v.NdsPr), f("NdsSum", v.NdsSum);
}
QUORVEL_MEMBERS(TGeneralCompany) {
  f("Name", v.Name), f("Bin", v.Bin), f("Nds_series", v.Nds_series), f("Nds_number", v.Nds_number);
  f("Operator_name", v.Operator_name), f("Operator_url", v.Operator_url);
}
QUORVEL_MEMBERS(TGeneralKassa) {
  f("OfdName", v.OfdName), f("Id", v.Id), f("Shift", v.Shift), f("Address", v.Address);
  f("Reg_number", v.Reg_number), f("Factory_number", v.Factory_number), f("Name", v.Name), f("User", v.User);
  f("CashierCode", v.CashierCode);
}
QUORVEL_MEMBERS(TGeneralNullableSums) {
  f("Sell", v.Sell), f("Buy", v.Buy), f("Return_sell", v.Return_sell), f("Return_buy", v.Return_buy);
}
QUORVEL_MEMBERS(TGeneralTicketOperations) {
  f("Count", v.Count), f("Summ", v.Summ), f("Cash", v.Cash), f("Cart", v.Cart), f("Mobile", v.Mobile);
  f("Change", v.Change);
}
QUORVEL_MEMBERS(TGeneralKassaReport) {
  f("Status", v.Status), f("ErrorMessage", v.ErrorMessage), f("ErrorCode", v.ErrorCode);
  f("StatusMessage", v.StatusMessage), f("Created_at", v.Created_at), f("Closed_at", v.Closed_at);
  f("Company", v.Company), f("Kassa", v.Kassa), f("Start_shift", v.Start_shift), f("Sell", v.Sell);
  f("Buy", v.Buy), f("Return_sell", v.Return_sell), f("Return_buy", v.Return_buy), f("Add_cash", v.Add_cash);
  f("Reduce_cash", v.Reduce_cash), f("Balance", v.Balance), f("Finish_shift", v.Finish_shift);
  f("Control_sum", v.Control_sum), f("Documents_count", v.Documents_count);
  f("Document_number", v.Document_number);
}
QUORVEL_MEMBERS(TGeneralCheckReport) {
  f("Status", v.Status), f("ErrorMessage", v.ErrorMessage), f("ErrorCode", v.ErrorCode);
  f("Check_type", v.Check_type), f("Check_typeI", v.Check_typeI), f("Check_number", v.Check_number);
  f("Document_number", v.Document_number), f("Created_at", v.Created_at), f("Qr_data", v.Qr_data);
  f("TransactionId", v.TransactionId), f("Discount", v.Discount), f("Markup", v.Markup);
  f("OfflineMode", v.OfflineMode), f("Payments", v.Payments), f("Company", v.Company), f("Kassa", v.Kassa);
  f("Sale_items", v.Sale_items), f("Nds", v.Nds), f("NDS_Cumulative", v.NDS_Cumulative);
  f("ReturnBasisDetails", v.ReturnBasisDetails);
}
QUORVEL_MEMBERS(TGeneralMoneyOperation) {
  f("Status", v.Status), f("ErrorMessage", v.ErrorMessage), f("ShiftNumber", v.ShiftNumber);
  f("DocumentNumber", v.DocumentNumber), f("DocumentSum", v.DocumentSum), f("DocumentType", v.DocumentType);
  f("DocumentTypeStr", v.DocumentTypeStr), f("DocumentDate", v.DocumentDate), f("Company", v.Company);
  f("Kassa", v.Kassa);
}
#undef QUORVEL_MEMBERS

// True for a type that has a Members overload above. The static_asserts in Write and Read use it,
// so a member of an unsupported type stops the build at a clear place.
template <class T>
concept Record = requires(T& v) {
  Members(v, [](const char*, auto&) {});
};

template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};

// The order of the branches matters: bool is also an integral type, so it has to be taken before
// the integral branch or it would be written as 0 or 1.
template <class T>
TModelJson Write(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<int64_t>(v);
  } else if constexpr (IsVector<T>::value) {
    // Made an array explicitly, so that an empty vector is written as [] and not as null.
    TModelJson array = TModelJson::array();
    for (const auto& element : v) array.push_back(Write(element));
    return array;
  } else {
    static_assert(Record<const T>);
    TModelJson object = TModelJson::object();
    // The JSON type keeps insertion order, so the keys come out in the order in which Members
    // lists them.
    Members(v, [&](const char* name, const auto& member) { object[name] = Write(member); });
    return object;
  }
}

[[noreturn]] void Fail(const std::string& path, const char* what) {
  throw TModelJsonError(path + ": " + what);
}

// Fills v in place and reports the first mismatch by throwing. Members read before the failure
// keep their new values, so a caller should not use the object after an exception. A JSON null
// fits none of the branches and is refused like any other wrong type.
template <class T>
void Read(const TModelJson& json, T& v, const std::string& path) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!json.is_string()) Fail(path, "a text is expected");
    v = json.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!json.is_boolean()) Fail(path, "true or false is expected");
    v = json.get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    // Whole numbers are accepted here too: 5 reads as 5.0.
    if (!json.is_number()) Fail(path, "a number is expected");
    v = static_cast<T>(json.get<double>());
  } else if constexpr (std::is_integral_v<T>) {
    // The JSON parser stores non-negative whole numbers as unsigned and negative ones as signed,
    // so parsed text needs the upper limit checked here and the lower limit below. For a 32-bit
    // signed T, 2147483648 exceeds the maximum 2147483647 and fails; for an unsigned T, -1 is
    // below 0 and fails.
    if (json.is_number_unsigned()) {
      const uint64_t n = json.get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) Fail(path, "the number is out of range");
      v = static_cast<T>(n);
    } else if (json.is_number_integer()) {
      const int64_t n = json.get<int64_t>();
      if (n < static_cast<int64_t>(std::numeric_limits<T>::min())) Fail(path, "the number is out of range");
      v = static_cast<T>(n);
    } else {
      // A number written with a fraction, even 1.0, is stored as floating point and ends here.
      Fail(path, "a whole number is expected");
    }
  } else if constexpr (IsVector<T>::value) {
    if (!json.is_array()) Fail(path, "an array is expected");
    // Replaces the old elements with fresh ones, so members missing from an array element get
    // their defaults and not leftovers. An empty array clears the vector.
    v.assign(json.size(), {});
    for (size_t i = 0; i < json.size(); ++i) Read(json[i], v[i], path + "[" + std::to_string(i) + "]");
  } else {
    static_assert(Record<T>);
    if (!json.is_object()) Fail(path.empty() ? std::string("the request") : path, "an object is expected");
    // Walks the JSON's keys, not the record's members: this is what exposes unknown keys, and it
    // leaves members without a key untouched.
    for (const auto& item : json.items()) {
      // Named references, not a structured binding: clang 14 does not let the lambda below capture one.
      const std::string& key = item.key();
      const TModelJson& value = item.value();
      const std::string where = path.empty() ? key : path + "." + key;
      if constexpr (std::is_same_v<T, TKassaCheckParam>) {
        if (key == "StructSize") continue;  // the size of the declaration is the plug-in's to set
      }
      bool known = false;
      // Members cannot stop early, so the callback runs for every member and known makes it act
      // only on the first match. Names must match exactly, including letter case. Inside
      // Product[2], the key Quantity is read with the path "Product[2].Quantity".
      Members(v, [&](const char* name, auto& member) {
        if (!known && key == name) {
          known = true;
          Read(value, member, where);
        }
      });
      if (!known) Fail(where, "no such member");
    }
  }
}

}  // namespace

TModelJson ToJson(const TKassaCheckParam& value) {
  return Write(value);
}
TModelJson ToJson(const TKassaAdvParam& value) {
  return Write(value);
}
TModelJson ToJson(const TKassaAuthorizationResult& value) {
  return Write(value);
}
TModelJson ToJson(const TGeneralCheckReport& value) {
  return Write(value);
}
TModelJson ToJson(const TGeneralKassaReport& value) {
  return Write(value);
}
TModelJson ToJson(const TGeneralMoneyOperation& value) {
  return Write(value);
}

// The empty path marks the top level, so paths in messages start with the member's own name,
// without a leading dot.
void FromJson(const TModelJson& json, TKassaCheckParam& value) {
  Read(json, value, "");
}
void FromJson(const TModelJson& json, TKassaAdvParam& value) {
  Read(json, value, "");
}

}  // namespace quorvel
