#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "model/errors.hpp"
#include "temp_home.hpp"

namespace quorvel::platform {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
};

TEST_F(RegistryTest, ReadingAMissingStoreCreatesNothing) {
  Registry registry;
  EXPECT_FALSE(registry.KeyExists("Software\\X"));
  EXPECT_FALSE(registry.QueryValue("Software\\X", "A").has_value());
  EXPECT_TRUE(registry.ValueNames("Software\\X").empty());
  EXPECT_FALSE(std::filesystem::exists(Registry::DefaultPath().parent_path()));
}

TEST_F(RegistryTest, TypedValuesCaseInsensitiveNamesAndListingOrder) {
  {
    Registry registry;
    registry.WriteString("\\Software\\Tolvane\\API", "Zeta", "я");
    registry.WriteValue("Software\\Tolvane\\API", "Count", RegType::Dword, std::string("\x2A\0\0\0", 4));
    registry.WriteString("Software\\Tolvane\\API", "alpha", "1");
    registry.WriteString("SOFTWARE\\TOLVANE\\api", "ZETA", "ok");  // same key, same value
  }
  Registry registry;
  EXPECT_TRUE(registry.KeyExists("software\\tolvane"));  // parents exist too
  EXPECT_EQ(registry.ValueNames("Software\\Tolvane\\API"),
            (std::vector<std::string>{"Zeta", "Count", "alpha"}));
  const auto zeta = registry.QueryValue("Software\\Tolvane\\API", "zeta");
  ASSERT_TRUE(zeta.has_value());
  EXPECT_EQ(zeta->Type, RegType::Sz);
  EXPECT_EQ(zeta->Data, std::string("o\0k\0\0\0", 6));  // UTF-16LE with its NUL
  EXPECT_EQ(registry.QueryValue("Software\\Tolvane\\API", "count")->Type, RegType::Dword);
}

TEST_F(RegistryTest, StoreIsPrivateToTheUser) {
  Registry().WriteString("K", "V", "x");
  struct stat st {};
  ASSERT_EQ(::stat(Registry::DefaultPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Registry::DefaultPath().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RegistryTest, CorruptStoreThrowsStoreError) {
  std::filesystem::create_directories(Registry::DefaultPath().parent_path());
  std::ofstream(Registry::DefaultPath()) << std::string(4096, 'x');
  EXPECT_THROW(Registry().KeyExists("K"), TStoreError);
  EXPECT_THROW(Registry().WriteString("K", "V", "x"), TStoreError);
}

}  // namespace
}  // namespace quorvel::platform
