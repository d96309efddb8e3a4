/*
 * Defines the shared settings and wait state; the atomics are constant-initialised.
 */
#include "model/state.hpp"

namespace quorvel {

TLoginDataHolder LoginData;
std::atomic<bool> OperationDone{false};
std::atomic<bool> WaitCancelled{false};
std::atomic<int32_t> WaitMinSeconds{0};

}  // namespace quorvel
