// The host's requests grow as a till's day does: a receipt of 100 000 lines goes through the export,
// its checks, its body, the journal's row and the API log in time linear in its lines. A step that
// walked the lines again for each line would take minutes here instead of seconds.
#include <gtest/gtest.h>

#include "emulator.hpp"
#include "platform/registry.hpp"
#include "plugin.hpp"
#include "settings/settings_store.hpp"
#include "temp_home.hpp"

namespace quorvel::testing {
namespace {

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

TEST(Growth, AReceiptOfAHundredThousandLinesThroughTheExport) {
  TempHome home;
  emulator::Options options;
  options.terminal_enabled = false;
  options.polls_before_final = 0;
  options.max_body_bytes = 64u << 20;  // about 25 MB of lines
  emulator::Emulator emu(options);
  emu.Start();
  Plugin plugin;
  ASSERT_TRUE(WriteSettings({{setting::URL, emu.ServiceUrl()},
                             {setting::Password, emu.MintKassaToken()},
                             {setting::ZNK, "30001234"},
                             {setting::Timeout, "30000"},
                             {setting::Scan, "0"},
                             {setting::UseNds, "0"}}));
  const TKassaCheckParam sale = LongSale(100000);
  const auto check = Own(plugin.Check(&sale));
  ASSERT_EQ(check->Status, "Ok") << check->ErrorMessage;
  EXPECT_EQ(check->Sale_items.size(), 100000u);
  EXPECT_EQ(check->Nds.size(), 100000u);
}

}  // namespace
}  // namespace quorvel::testing
