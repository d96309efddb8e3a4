#include "platform/module_thread.hpp"

#include <windows.h>

#include <memory>
#include <system_error>

namespace quorvel::platform {
namespace {

struct TStart {
  HMODULE Module;
  std::function<void()> Work;
};

DWORD WINAPI Run(LPVOID parameter) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<TStart> start(static_cast<TStart*>(parameter));
    module = start->Module;
    try {
      start->Work();
    } catch (...) {
      // Work catches its own failures; nothing may end the host from here.
    }
  }  // everything of Work is destroyed while the module is surely still there
  // The last instruction of this module on this thread: if this was the last reference, the module
  // is unloaded here and the thread ends inside the system, never returning into unmapped code.
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

bool StartModuleHoldingThread(std::function<void()> Work) {
  HMODULE module = nullptr;
  // Without UNCHANGED_REFCOUNT this takes a reference, as LoadLibrary would.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Run), &module))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "GetModuleHandleExW");
  auto start = std::make_unique<TStart>(TStart{module, std::move(Work)});
  const HANDLE thread = CreateThread(nullptr, 0, Run, start.get(), 0, nullptr);
  if (thread == nullptr) {
    const DWORD error = GetLastError();
    FreeLibrary(module);
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreateThread");
  }
  start.release();  // the thread owns it now
  CloseHandle(thread);
  return true;
}

bool UnloadMayJoinThreads() {
  return false;
}

}  // namespace quorvel::platform
