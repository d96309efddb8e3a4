/*
 * Runs submitted requests one after another on a single worker thread. Submit puts a task into
 * both the queue and the id map, Work takes it from the queue, runs it and marks it done, and Wait
 * and Find read it meanwhile. One mutex guards the tasks and the containers, and one condition
 * variable announces every change of state. The mutex is released while the callbacks run, so
 * other threads can submit and look up during a long operation. Stop refuses what is queued and
 * joins the worker.
 */
#include "operations.hpp"

#include <stdexcept>

#include "token.hpp"

namespace quorvel::service {
namespace {

// Finished tasks remembered for reading by id; the journal keeps every receipt beyond that.
constexpr std::size_t kRemembered = 1000;

constexpr const char* kStopping =
    R"({"ok":false,"error":"the service is stopping: the operation was not started"})";

}  // namespace

std::string NewTaskId() {
  return RandomHex(16);
}

Operations::Operations(std::function<std::string(const std::string&)> run, std::size_t queue_limit,
                       std::function<void(const Task&)> finished)
    : run_(std::move(run)), limit_(queue_limit), finished_(std::move(finished)) {
  // Started in the body, when all members exist, because Work uses them at once.
  worker_ = std::thread([this] { Work(); });
}

Operations::~Operations() {
  // Even without grace this waits for the running task, as Stop ends with a join.
  Stop(std::chrono::milliseconds(0), [] {});
}

std::shared_ptr<Task> Operations::Submit(std::string kind, std::string request) {
  auto task = std::make_shared<Task>();
  task->Id = NewTaskId();
  task->Kind = std::move(kind);
  task->Request = std::move(request);
  std::lock_guard lock(mutex_);
  // The running task has already left the queue and does not count: with a limit of 32, up to 33
  // tasks can be unfinished.
  if (stopping_ || queue_.size() >= limit_) return nullptr;
  queue_.push_back(task);
  tasks_[task->Id] = task;
  changed_.notify_all();
  return task;
}

std::shared_ptr<const Task> Operations::Find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = tasks_.find(id);
  if (it == tasks_.end()) return nullptr;
  // A copy made under the lock, since the worker goes on writing to the task itself.
  return std::make_shared<const Task>(*it->second);
}

Task Operations::Wait(const std::shared_ptr<Task>& task) {
  std::unique_lock lock(mutex_);
  // The caller's shared pointer keeps the task alive even if its id has been forgotten by then.
  changed_.wait(lock, [&] { return task->Now == Task::State::kDone; });
  return *task;
}

std::size_t Operations::Waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void Operations::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and the waiting tasks were refused
    std::shared_ptr<Task> task = queue_.front();
    queue_.pop_front();
    task->Now = Task::State::kRunning;
    changed_.notify_all();
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    std::string answer;
    try {
      answer = run_(task->Request);
    } catch (...) {
      answer = R"({"ok":false,"error":"the plug-in answered nothing"})";
    }
    lock.lock();
    task->Answer = std::move(answer);
    task->Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    {
      // The counters are taken before anyone is told, so a client that reads them next sees its task.
      const Task snapshot = *task;
      // The task still counts as running while finished_ works without the lock, so Stop does not
      // take the worker for idle yet.
      lock.unlock();
      finished_(snapshot);
      lock.lock();
    }
    task->Now = Task::State::kDone;
    done_order_.push_back(task->Id);
    while (done_order_.size() > kRemembered) {
      tasks_.erase(done_order_.front());
      done_order_.pop_front();
    }
    changed_.notify_all();
  }
}

void Operations::Stop(std::chrono::milliseconds grace, const std::function<void()>& interrupt) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  // Refused tasks go neither through finished_ nor into done_order_, so they are not counted and
  // stay readable by id.
  for (const std::shared_ptr<Task>& task : queue_) {
    task->Answer = kStopping;
    task->Refused = true;
    task->Now = Task::State::kDone;
  }
  queue_.clear();
  changed_.notify_all();
  const auto idle = [&] {
    for (const auto& [id, task] : tasks_) {
      if (task->Now == Task::State::kRunning) return false;
    }
    return true;
  };
  if (!changed_.wait_for(lock, grace, idle)) {
    // The worker needs the mutex to finish its task, so it must be free here and at the join
    // below.
    lock.unlock();
    interrupt();
    lock.lock();
  }
  lock.unlock();
  if (worker_.joinable()) worker_.join();
}

}  // namespace quorvel::service
