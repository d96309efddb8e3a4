// The host's requests grow as a till's day does: a receipt of 100 000 lines goes through the export,
// its checks, its body, the journal's row and the API log in time linear in its lines. A step that
// walked the lines again for each line would take minutes here instead of seconds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "emulator.hpp"
#include "platform/registry.hpp"
#include "plugin.hpp"
#include "settings/settings_store.hpp"
#include "temp_home.hpp"

namespace quorvel::testing {
namespace {

constexpr size_t kItems = 100000;

TKassaCheckParam LongSale(size_t lines) {
  TKassaCheckParam r;
  r.OperationType = 2;
  r.Product.reserve(lines);
  for (size_t i = 0; i < lines; ++i) {
    TKassaCheckProduct line;
    line.Name = "Товар с длинным названием для проверки обрезки до пятидесяти букв " + std::to_string(i);
    line.Quantity = 1;
    line.Price = 10;
    line.Discount = 0.5;
    line.Barcode = std::to_string(4600000000000 + i);
    line.Mark = "010460" + std::to_string(i);
    // Every line a VAT rate of its own: the result's sums per rate grow with the lines too.
    line.ndspr = static_cast<long double>(i + 1);
    line.nds = 0.01L;
    r.Product.push_back(line);
  }
  r.DiscountM = 1;
  r.Payment = {{0, 9.5L * lines - 1, ""}};
  return r;
}

class GrowthTest : public ::testing::Test {
 protected:
  static emulator::Options Options() {
    emulator::Options options;
    options.terminal_enabled = false;
    options.polls_before_final = 0;
    options.max_body_bytes = 64u << 20;  // about 25 MB of lines
    return options;
  }
  void SetUp() override {
    emu_.Start();
    ASSERT_TRUE(WriteSettings({{setting::URL, emu_.ServiceUrl()},
                               {setting::Password, emu_.MintKassaToken()},
                               {setting::ZNK, "30001234"},
                               {setting::Timeout, "30000"},
                               {setting::Scan, "0"},
                               {setting::UseNds, "0"}}));
  }

  TempHome home_;
  emulator::Emulator emu_{Options()};
  Plugin plugin_;
};

TEST_F(GrowthTest, AReceiptOfAHundredThousandLinesThroughTheExport) {
  const TKassaCheckParam sale = LongSale(kItems);
  const auto check = Own(plugin_.Check(&sale));
  ASSERT_EQ(check->Status, "Ok") << check->ErrorMessage;
  EXPECT_EQ(check->Sale_items.size(), kItems);
  EXPECT_EQ(check->Nds.size(), kItems);
}

// The same receipt as a host in another language sends it: JSON in, JSON out.
TEST_F(GrowthTest, AReceiptOfAHundredThousandLinesThroughTheCommandExport) {
  std::string request = R"({"command":"check","request":{"OperationType":2,"Product":[)";
  for (size_t i = 0; i < kItems; ++i)
    request += (i == 0 ? "" : ",") + std::string(R"({"Name":"Товар )") + std::to_string(i) +
               R"(","Quantity":1,"Price":10,"ndspr":)" + std::to_string(i + 1) + R"(,"nds":0.01})";
  request += "],\"Payment\":[{\"PaymentType\":0,\"Summ\":" + std::to_string(10 * kItems) + "}]}}";
  const nlohmann::json answer = nlohmann::json::parse(plugin_.Command(request), nullptr, false);
  ASSERT_TRUE(answer.is_object());
  ASSERT_EQ(answer["result"]["Status"], "Ok") << answer.dump().substr(0, 500);
  EXPECT_EQ(answer["result"]["Sale_items"].size(), kItems);
  EXPECT_EQ(answer["result"]["Nds"].size(), kItems);
}

// The service's answers as large as its cap allows: the operation reads them in time linear in their
// items, whatever it makes of them.
TEST_F(GrowthTest, AnswersOfAHundredThousandItems) {
  const auto items = [](const std::string& item) {
    std::string text = "[";
    for (size_t i = 0; i < kItems; ++i) text += (i == 0 ? "" : ",") + item;
    return text + "]";
  };
  std::string members;
  for (size_t i = 0; i < kItems; ++i) members += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    int status;
    char operation;  // 'C' a receipt, 'P' a copy, 'X' an X report
  };
  const Case cases[] = {
      {"a shift list of many shifts", "/api/v1/shift/get-shift-list/",
       R"({"data":)" + items(R"({"shift_number":7,"start_time":"2024-05-01T10:00:00","end_time":null})") +
           "}",
       200, 'X'},
      {"an error list of many items", "/api/v1/receipt/create_new_receipt/",
       R"({"detail":)" + items(R"({"loc":["body","cart_items",0],"msg":"field required"})") + "}", 422, 'C'},
      {"a status answer of many members", "/api/v1/receipt/status/",
       R"({"data":{"status":2,"ticket":{"fpd":"1","link":"x")" + members + "}}}", 200, 'C'},
      {"a copy of many lines", "/api/v1/receipt/print/",
       R"({"data":{"link":"x","items":)" + items(R"({"name":"Товар","price":"10.00"})") + "}}", 200, 'P'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu_.Script(emulator::Role::kService, emulator::Fault::Answer(c.status, c.body).OnPath(c.path));
    std::string status;
    if (c.operation == 'C') {
      const TKassaCheckParam sale = LongSale(1);
      status = Own(plugin_.Check(&sale))->Status;
    } else if (c.operation == 'P') {
      const TKassaAdvParam copy{"0123456789ABCDEF0123456789ABCDEF", "7"};
      status = Own(plugin_.CopyCheck(&copy))->Status;
    } else {
      status = Own(plugin_.Report(u'X'))->Status;
    }
    EXPECT_FALSE(status.empty());
  }
}

}  // namespace
}  // namespace quorvel::testing
