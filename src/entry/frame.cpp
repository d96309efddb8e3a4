#include "entry/frame.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include "model/process_instance.hpp"
#include "platform/module_thread.hpp"

namespace quorvel::entry {
namespace {

// The bodies started and not yet joined. A body that has finished is joined when the next one
// starts; the unload joins the rest.
class TBodies {
 public:
  void Start(std::shared_ptr<TCompletion> done, std::function<void()> body) {
    std::vector<TEntry> finished;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->Finished->load()) {
        finished.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    for (TEntry& entry : finished) entry.Thread.join();  // they are past their last step
    entries_.reserve(entries_.size() + 1);  // so that the push below cannot fail with a thread running
    auto flag = std::make_shared<std::atomic<bool>>(false);
    busy_.fetch_add(1);
    auto run = [this, flag, done = std::move(done), body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // A body catches its own failures; nothing may end the process from here.
      }
      // Not busy before done: whoever the completion answers may at once ask for a step that
      // needs the frame idle.
      busy_.fetch_sub(1);
      done->Set();
      flag->store(true);
    };
    try {
      // Where the thread itself keeps the module loaded while it runs, there is nothing to join.
      if (platform::StartModuleHoldingThread(run)) return;
      entries_.push_back({std::thread(std::move(run)), std::move(flag)});
    } catch (...) {
      busy_.fetch_sub(1);
      throw;
    }
  }

  // No body is queued for the client, holds it or is yet to start.
  bool Idle() const { return busy_.load() == 0; }

  void JoinAll() {
    std::vector<TEntry> entries;
    {
      std::lock_guard lock(mutex_);
      entries.swap(entries_);
    }
    for (TEntry& entry : entries) entry.Thread.join();
  }

 private:
  struct TEntry {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Finished;
  };
  std::mutex mutex_;
  std::vector<TEntry> entries_;
  std::atomic<int> busy_{0};  // bodies started and not yet ended
};

TBodies& Bodies() {
  static TNeverDestroyed<TBodies> bodies;
  return bodies.Get();
}

}  // namespace

void StartBody(std::shared_ptr<TCompletion> Done, std::function<void()> Body) {
  // At process exit the statics of the library are destroyed in the reverse order of their making,
  // and a body still running uses them. This guard is made once the library is in use, after nearly
  // all of them, so its end (waiting for the bodies) comes before theirs.
  static const struct TJoinAtExit {
    ~TJoinAtExit() { JoinBodies(); }
  } join_at_exit;
  Bodies().Start(std::move(Done), std::move(Body));
}

bool BodiesIdle() {
  return Bodies().Idle();
}

void JoinBodies() {
  // Nobody waits for a scan's or a receipt's result any more: a sweep ends now, a receipt's polling at
  // its next pause, not after their time-outs and intervals.
  try {
    KassaClient()->StopForUnload();
  } catch (...) {
    // No client: no scan either.
  }
  Bodies().JoinAll();
}

}  // namespace quorvel::entry
