// What the command export reads from the shop's files grows with the shop: a day's API log of 100 000
// exchanges, a store of 100 000 values. Each is read in time linear in its items; a step that walked
// the items again for each item would take minutes here instead of seconds.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "command_fixture.hpp"
#include "manual_clock.hpp"
#include "platform/clock.hpp"
#include "platform/registry.hpp"
#include "settings/settings_store.hpp"
#include "transport/kassa_log.hpp"

namespace quorvel::testing {
namespace {

constexpr size_t kItems = 100000;

// The answers are read back with the library's unordered tree, whose members are found by name.
nlohmann::json Answer(const std::string& text) {
  return nlohmann::json::parse(text, nullptr, false);
}

using GrowthTest = CommandTest;

// Every receipt's status request has a path of its own, so the summary counts as many paths as the
// day had receipts.
TEST_F(GrowthTest, TheSummaryOfADayOfAHundredThousandExchangesEachOnAPathOfItsOwn) {
  std::tm local{};
  local.tm_year = 124, local.tm_mon = 4, local.tm_mday = 2, local.tm_hour = 10, local.tm_isdst = -1;
  const auto clock =
      std::make_shared<ManualClock>(std::chrono::system_clock::from_time_t(std::mktime(&local)));
  platform::SetClock(clock);
  {
    TKassaLog log;
    log.SetTable("TQuorvel");
    for (size_t i = 0; i < kItems; ++i) {
      log.AddLogApi("GET", "URL: http://127.0.0.1:9/api/v1/receipt/status/" + std::to_string(i) + "/\r\n",
                    "");
      clock->Advance(std::chrono::milliseconds(100));
      log.AddLogApi(i % 2 == 0 ? "IN" : "FAIL", i % 2 == 0 ? "HTTP 200" : "10006 HTTP 503", "");
    }
  }
  platform::SetClock(nullptr);
  const nlohmann::json summary = Answer(RawCall(R"({"command":"log.summary","day":"2024-05-02"})"));
  ASSERT_EQ(summary.value("ok", false), true) << summary.dump().substr(0, 500);
  EXPECT_EQ(summary["requests"].size(), kItems);
  EXPECT_EQ(summary["requests"]["/api/v1/receipt/status/99999/"], 1);
  EXPECT_EQ(summary["answers_per_status"], (nlohmann::json{{"200", kItems / 2}, {"503", kItems / 2}}));
  EXPECT_EQ(summary["no_record"], 0);
}

// The store is a file that other programs (an older plug-in, a support tool) may have filled.
TEST_F(GrowthTest, TheSettingsOfAStoreOfAHundredThousandValues) {
  ASSERT_TRUE(WriteSettings({{setting::Name, "ТОО «Ромашка»"}}));  // the store in its current form
  {
    platform::Registry registry;
    platform::RegistryTransaction transaction(registry, true);
    for (size_t i = 0; i < kItems; ++i)
      registry.WriteString(kSettingsKey, "X" + std::to_string(i),
                           settings_detail::EncodeForStore(std::to_string(i)));
    transaction.Commit();
  }
  const nlohmann::json listed = Answer(RawCall(R"({"command":"settings.list"})"));
  ASSERT_EQ(listed.value("ok", false), true) << listed.dump().substr(0, 500);
  EXPECT_EQ(listed["settings"].size(), kItems + 1);
  EXPECT_EQ(listed["settings"]["X99999"], "99999");
}

}  // namespace
}  // namespace quorvel::testing
