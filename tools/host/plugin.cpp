#include "plugin.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

namespace quorvel::host {

std::string DefaultLibraryPath() {
  if (const char* path = std::getenv("QUORVEL_LIBRARY"); path != nullptr && *path != '\0') return path;
  return QUORVEL_DEFAULT_LIBRARY;
}

Plugin::Plugin(std::string path) : path_(std::move(path)) {
  // RTLD_LOCAL: the plug-in's names stay its own, as they do for a host that loads several plug-ins.
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw LibraryError("cannot load the plug-in " + path_ + ": " + (why != nullptr ? why : "unknown reason"));
  }
}

Plugin::~Plugin() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* Plugin::Find(const char* name) const {
  dlerror();
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) throw LibraryError("the plug-in " + path_ + " has no export " + name);
  return symbol;
}

std::string Plugin::Command(const std::string& json) const {
  auto* command = QUORVEL_HOST_EXPORT(*this, Quorvel_Command);
  auto* release = QUORVEL_HOST_EXPORT(*this, Quorvel_Free);
  // The answer is the plug-in's memory: only Quorvel_Free may release it.
  const std::unique_ptr<char, decltype(release)> answer(command(json.c_str()), release);
  if (!answer) throw LibraryError("Quorvel_Command answered nothing");
  return answer.get();
}

}  // namespace quorvel::host
