// Threads of our own for work off the main thread: a few workers for short
// tasks and a larger pool for work that waits (helper requests, devices).
//
//   app.tasks().spawn([=] { reach_server(state, address); });
//   auto r = run_blocking<Result<Json>>(app.tasks(), [&] { return ask_helper(); });
//
// Thread-safety: any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace tolvey::platform {

using Task = std::function<void()>;

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(Task task) = 0;           // short work
  virtual void spawn_blocking(Task task) = 0;  // work that waits
};

// Runs `fn` on the blocking pool and waits for its result.
template <class T>
T run_blocking(TaskRunner& tasks, std::function<T()> fn) {
  auto job = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  auto result = job->get_future();
  tasks.spawn_blocking([job] { (*job)(); });
  return result.get();
}

// Threads named `name`, made when work arrives and none is idle, at most
// `max_threads`. Work beyond that waits its turn. The threads are detached
// when the pool goes, so a task that never ends does not hold the exit.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void post(Task task);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

class ThreadTaskRunner final : public TaskRunner {
 public:
  // Workers "tolvey-worker", blocking pool "tolvey-blocking".
  ThreadTaskRunner(std::size_t workers = 4, std::size_t blocking = 64);
  void spawn(Task task) override { workers_.post(std::move(task)); }
  void spawn_blocking(Task task) override { blocking_.post(std::move(task)); }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

// Gives the calling thread a name (15 bytes are kept on Linux).
void set_thread_name(const std::string& name);

}  // namespace tolvey::platform
