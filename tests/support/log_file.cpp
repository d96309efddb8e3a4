#include "log_file.hpp"

#include <sqlite3.h>

#include "platform/paths.hpp"

namespace quorvel::testing {

std::vector<std::string> LogMessages(const std::filesystem::path& file, const std::string& table) {
  std::vector<std::string> messages;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(platform::PathToUtf8(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    char* sql = sqlite3_mprintf("SELECT message FROM \"%w\" ORDER BY rowid", table.c_str());
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        messages.emplace_back(
            text == nullptr ? ""
                            : std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, 0))));
      }
    }
    sqlite3_free(sql);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return messages;
}

}  // namespace quorvel::testing
