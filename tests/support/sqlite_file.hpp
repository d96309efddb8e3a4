// A file of ours as SQLite itself sees it, not through the classes under test: a file of an earlier
// layout made from its SQL, and what a file holds afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// Runs Sql on File (created when missing, with its folder); a failure of SQLite fails the test.
void ExecOnFile(const std::filesystem::path& File, const std::string& Sql);
// The file's layout number (PRAGMA user_version).
int64_t FileLayout(const std::filesystem::path& File);
// The columns of Table, in order; the names of the file's indexes, sorted.
std::vector<std::string> TableColumns(const std::filesystem::path& File, const std::string& Table);
std::vector<std::string> FileIndexes(const std::filesystem::path& File);

}  // namespace quorvel::testing
