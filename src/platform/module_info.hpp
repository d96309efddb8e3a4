// What the plug-in knows about its own loaded module: used to tell log files of different builds apart.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>

namespace quorvel::platform {

// Full path of the file this code was loaded from (the shared library, or the program when linked
// statically); empty when the loader cannot tell.
std::filesystem::path ModuleFilePath();

// The project version compiled in, as four numbers (missing parts are 0).
std::array<int, 4> ModuleVersion();

// Last modification time of the module file, when it can be read.
std::optional<std::chrono::system_clock::time_point> ModuleFileTime();

}  // namespace quorvel::platform
