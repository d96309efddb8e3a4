// Process-wide state of the plug-in: the settings in use and the wait state.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "quorvel/model.hpp"

namespace quorvel {

// The settings in use. Refilled from the store at the start of every export and read by
// background operations, so every access goes through the lock.
class TLoginDataHolder {
 public:
  TKassaAuthorization Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(const TKassaAuthorization& value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  template <class F>
  void Update(F&& change) {
    std::lock_guard lock(mutex_);
    change(value_);
  }

 private:
  mutable std::mutex mutex_;
  TKassaAuthorization value_;
};

extern TLoginDataHolder LoginData;

// Wait state of the export frame: written by the background body and the close button,
// read by the wait loop.
extern std::atomic<bool> OperationDone;
extern std::atomic<bool> WaitCancelled;
extern std::atomic<int32_t> WaitMinSeconds;

}  // namespace quorvel
