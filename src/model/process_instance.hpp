// The one process-wide instance of a part of the plug-in: made at library start-up, given up at
// unload.
//
// Users get an owning handle, never a bare reference: a late background operation, a window's step
// thread or a call racing the unload keeps what it holds alive, and the object goes when its last
// holder lets go. The slot itself is made on first use and never destroyed, so only the library's
// unload ends the instance, never the order in which the statics of different files are torn down.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "model/errors.hpp"

namespace quorvel {

// A shared_ptr that threads load and replace. A mutex rather than std::atomic<std::shared_ptr>:
// ThreadSanitizer cannot see the ordering that libstdc++ 12's version of the latter relies on.
template <class T>
class TSharedSlot {
 public:
  std::shared_ptr<T> Load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Installs value and hands back the one it replaces, for the caller to let go outside the lock.
  [[nodiscard]] std::shared_ptr<T> Exchange(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_.swap(value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

// An object that is never destroyed, held in the storage of the variable itself. As a static it
// outlives every other static of the library; and it lives in the library's own memory, not on the
// heap, so when a host unloads the library it goes with it instead of staying behind as a leak.
template <class T>
class TNeverDestroyed {
 public:
  template <class... Args>
  explicit TNeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  TNeverDestroyed(const TNeverDestroyed&) = delete;
  TNeverDestroyed& operator=(const TNeverDestroyed&) = delete;
  T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

// A process-wide slot of T, one per Owner type, that outlives every static of the library.
template <class Owner, class T>
TSharedSlot<T>& ProcessWideSlot() {
  static TNeverDestroyed<TSharedSlot<T>> slot;
  return slot.Get();
}

// One instance per type T: every TProcessInstance<T> object names the same one.
template <class T>
class TProcessInstance {
 public:
  // The instance; throws TError(error_type, "<what> does not exist") when there is none.
  static std::shared_ptr<T> Get(const char* error_type, const char* what) {
    std::shared_ptr<T> instance = Slot().Load();
    if (instance == nullptr) throw TError(error_type, std::string(what) + " does not exist");
    return instance;
  }

  // Makes the instance once; later calls keep the first.
  template <class Make>
  static void Create(Make make) {
    std::lock_guard lock(Mutex());
    if (Slot().Load() != nullptr) return;
    (void)Slot().Exchange(std::shared_ptr<T>(make()));
  }

  // Drops the process's handle; the instance ends with its last holder.
  static void Destroy() {
    std::shared_ptr<T> last;
    {
      std::lock_guard lock(Mutex());
      last = Slot().Exchange(nullptr);
    }
  }

 private:
  static TSharedSlot<T>& Slot() { return ProcessWideSlot<TProcessInstance, T>(); }
  static std::mutex& Mutex() {
    static std::mutex mutex;  // constant-initialised, nothing to tear down
    return mutex;
  }
};

}  // namespace quorvel
