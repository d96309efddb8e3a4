// The plug-in's operations, one at a time as the library runs them: requests wait in order in a
// bounded queue, and each is a task whose answer stays readable by its id once it is done, whether
// or not the client that asked is still there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::service {

struct Task {
  enum class State { kQueued, kRunning, kDone };
  std::string Id;
  std::string Kind;     // what the task is: "receipt", "report", "command", ...
  std::string Request;  // the Quorvel_Command request
  // Filled when done: the command export's answer, or the service's own refusal (stopping).
  std::string Answer;
  bool Refused = false;
  double Seconds = 0;  // how long it ran
  State Now = State::kQueued;
};

class Operations {
 public:
  // run: the command export (Quorvel_Command's request in, its answer out).
  // finished: called on the worker thread with each task done, before its waiters are woken.
  Operations(std::function<std::string(const std::string&)> run, std::size_t queue_limit,
             std::function<void(const Task&)> finished);
  ~Operations();
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  // A task queued behind the others; nullptr when the queue is full or the service is stopping.
  std::shared_ptr<Task> Submit(std::string kind, std::string request);
  // The task as it stands now (a copy), or nullptr for an id never given or long forgotten.
  std::shared_ptr<const Task> Find(const std::string& id) const;
  // Waits until the task is done and gives it as it ended.
  Task Wait(const std::shared_ptr<Task>& task);
  std::size_t Waiting() const;

  // No task is taken any more and the waiting ones are refused; the running one is given `grace` to
  // end, then its wait is given up (interrupt), so its client still gets the plug-in's answer.
  void Stop(std::chrono::milliseconds grace, const std::function<void()>& interrupt);

 private:
  void Work();

  const std::function<std::string(const std::string&)> run_;
  const std::size_t limit_;
  const std::function<void(const Task&)> finished_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Task>> queue_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;  // every task still remembered, by id
  std::deque<std::string> done_order_;                  // finished ids, oldest first, for forgetting
  bool stopping_ = false;
  std::thread worker_;
};

// A new task id: 32 hexadecimal digits from the system's random source.
std::string NewTaskId();

}  // namespace quorvel::service
