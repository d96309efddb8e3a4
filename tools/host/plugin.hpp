// The plug-in as a host sees it: a shared library and the exports found in it by name.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "quorvel/exports.h"

namespace quorvel::host {

// The library cannot be loaded, or lacks an export the command needs.
class LibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the plug-in is looked for when no --library is given: $QUORVEL_LIBRARY, else the
// libquorvel.so of the build tree this host was built in.
std::string DefaultLibraryPath();

class Plugin {
 public:
  explicit Plugin(std::string path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The export called name, of the type F it is declared with in quorvel/exports.h.
  template <class F>
  F* Export(const char* name) const {
    return reinterpret_cast<F*>(Find(name));
  }

  // Quorvel_Command: the answer text, freed with Quorvel_Free before it is returned.
  std::string Command(const std::string& json) const;

  const std::string& Path() const { return path_; }

 private:
  void* Find(const char* name) const;

  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace quorvel::host

// Looks an export up under its own name and with its declared type.
#define QUORVEL_HOST_EXPORT(plugin, name) (plugin).Export<decltype(name)>(#name)
