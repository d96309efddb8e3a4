// libquorvel.so as a host holds it: loaded with dlopen, its exports looked up by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "quorvel/exports.h"

namespace quorvel::testing {

class Plugin {
 public:
  Plugin() : handle_(dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    Resolve(Check, "Quorvel_Check");
    Resolve(CheckConnection, "Quorvel_CheckConnection");
    Resolve(CopyCheck, "Quorvel_CopyCheck");
    Resolve(MoneyOperation, "Quorvel_MoneyOperation");
    Resolve(Report, "Quorvel_Report");
    Resolve(SetLoginData, "Quorvel_SetLoginData");
    Resolve(SetSystemToken, "Quorvel_SetSystemToken");
    Resolve(CommandExport, "Quorvel_Command");
    Resolve(Free, "Quorvel_Free");
  }
  ~Plugin() { Unload(); }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // dlclose; true when it succeeded.
  bool Unload() {
    if (handle_ == nullptr) return true;
    const bool closed = dlclose(handle_) == 0;
    handle_ = nullptr;
    return closed;
  }

  decltype(&Quorvel_Check) Check = nullptr;
  decltype(&Quorvel_CheckConnection) CheckConnection = nullptr;
  decltype(&Quorvel_CopyCheck) CopyCheck = nullptr;
  decltype(&Quorvel_MoneyOperation) MoneyOperation = nullptr;
  decltype(&Quorvel_Report) Report = nullptr;
  decltype(&Quorvel_SetLoginData) SetLoginData = nullptr;
  decltype(&Quorvel_SetSystemToken) SetSystemToken = nullptr;
  decltype(&Quorvel_Command) CommandExport = nullptr;
  decltype(&Quorvel_Free) Free = nullptr;

  // Quorvel_Command's answer as text, freed as a host must.
  std::string Command(const std::string& json) const {
    char* answer = CommandExport(json.c_str());
    std::string text = answer != nullptr ? answer : "";
    Free(answer);
    return text;
  }

 private:
  template <class F>
  void Resolve(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(handle_, name));
    if (function == nullptr) ADD_FAILURE() << name << " is not exported";
  }
  void* handle_;
};

// True while a file whose name contains `name` is mapped into this process.
inline bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// Results belong to the host, which frees them with delete.
template <class T>
std::unique_ptr<T> Own(T* result) {
  return std::unique_ptr<T>(result);
}

}  // namespace quorvel::testing
