#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "model/errors.hpp"
#include "sqlite_file.hpp"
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
  EXPECT_FALSE(registry.QueryValues("Software\\X", {"A"}).at(0).has_value());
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

  // Several at once: in the order asked, names in any case, a missing one empty, another key's not
  // taken, and a missing key nothing at all.
  registry.WriteString("Software\\Tolvane", "alpha", "parent's");
  const auto values = registry.QueryValues("software\\tolvane\\api", {"ALPHA", "missing", "zeta"});
  ASSERT_EQ(values.size(), 3u);
  ASSERT_TRUE(values[0].has_value());
  EXPECT_EQ(values[0]->Data, std::string("1\0\0\0", 4));
  EXPECT_FALSE(values[1].has_value());
  ASSERT_TRUE(values[2].has_value());
  EXPECT_EQ(values[2]->Data, zeta->Data);
  const auto none = registry.QueryValues("Software\\None", {"alpha"});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].has_value());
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

// Sessions come and go while the plug-in runs; whatever they keep between them, each must read the
// store as it is now, whoever changed it.
TEST_F(RegistryTest, EverySessionReadsTheStoreAsItIsNow) {
  const auto value = [](const std::filesystem::path& path) {
    const auto v = Registry(path).QueryValue("K", "V");
    return v ? v->Data : std::string("none");
  };
  const std::filesystem::path path = Registry::DefaultPath();
  Registry().WriteValue("K", "V", RegType::Binary, "first");
  ASSERT_EQ(value(path), "first");

  // Another process writes.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    try {
      Registry().WriteValue("K", "V", RegType::Binary, "from another process");
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(value(path), "from another process");

  // Another store is put in its place, as a restored copy would be.
  const std::filesystem::path other = path.parent_path() / "restored.db";
  Registry(other).WriteValue("K", "V", RegType::Binary, "restored");
  ASSERT_EQ(value(path), "from another process");
  std::filesystem::rename(other, path);
  EXPECT_EQ(value(path), "restored");

  // The store is removed: nothing is stored any more.
  std::filesystem::remove(path);
  EXPECT_EQ(value(path), "none");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The store has had one layout; files of every version before the store numbered it get the number at
// their first write, their values as they were. A store of a later layout keeps its number.
TEST_F(RegistryTest, AStoreOfEachEarlierLayoutKeepsItsValuesAndGetsItsNumber) {
  const std::string tables =
      "CREATE TABLE reg_keys(path TEXT NOT NULL PRIMARY KEY COLLATE NOCASE);"
      "CREATE TABLE reg_values(id INTEGER PRIMARY KEY, key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL "
      "COLLATE"
      " NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, name));"
      "INSERT INTO reg_keys VALUES('Software'), ('Software\\Tolvane');"
      "INSERT INTO reg_values(key, name, type, data) VALUES('Software\\Tolvane', 'TOUT', 1, "
      "X'330030000000');";
  const struct {
    const char* name;
    std::string sql;
    int64_t after;
  } cases[] = {
      {"a store before the number", tables, 1},
      {"a store of a later version", tables + "PRAGMA user_version=3;", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Registry::DefaultPath().parent_path());
    testing::ExecOnFile(Registry::DefaultPath(), c.sql);
    const int64_t before = testing::FileLayout(Registry::DefaultPath());
    {
      Registry registry;
      const std::optional<RegValue> value = registry.QueryValue("Software\\Tolvane", "tout");
      ASSERT_TRUE(value);
      EXPECT_EQ(value->Type, RegType::Sz);
      EXPECT_EQ(value->Data, std::string("3\0"
                                         "0\0\0\0",
                                         6));
    }
    EXPECT_EQ(testing::FileLayout(Registry::DefaultPath()), before);  // a read changes nothing
    {
      Registry registry;
      registry.WriteString("Software\\Tolvane", "NEW", "x");
    }
    EXPECT_EQ(testing::FileLayout(Registry::DefaultPath()), c.after);
    Registry registry;
    EXPECT_TRUE(registry.QueryValue("Software\\Tolvane", "TOUT"));
    EXPECT_EQ(registry.ValueNames("Software\\Tolvane"), (std::vector<std::string>{"TOUT", "NEW"}));
  }
}

}  // namespace
}  // namespace quorvel::platform
