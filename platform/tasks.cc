#include "platform/tasks.h"

#include <thread>

namespace tolvey::platform {

struct ThreadPool::Shared {
  std::string name;
  std::size_t max_threads;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Task> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {
void work(std::shared_ptr<ThreadPool::Shared> s);
}

ThreadPool::ThreadPool(std::string name, std::size_t max_threads)
    : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
}

ThreadPool::~ThreadPool() {
  std::lock_guard lock(shared_->mu);
  shared_->stopping = true;
  shared_->cv.notify_all();
}

void ThreadPool::post(Task task) {
  std::unique_lock lock(shared_->mu);
  if (shared_->stopping) return;
  shared_->queue.push_back(std::move(task));
  // A new thread when the idle ones cannot take all waiting work.
  if (shared_->queue.size() > shared_->idle && shared_->threads < shared_->max_threads) {
    ++shared_->threads;
    lock.unlock();
    std::thread(work, shared_).detach();
  } else {
    shared_->cv.notify_one();
  }
}

namespace {
void work(std::shared_ptr<ThreadPool::Shared> s) {
  set_thread_name(s->name);
  std::unique_lock lock(s->mu);
  for (;;) {
    ++s->idle;
    s->cv.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
    --s->idle;
    if (s->stopping) break;
    Task task = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --s->threads;
}
}  // namespace

ThreadTaskRunner::ThreadTaskRunner(std::size_t workers, std::size_t blocking)
    : workers_("tolvey-worker", workers), blocking_("tolvey-blocking", blocking) {}

}  // namespace tolvey::platform
