// Shared modules that come with this library and are loaded only when needed (the Linux windows).
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::platform {

// True when a shared library of this file name is already in the process; loads nothing.
bool LibraryInProcess(const std::string& FileName);

// Loads the module at Path and answers the address of its C function Entry, or null with Error
// filled. The module then stays exactly as long as this library: the host's unload of this library
// takes both, never one without the other.
void* LoadCompanion(const std::filesystem::path& Path, const char* Entry, std::string& Error);

}  // namespace quorvel::platform
