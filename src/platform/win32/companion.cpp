#include "platform/companion.hpp"

namespace quorvel::platform {

// The DLL draws its windows itself: it has no companion modules.
bool LibraryInProcess(const std::string& /*FileName*/) {
  return false;
}

void* LoadCompanion(const std::filesystem::path& /*Path*/, const char* /*Entry*/, std::string& Error) {
  Error = "no companion modules on Windows";
  return nullptr;
}

}  // namespace quorvel::platform
