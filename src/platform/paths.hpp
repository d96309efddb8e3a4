// File names as text. Our strings are UTF-8; a std::filesystem::path holds the system's own form
// (bytes on Linux, UTF-16 on Windows). path.string(), path.c_str() and path(std::string) convert
// through the ANSI code page on Windows and lose a Cyrillic user name, so every file name that
// becomes text (for SQLite, a message, the log) or comes from text goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::platform {

// The path as UTF-8 text.
std::string PathToUtf8(const std::filesystem::path& path);

// The path that UTF-8 text names.
std::filesystem::path PathFromUtf8(std::string_view text);

}  // namespace quorvel::platform
