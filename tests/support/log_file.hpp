// Reads an API log file with SQLite itself, not through the classes under test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// The messages of one table of a log file, oldest first; empty when the file or table is missing.
std::vector<std::string> LogMessages(const std::filesystem::path& file,
                                     const std::string& table = "LogApi_TQuorvel");

}  // namespace quorvel::testing
