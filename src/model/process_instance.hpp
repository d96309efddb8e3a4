// The one process-wide instance of a part of the plug-in: made at library start-up, gone at unload.
// It has no destructor of its own on purpose: only the library's unload ends the instance, never the
// order in which the statics of different files happen to be torn down.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "model/errors.hpp"

namespace quorvel {

template <class T>
class TProcessInstance {
 public:
  // The instance; throws TError(error_type, "<what> does not exist") when there is none.
  T& Get(const char* error_type, const char* what) const {
    T* instance = current_.load();
    if (instance == nullptr) throw TError(error_type, std::string(what) + " does not exist");
    return *instance;
  }

  // Makes the instance once; later calls keep the first.
  template <class Make>
  void Create(Make make) {
    std::lock_guard lock(mutex_);
    if (current_.load() != nullptr) return;
    current_.store(make().release());
  }

  void Destroy() {
    std::lock_guard lock(mutex_);
    delete current_.exchange(nullptr);
  }

 private:
  std::mutex mutex_;
  std::atomic<T*> current_{nullptr};
};

}  // namespace quorvel
