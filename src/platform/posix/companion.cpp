#include "platform/companion.hpp"

#include <dlfcn.h>

#include "platform/paths.hpp"

namespace quorvel::platform {

bool LibraryInProcess(const std::string& FileName) {
  void* handle = dlopen(FileName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

void* LoadCompanion(const std::filesystem::path& Path, const char* Entry, std::string& Error) {
  // The module links this library, so a handle of ours on it would keep both loaded after the host
  // lets this library go. Instead this library takes a dependency on the module, the kind the loader
  // records when one library's lookup finds a name in another; then the handle goes, and the two
  // leave together at the host's unload. Such a lookup searches the process-wide scope, hence
  // RTLD_GLOBAL; the module exports nothing but its entry.
  void* handle = dlopen(PathToUtf8(Path).c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    Error = error != nullptr ? error : "cannot be loaded";
    return nullptr;
  }
  void* entry = dlsym(RTLD_DEFAULT, Entry);
  if (entry == nullptr || dlsym(handle, Entry) != entry) {
    Error = PathToUtf8(Path) + ": no " + Entry;
    dlclose(handle);
    return nullptr;
  }
  dlclose(handle);
  return entry;
}

}  // namespace quorvel::platform
