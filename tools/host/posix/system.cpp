// The host on Linux: dlopen, the command line's bytes as they are, SIGINT taken by a thread of its own.
#include "system.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>

namespace quorvel::host::system {

void* OpenLibrary(const std::string& path, std::string& why) {
  // RTLD_LOCAL: the plug-in's names stay its own, as they do for a host that loads several plug-ins.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    why = error != nullptr ? error : "unknown reason";
  }
  return library;
}

void* FindExport(void* library, const char* name) {
  dlerror();
  return dlsym(library, name);
}

void CloseLibrary(void* library) {
  dlclose(library);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

Console::Console() = default;
Console::~Console() = default;

bool ErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return local;
}

// SIGINT is blocked in every thread (the plug-in's threads inherit the mask) and taken by one watcher
// thread with sigwait.
struct Interrupts::State {
  sigset_t signals{};
  std::mutex mutex;
  bool stopping = false;
  std::thread thread;
};

Interrupts::Interrupts(std::function<void()> on_interrupt) : state_(new State) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
  state_->thread = std::thread([state = state_, on_interrupt = std::move(on_interrupt)] {
    for (;;) {
      int number = 0;
      if (sigwait(&state->signals, &number) != 0) continue;
      {
        std::lock_guard lock(state->mutex);
        if (state->stopping) return;
      }
      on_interrupt();
    }
  });
}

Interrupts::~Interrupts() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  pthread_kill(state_->thread.native_handle(), SIGINT);
  state_->thread.join();
  delete state_;
}

}  // namespace quorvel::host::system
