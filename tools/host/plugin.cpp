/*
 * Loads the plug-in's shared library for the lifetime of one object and turns a failed load, a
 * missing export or a null answer into LibraryError.
 */
#include "plugin.hpp"

#include <cstdlib>
#include <memory>

#include "system.hpp"

namespace quorvel::host {

std::string DefaultLibraryPath() {
  // A variable set to an empty string counts as unset.
  if (const char* path = std::getenv("QUORVEL_LIBRARY"); path != nullptr && *path != '\0') return path;
  return QUORVEL_DEFAULT_LIBRARY;
}

Plugin::Plugin(std::string path) : path_(std::move(path)) {
  std::string why;
  handle_ = system::OpenLibrary(path_, why);
  if (handle_ == nullptr) throw LibraryError("cannot load the plug-in " + path_ + ": " + why);
}

Plugin::~Plugin() {
  if (handle_ != nullptr) system::CloseLibrary(handle_);
}

void* Plugin::Find(const char* name) const {
  void* symbol = system::FindExport(handle_, name);
  if (symbol == nullptr) throw LibraryError("the plug-in " + path_ + " has no export " + name);
  return symbol;
}

std::string Plugin::Command(const std::string& json) const {
  auto* command = QUORVEL_HOST_EXPORT(*this, Quorvel_Command);
  // Looked up before the command runs, so a missing export throws while there is no answer to
  // leak.
  auto* release = QUORVEL_HOST_EXPORT(*this, Quorvel_Free);
  // The answer is the plug-in's memory: only Quorvel_Free may release it.
  const std::unique_ptr<char, decltype(release)> answer(command(json.c_str()), release);
  if (!answer) throw LibraryError("Quorvel_Command answered nothing");
  // The returned string is copied before answer's destructor frees the buffer.
  return answer.get();
}

}  // namespace quorvel::host
