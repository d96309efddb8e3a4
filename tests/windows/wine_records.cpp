// The record exports under Wine: a Windows host in C++, built with the DLL's own toolchain, that looks
// the exports up by their plain names and calls them with the data model of quorvel/model.hpp, as a
// till program does: a receipt, its copy, cash in and out with long double amounts, the X and Z
// reports. On i686 this is where stdcall, the 12-byte long double on the stack and the model's layout
// with 4-byte pointers meet a host, and it calls them with a Delphi host's x87 control word and with
// the C runtime's locale set to Russian. The settings are made through Quorvel_Command first.
//   wine_records.exe DLL SERVICE_URL TERMINAL_ADDRESS
// Prints one line per check and "N passed, N failed" last; exits 1 on any failure.
#include <windows.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "quorvel/exports.h"

namespace {

using namespace quorvel;

int g_passed = 0, g_failed = 0;

void Check(bool ok, const std::string& what, const std::string& detail = {}) {
  ++(ok ? g_passed : g_failed);
  if (ok)
    std::printf("ok - %s\n", what.c_str());
  else
    std::printf("not ok - %s\n    %s\n", what.c_str(), detail.c_str());
  std::fflush(stdout);
}

// The exports as the header declares them, calling convention included.
struct TExports {
  decltype(&Quorvel_Check) Check = nullptr;
  decltype(&Quorvel_CheckConnection) CheckConnection = nullptr;
  decltype(&Quorvel_CopyCheck) CopyCheck = nullptr;
  decltype(&Quorvel_MoneyOperation) MoneyOperation = nullptr;
  decltype(&Quorvel_Report) Report = nullptr;
  decltype(&Quorvel_SetLoginData) SetLoginData = nullptr;
  decltype(&Quorvel_SetSystemToken) SetSystemToken = nullptr;
  decltype(&Quorvel_Command) Command = nullptr;
  decltype(&Quorvel_Free) Free = nullptr;
};

// The signatures every host declares, pinned: the amount an x87 extended (Delphi's Extended, 12 bytes
// on the 32-bit stack), the report letter a UTF-16 unit, the callee cleaning the stack on 32-bit
// Windows.
static_assert(std::is_same_v<decltype(&Quorvel_MoneyOperation),
                             TGeneralMoneyOperation*(QUORVEL_CALL*)(int32_t, long double, const char*)>);
static_assert(std::is_same_v<decltype(&Quorvel_Report), TGeneralKassaReport*(QUORVEL_CALL*)(char16_t)>);
static_assert(
    std::is_same_v<decltype(&Quorvel_Check), TGeneralCheckReport*(QUORVEL_CALL*)(const TKassaCheckParam*)>);
static_assert(std::is_same_v<decltype(&Quorvel_Command), char*(QUORVEL_CALL*)(const char*)>);
#if defined(__i386__)
static_assert(sizeof(long double) == 12 && alignof(long double) == 4);
static_assert(!std::is_same_v<decltype(&Quorvel_Command), char* (*)(const char*)>, "stdcall, not cdecl");
#endif

template <typename Fn>
bool Find(HMODULE module, const char* name, Fn& fn) {
  // Through void (*)(), which converts to any function pointer without a warning.
  fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  return fn != nullptr;
}

TExports g;

std::string Command(const std::string& request) {
  char* answer = g.Command(request.c_str());
  std::string copy = answer != nullptr ? answer : "(null)";
  if (answer != nullptr) g.Free(answer);
  return copy;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TKassaCheckParam Sale() {
  TKassaCheckParam sale;
  sale.OperationType = 2;
  TKassaCheckProduct milk;
  milk.Name = "Молоко 3,2% 1 л";
  milk.Barcode = "4870001234567";
  milk.Units = "1";
  milk.Quantity = 2;
  milk.Price = 450.25L;
  sale.Product.push_back(milk);
  TKassaCheckProduct bread;
  bread.Name = "Хлеб пшеничный";
  bread.Units = "1";
  bread.Quantity = 1.5L;
  bread.Price = 220;
  sale.Product.push_back(bread);
  TKassaCheckPayment cash;
  cash.PaymentType = 0;
  cash.Summ = 1300.5L;
  sale.Payment.push_back(cash);
  sale.TotalSumm = 1300.5L;  // what the customer handed over; Change goes back
  sale.Change = 70;
  sale.UserName = "Кассир 1";
  return sale;
}

std::string Money(const TGeneralMoneyOperation& r) {
  return r.Status + " " + r.ErrorMessage + " sum " + r.DocumentSum + " " + r.DocumentTypeStr;
}

void Day(const std::string& organisation) {
  Check(g.SetSystemToken(u"wine-system-token") == 1, "Quorvel_SetSystemToken takes a UTF-16 token");
  std::string answer = Command(R"({"command":"register.start"})");
  Check(Contains(answer, "\"Status\":\"Ok\""), "registration started", answer);
  answer = Command(R"({"command":"register.fetch"})");
  Check(Contains(answer, "\"Status\":\"Ok\""), "tokens fetched", answer);

  const std::unique_ptr<TKassaAuthorizationResult> connection(g.CheckConnection(0));
  Check(connection != nullptr && connection->Status == "Ok", "Quorvel_CheckConnection answers Ok",
        connection ? connection->ErrorMessage : "(null)");

  const TKassaCheckParam sale = Sale();
  const std::unique_ptr<TGeneralCheckReport> receipt(g.Check(&sale));
  if (receipt == nullptr) return Check(false, "Quorvel_Check returns a result");
  Check(receipt->Status == "Ok" && receipt->ErrorCode.empty() && !receipt->Check_number.empty(),
        "Quorvel_Check registers the sale",
        receipt->Status + " " + receipt->ErrorCode + " " + receipt->ErrorMessage);
  Check(receipt->Company.Name == organisation, "the receipt names the organisation of the settings",
        receipt->Company.Name);
  Check(receipt->Sale_items.size() == 2, "the receipt's lines come back as a vector of the model's records",
        std::to_string(receipt->Sale_items.size()));
  if (receipt->Sale_items.size() == 2) {
    const TKassaCheckProduct& milk = receipt->Sale_items[0];
    const TKassaCheckProduct& bread = receipt->Sale_items[1];
    Check(milk.Name == "Молоко 3,2% 1 л" && milk.Quantity == 2 && milk.Price == 450.25L,
          "the first line's name, quantity and price read back as long double",
          milk.Name + " " + std::to_string(static_cast<double>(milk.Quantity)) + " x " +
              std::to_string(static_cast<double>(milk.Price)));
    Check(bread.Name == "Хлеб пшеничный" && bread.Quantity == 1.5L && bread.Price == 220,
          "the second line too", bread.Name + " " + std::to_string(static_cast<double>(bread.Quantity)));
  }
  Check(receipt->Payments.Cash == "1300.5" && receipt->Payments.Change == "70" &&
            receipt->Payments.Summ == "1230.5",
        "1300.5 handed over in cash, 70 back: 1230.5 paid",
        "cash " + receipt->Payments.Cash + ", change " + receipt->Payments.Change + ", paid " +
            receipt->Payments.Summ);

  const TKassaAdvParam copy_request{receipt->TransactionId, receipt->Kassa.Shift};
  const std::unique_ptr<TGeneralCheckReport> copy(g.CopyCheck(&copy_request));
  Check(copy != nullptr && copy->Status == "Ok" && !copy->Qr_data.empty(),
        "Quorvel_CopyCheck gives the registered receipt's link", copy ? copy->ErrorMessage : "(null)");

  const std::unique_ptr<TGeneralMoneyOperation> deposit(g.MoneyOperation(1, 1234.56L, "drawer"));
  Check(deposit != nullptr && deposit->Status == "Ok" && deposit->DocumentSum == "1234.56" &&
            deposit->DocumentTypeStr == "Deposit",
        "Quorvel_MoneyOperation(1, 1234.56L): a deposit of 1234.56", deposit ? Money(*deposit) : "(null)");
  const std::unique_ptr<TGeneralMoneyOperation> withdrawal(g.MoneyOperation(2, 0.01L, nullptr));
  Check(withdrawal != nullptr && withdrawal->Status == "Ok" && withdrawal->DocumentSum == "0.01" &&
            withdrawal->DocumentTypeStr == "Withdrawal",
        "Quorvel_MoneyOperation(2, 0.01L, null): a withdrawal of a kopeck",
        withdrawal ? Money(*withdrawal) : "(null)");
  const std::unique_ptr<TGeneralMoneyOperation> not_a_number(g.MoneyOperation(1, std::nanl(""), nullptr));
  Check(not_a_number != nullptr && not_a_number->Status == "Error" &&
            Contains(not_a_number->ErrorMessage, "the amount is not a number"),
        "a NaN amount is refused before sending", not_a_number ? Money(*not_a_number) : "(null)");

  const std::unique_ptr<TGeneralKassaReport> x(g.Report(u'X'));
  if (x == nullptr) return Check(false, "Quorvel_Report returns a result");
  Check(x->Status == "Ok" && x->Company.Name == organisation, "Quorvel_Report('X') answers Ok with the name",
        x->Status + " " + x->ErrorMessage + " " + x->Company.Name);
  Check(x->Add_cash == "1234.56" && x->Reduce_cash == "0.01",
        "the X report holds the cash put in and taken out", "in " + x->Add_cash + ", out " + x->Reduce_cash);
  Check(x->Sell.Count == "1", "and the one sale", "sales " + x->Sell.Count + " for " + x->Sell.Summ);

  const std::unique_ptr<TGeneralKassaReport> z(g.Report(u'Z'));
  Check(z != nullptr && z->Status == "Ok" && !z->Closed_at.empty(), "Quorvel_Report('Z') closes the shift",
        z ? z->Status + " " + z->ErrorMessage : "(null)");
}

// The x87 control word of the calling thread. A Delphi host runs with its own, $1332: the invalid
// operation, division by zero and overflow raise exceptions instead of giving NaN or infinity, and it
// expects to find it unchanged after a call.
unsigned short ControlWord() {
  unsigned short word = 0;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

#if defined(__i386__)
void SetControlWord(unsigned short word) {
  asm volatile("fldcw %0" : : "m"(word));
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(__i386__)
  SetControlWord(0x1332);
#endif
  // As the processor reads it back (a reserved bit reads 1).
  const unsigned short control_word = ControlWord();
  if (argc != 4) {
    std::fprintf(stderr, "usage: wine_records.exe DLL SERVICE_URL TERMINAL_ADDRESS\n");
    return 2;
  }
  // A host on Russian regional settings, with the decimal comma, in the C runtime it shares with the
  // DLL: amounts still go and come back with a point.
  Check(std::setlocale(LC_ALL, "Russian_Russia.1251") != nullptr, "the host takes the Russian locale");
  const HMODULE plugin = LoadLibraryA(argv[1]);
  if (plugin == nullptr) return Check(false, "LoadLibrary"), 1;
  const bool found =
      Find(plugin, "Quorvel_Check", g.Check) && Find(plugin, "Quorvel_CheckConnection", g.CheckConnection) &&
      Find(plugin, "Quorvel_CopyCheck", g.CopyCheck) &&
      Find(plugin, "Quorvel_MoneyOperation", g.MoneyOperation) && Find(plugin, "Quorvel_Report", g.Report) &&
      Find(plugin, "Quorvel_SetLoginData", g.SetLoginData) &&
      Find(plugin, "Quorvel_SetSystemToken", g.SetSystemToken) &&
      Find(plugin, "Quorvel_Command", g.Command) && Find(plugin, "Quorvel_Free", g.Free);
  Check(found, "GetProcAddress finds the nine exports by their plain names");
  if (!found) return 1;

  // A clean start, whatever an earlier test left in the prefix; and a clean end for the next.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tolvane");
  const std::string name = "ТОО «Тестовая организация»";
  const std::string settings[][2] = {{"WEB", argv[2]}, {"PIN", argv[3]},        {"ZNK", "30001234"},
                                     {"NAM", name},    {"BIN", "123456789012"}, {"TOUT", "3000"},
                                     {"SCN", "0"}};
  for (const auto& [setting, value] : settings) {
    const std::string answer =
        Command(R"({"command":"settings.set","name":")" + setting + R"(","value":")" + value + R"("})");
    if (!Contains(answer, "\"ok\":true")) return Check(false, "settings.set " + setting, answer), 1;
  }
  Command(R"({"command":"iak.set","value":"wine-integrator-key"})");

  Day(name);

  char words[32];
  std::snprintf(words, sizeof words, "%#x, set %#x", ControlWord(), control_word);
  Check(ControlWord() == control_word, "the host's x87 control word is as it set it", words);
  Check(FreeLibrary(plugin) != 0, "FreeLibrary");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tolvane");
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
