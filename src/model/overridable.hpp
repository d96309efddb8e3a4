// A process-wide service with a default that tests (or the windows build) may replace, such as the
// clock or the operator-facing interface.
#pragma once

#include <atomic>
#include <memory>

namespace quorvel {

template <class Interface, class Default>
class TOverridable {
 public:
  static Interface& Get() { return *Current().load(); }
  // Installs value; nullptr puts the default back.
  static void Set(std::shared_ptr<Interface> value) {
    Current().store(value ? std::move(value) : Fallback());
  }

 private:
  static std::shared_ptr<Interface> Fallback() {
    static const std::shared_ptr<Interface> fallback = std::make_shared<Default>();
    return fallback;
  }
  // Made on first use and never destroyed: the library's start-up and unload use these services, and
  // the order in which the statics of different files come and go is not ours to choose.
  static std::atomic<std::shared_ptr<Interface>>& Current() {
    static auto* current = new std::atomic<std::shared_ptr<Interface>>(Fallback());
    return *current;
  }
};

}  // namespace quorvel
