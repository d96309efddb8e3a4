// Where the plug-in keeps its files for the current user.
#pragma once

#include <filesystem>

namespace quorvel::platform {

// The user's documents: $XDG_DOCUMENTS_DIR, else ~/Documents.
std::filesystem::path DocumentsFolder();

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path AppDataFolder();

}  // namespace quorvel::platform
