// A host in C++: the record exports with the data model of quorvel/model.hpp, as the host the plug-in
// was made for calls them. Build with g++ and libstdc++, C++17 or later (the model's strings cross
// the boundary):
//
//   find_package(Quorvel 0.1 CONFIG REQUIRED)
//   target_link_libraries(host PRIVATE Quorvel::quorvel)
//
// It registers a cash sale and prints the shift's X report. Exit code 0 when both went through.
#include <iostream>
#include <memory>

#include "quorvel/exports.h"
#include "quorvel/version.h"

int main() {
  using namespace quorvel;
  std::cout << "built against the headers of version " << QUORVEL_VERSION_TEXT << '\n';

  TKassaCheckParam sale;
  sale.OperationType = 2;  // a sale
  TKassaCheckProduct bread;
  bread.Name = "Хлеб пшеничный";
  bread.Units = "1";
  bread.Quantity = 2;
  bread.Price = 220;
  sale.Product.push_back(bread);
  TKassaCheckPayment cash;
  cash.PaymentType = 0;
  cash.Summ = 500;
  sale.Payment.push_back(cash);
  sale.TotalSumm = 500;  // what the customer handed over; Change goes back
  sale.Change = 60;

  // The host owns every result and frees it with delete.
  const std::unique_ptr<TGeneralCheckReport> receipt(Quorvel_Check(&sale));
  std::cout << "receipt: " << receipt->Status << ' ' << receipt->ErrorCode << ' ' << receipt->ErrorMessage
            << "\n  fiscal sign " << receipt->Check_number << ", document " << receipt->Document_number
            << " of shift " << receipt->Kassa.Shift << "\n  link " << receipt->Qr_data << '\n';
  if (receipt->Status != "Ok") return 1;

  const std::unique_ptr<TGeneralKassaReport> report(Quorvel_Report(u'X'));
  std::cout << "X report: " << report->Status << ' ' << report->ErrorMessage << "\n  shift "
            << report->Kassa.Shift << ", sales " << report->Sell.Summ << " in " << report->Sell.Count
            << " receipts, cash in the drawer " << report->Balance << '\n';
  return report->Status == "Ok" ? 0 : 1;
}
