#include "sqlite_file.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/paths.hpp"

namespace quorvel::testing {
namespace {

// One column of every row Sql answers, as text.
std::vector<std::string> Column(const std::filesystem::path& File, const std::string& Sql, int Index) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(platform::PathToUtf8(File).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << File;
  } else {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << Sql << ": " << sqlite3_errmsg(db);
    } else {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, Index));
        values.emplace_back(text == nullptr ? "" : text);
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return values;
}

}  // namespace

void ExecOnFile(const std::filesystem::path& File, const std::string& Sql) {
  std::filesystem::create_directories(File.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(platform::PathToUtf8(File).c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, Sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "") << "\n"
      << Sql;
  sqlite3_free(error);
  sqlite3_close(db);
}

int64_t FileLayout(const std::filesystem::path& File) {
  const std::vector<std::string> version = Column(File, "PRAGMA user_version", 0);
  return version.empty() ? -1 : std::stoll(version[0]);
}

std::vector<std::string> TableColumns(const std::filesystem::path& File, const std::string& Table) {
  char* sql = sqlite3_mprintf("SELECT name FROM pragma_table_info(%Q) ORDER BY cid", Table.c_str());
  std::vector<std::string> columns = Column(File, sql, 0);
  sqlite3_free(sql);
  return columns;
}

std::vector<std::string> FileIndexes(const std::filesystem::path& File) {
  return Column(File, "SELECT name FROM sqlite_master WHERE type='index' ORDER BY name", 0);
}

}  // namespace quorvel::testing
