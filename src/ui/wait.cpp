/*
 * Blocks a waiting thread until its work is done or it is woken, and works out when the close
 * button is due and what caption each tick shows. One mutex guards the state of a completion.
 */
#include "ui/wait.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace quorvel {

void TCompletion::Set() {
  std::unique_lock lock(mutex_);
  done_ = true;
  Changed(lock);
}

bool TCompletion::IsSet() const {
  std::lock_guard lock(mutex_);
  return done_;
}

bool TCompletion::WaitUntilSetOrWoken() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_ || woken_; });
  // A wake is used up by the return it causes, while done_ stays set for later calls.
  woken_ = false;
  return done_;
}

void TCompletion::Wake() {
  std::unique_lock lock(mutex_);
  woken_ = true;
  Changed(lock);
}

void TCompletion::SetListener(std::function<void()> Listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(Listener);
}

void TCompletion::Changed(std::unique_lock<std::mutex>& lock) {
  // The listener runs under the lock, so that SetListener(nullptr) cannot return while it runs.
  if (listener_) listener_();
  lock.unlock();
  changed_.notify_all();
}

int32_t CloseButtonAfterSeconds(std::string_view Timeout, int32_t MinSeconds) {
  int64_t milliseconds = 0;
  const char* end = Timeout.data() + Timeout.size();
  const auto [stop, error] = std::from_chars(Timeout.data(), end, milliseconds);
  // "90000" gives 90; "45s" is not wholly a number, so it counts as 0 and becomes 30 before
  // MinSeconds applies.
  if (Timeout.empty() || error != std::errc() || stop != end) milliseconds = 0;
  int64_t limit = milliseconds / 1000;
  if (limit < 1) limit = 30;
  if (limit < MinSeconds) limit = MinSeconds;
  return static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
}

TWaitTicker::TTick TWaitTicker::Tick() {
  ++ticks_;
  // Captions run through 0, 1, 2, 3 and again 0 dots.
  if (dots_.size() > 3) dots_.clear();
  TTick tick{std::string(kWaitCaption) + dots_, false};
  dots_ += '.';
  if (ticks_ >= close_after_) tick = {std::string(kWaitCaption), true};
  return tick;
}

}  // namespace quorvel
