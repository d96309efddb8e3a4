// Threads that may still run this module's code when the host lets the module go.
#pragma once

#include <functional>

namespace quorvel::platform {

// Where the system can do it safely (Windows), starts Work on a thread of its own that holds a
// reference to this module until Work has returned, and then lets the reference go and ends in one
// step: a host's FreeLibrary during Work leaves the module loaded, and the module is unloaded only
// once no thread runs its code, never under the loader lock waiting for a thread. Returns true then;
// throws when no thread could be started. Elsewhere returns false and starts nothing: the caller runs
// a thread of its own and joins it before the module goes.
bool StartModuleHoldingThread(std::function<void()> Work);

// Whether the module's unload may wait for a thread of its own to end (join it): true on Linux. False
// on Windows, where the unload runs under the loader lock, which every ending thread needs: a thread
// that could only be joined there must not exist (its work is done on the caller's thread instead).
bool UnloadMayJoinThreads();

}  // namespace quorvel::platform
