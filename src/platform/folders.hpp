// Where the plug-in keeps its files for the current user.
#pragma once

#include <filesystem>

namespace quorvel::platform {

// The user's documents: $XDG_DOCUMENTS_DIR, else the folder the desktop's user-dirs configuration names
// (~/Документы on a Russian desktop; Linux), else ~/Documents.
std::filesystem::path DocumentsFolder();

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path AppDataFolder();

// Folders and files that hold the shop's data are the current user's alone (0700 and 0600), whatever
// the process's umask, and an older one made more open is closed again.

// Creates folder (and missing parents) and restricts it to the current user. False when it cannot.
bool MakePrivateFolder(const std::filesystem::path& folder);

// Creates file empty when missing and restricts it to the current user. False when it cannot.
bool MakePrivateFile(const std::filesystem::path& file);

}  // namespace quorvel::platform
