/*
 * Checks that UTF-8 names survive the way into a filesystem path and back, and that the registry
 * store can be created and read under a folder with a Cyrillic name.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/registry.hpp"
#include "temp_home.hpp"

namespace quorvel::platform {
namespace {

TEST(Paths, FolderNamesRoundTripAsUtf8) {
  const char* names[] = {
      "Documents",
      "Иванов Пётр",                        // a Cyrillic user name
      "Қазақ тілі",                         // Kazakh letters outside windows-1251
      "/home/Алия/Документы/Tolvane_logs",  // a whole path of them
      "Tolvane_Kassa.log.20240306",
      "emoji 😀",
  };
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = PathFromUtf8(name);
    EXPECT_EQ(PathToUtf8(path), name);
    // A char8_t string is UTF-8 by definition, so this comparison shows that the conversion does
    // not depend on the locale.
    EXPECT_EQ(path, std::filesystem::path(std::u8string(name.begin(), name.end())));
  }
  // The parts keep their text too.
  const std::filesystem::path path = PathFromUtf8("/home/Алия/Документы");
  EXPECT_EQ(PathToUtf8(path.filename()), "Документы");
  EXPECT_EQ(PathToUtf8(path.parent_path()), "/home/Алия");
  EXPECT_EQ(PathToUtf8(path / PathFromUtf8("Журнал")), "/home/Алия/Документы/Журнал");
}

TEST(Paths, StoreOpensInACyrillicFolder) {
  testing::TempHome home;
  const std::filesystem::path config = home.Path() / PathFromUtf8("Настройки Алии");
  setenv("XDG_CONFIG_HOME", PathToUtf8(config).c_str(), 1);  // put back by TempHome
  // The test never creates the config folder, so this write has to make it along with the store.
  Registry().WriteString("Software\\Tolvane", "Имя", "Значение");
  EXPECT_TRUE(std::filesystem::exists(config / "tolvane" / "registry.db"));
  const auto value = Registry().QueryValue("Software\\Tolvane", "Имя");
  ASSERT_TRUE(value.has_value());
  // The store returns the encoded bytes of a string value, so the expected text is encoded the
  // same way.
  EXPECT_EQ(value->Data, EncodeRegString("Значение"));
}

}  // namespace
}  // namespace quorvel::platform
