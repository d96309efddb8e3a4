// A process-wide service with a default that tests (or the windows build) may replace, such as the
// clock or the operator-facing interface. Users get an owning handle, so a replacement never frees
// the instance another thread is still using.
#pragma once

#include <memory>

#include "model/process_instance.hpp"

namespace quorvel {

template <class Interface, class Default>
class TOverridable {
 public:
  static std::shared_ptr<Interface> Get() {
    std::shared_ptr<Interface> current = ProcessWideSlot<TOverridable, Interface>().Load();
    return current ? current : Fallback();
  }
  // Installs value; nullptr puts the default back.
  static void Set(std::shared_ptr<Interface> value) {
    // The one replaced goes when its last user lets go.
    (void)ProcessWideSlot<TOverridable, Interface>().Exchange(std::move(value));
  }

 private:
  // Made on first use and never destroyed: the library's start-up and unload use these services, and
  // the order in which the statics of different files come and go is not ours to choose. The handle
  // owns nothing (an empty owner with the default's address), so copies of it count no references.
  static const std::shared_ptr<Interface>& Fallback() {
    static TNeverDestroyed<Default> instance;
    static TNeverDestroyed<std::shared_ptr<Interface>> fallback(std::shared_ptr<void>(), &instance.Get());
    return fallback.Get();
  }
};

}  // namespace quorvel
