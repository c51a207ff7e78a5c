#include "support/worker.h"

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace support {

namespace {

struct Worker {
  explicit Worker(pid_t owner) : pid(owner) {}

  void loop() {
    std::unique_lock guard(lock);
    for (;;) {
      wake.wait(guard, [this] { return has_job; });
      std::function<void()> run = std::move(job);
      has_job = false;
      guard.unlock();
      try {
        run();
      } catch (...) {
        // Jobs handle their own failures; nothing may escape the worker.
      }
      run = nullptr;
      guard.lock();
      busy = false;
      ++finished;
      done.notify_all();
    }
  }

  const pid_t pid;
  std::mutex lock;
  std::condition_variable wake, done;
  std::function<void()> job;
  bool has_job = false;
  bool busy = false;
  uint64_t started = 0, finished = 0;
};

std::mutex g_lock;
Worker* g_worker = nullptr;
// Workers of the process this one was forked from: their threads did not come along. They are
// kept reachable and never used again.
std::vector<Worker*>* g_left_behind = nullptr;

// The worker of this process, started on first use. The thread lives as long as the process.
Worker* worker() {
  std::lock_guard guard(g_lock);
  const pid_t self = ::getpid();
  if (g_worker && g_worker->pid == self) return g_worker;
  auto fresh = std::make_unique<Worker>(self);
  std::thread(&Worker::loop, fresh.get()).detach();
  if (g_worker) {
    if (!g_left_behind) g_left_behind = new std::vector<Worker*>();
    g_left_behind->push_back(g_worker);
  }
  g_worker = fresh.release();
  return g_worker;
}

}  // namespace

SharedWorker::Task SharedWorker::try_start(std::function<void()> job) {
  Worker* w = nullptr;
  try {
    w = worker();
  } catch (const std::system_error&) {
    return {};
  }
  std::lock_guard guard(w->lock);
  if (w->busy) return {};
  w->busy = true;
  w->job = std::move(job);
  w->has_job = true;
  uint64_t sequence = ++w->started;
  w->wake.notify_one();
  return Task(w, sequence);
}

SharedWorker::Task::Task(Task&& other) noexcept
    : worker_(std::exchange(other.worker_, nullptr)), sequence_(other.sequence_) {}

SharedWorker::Task& SharedWorker::Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    wait();
    worker_ = std::exchange(other.worker_, nullptr);
    sequence_ = other.sequence_;
  }
  return *this;
}

SharedWorker::Task::~Task() { wait(); }

void SharedWorker::Task::wait() {
  if (!worker_) return;
  Worker* w = static_cast<Worker*>(worker_);
  std::unique_lock guard(w->lock);
  w->done.wait(guard, [&] { return w->finished >= sequence_; });
  worker_ = nullptr;
}

}  // namespace support
