#include "platform/module_thread.hpp"

namespace quorvel::platform {

// dlclose gives a library no way to end a thread after its last reference is let go: the library's
// own finalisers join its threads instead.
bool StartModuleHoldingThread(std::function<void()> /*Work*/) {
  return false;
}

bool UnloadMayJoinThreads() {
  return true;
}

}  // namespace quorvel::platform
