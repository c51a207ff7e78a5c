#include "support/worker.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace support {

namespace {

// How long a worker woken ahead of a task looks for it before it sleeps again, and for how much
// of that it looks without letting other threads run.
constexpr std::chrono::microseconds kAwake(1000), kAwakeAlone(200);

struct Worker {
  explicit Worker(pid_t owner) : pid(owner) {}

  void loop() {
    std::unique_lock guard(lock);
    for (;;) {
      wake.wait(guard, [this] { return has_job || stay_awake; });
      if (!has_job) {
        // Woken ahead of a task: looks for it without sleeping for a while, then sleeps again.
        stay_awake = false;
        guard.unlock();
        (void)spin_until([this] { return job_ready.load(std::memory_order_acquire); }, kAwakeAlone, kAwake);
        guard.lock();
        continue;
      }
      std::function<void()> run = std::move(job);
      has_job = false;
      stay_awake = false;  // the task it was woken for
      job_ready.store(false, std::memory_order_relaxed);
      guard.unlock();
      try {
        run();
      } catch (...) {
        // Jobs handle their own failures; nothing may escape the worker.
      }
      run = nullptr;
      guard.lock();
      busy = false;
      // Asked to look for a next task for a while before it sleeps.
      stay_awake = linger;
      linger = false;
      finished.store(finished.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      done.notify_all();
    }
  }

  const pid_t pid;
  std::mutex lock;
  std::condition_variable wake, done;
  std::function<void()> job;
  bool has_job = false;
  bool stay_awake = false;  // woken by wake_ahead or wake_pool_ahead, or after a lingering task
  bool linger = false;      // stays awake after the task it runs
  std::atomic<bool> job_ready{false};  // has_job, for the worker looking without the lock
  bool busy = false;
  uint64_t started = 0;
  // Written under `lock`; read without it by a waiter looking before it sleeps.
  std::atomic<uint64_t> finished{0};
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

// The pooled workers of this process, started as they are first needed; those of the process
// this one was forked from are left behind as above.
std::vector<Worker*>* g_pool = nullptr;

// The pooled workers of this process; under g_lock.
std::vector<Worker*>& pool_of_this_process(pid_t self) {
  if (!g_pool) g_pool = new std::vector<Worker*>();
  if (!g_pool->empty() && g_pool->front()->pid != self) {
    if (!g_left_behind) g_left_behind = new std::vector<Worker*>();
    g_left_behind->insert(g_left_behind->end(), g_pool->begin(), g_pool->end());
    g_pool->clear();
  }
  return *g_pool;
}

// Whether the process may run more threads than the pool holds, with two to spare: only then do
// idle pooled threads look for their next task awake (spinning) rather than asleep. With fewer
// processors the spinning threads would take the time of those doing the work.
bool cores_to_spare() {
  static const bool spare = usable_processors() >= SharedWorker::kPoolSize + 2;
  return spare;
}

// Starts a pooled worker's thread, the worker marked busy (about to be given a task) or awake
// (looking for one). Throws std::system_error when no thread can be started.
Worker* start_pooled_worker(pid_t self, bool busy, bool awake) {
  auto fresh = std::make_unique<Worker>(self);
  fresh->busy = busy;
  fresh->stay_awake = awake;  // set before its thread runs: no lock needed
  std::thread(&Worker::loop, fresh.get()).detach();
  return fresh.release();
}

// An idle pooled worker, marked busy, or null.
Worker* idle_pooled_worker() {
  std::lock_guard guard(g_lock);
  const pid_t self = ::getpid();
  std::vector<Worker*>& pool = pool_of_this_process(self);
  for (Worker* w : pool) {
    std::lock_guard busy_guard(w->lock);
    if (!w->busy) {
      w->busy = true;
      return w;
    }
  }
  if (pool.size() >= SharedWorker::kPoolSize) return nullptr;
  pool.reserve(SharedWorker::kPoolSize);
  pool.push_back(start_pooled_worker(self, /*busy=*/true, /*awake=*/false));
  return pool.back();
}

// Gives `job` to `w`, which is marked busy for it; the number of the task started. The thread is
// woken once the lock is let go: woken while it is held, it would only wait for the lock, and
// the caller, whose time this is, for the thread to be put back to sleep.
uint64_t hand_over(Worker& w, std::function<void()> job, bool linger = false) {
  uint64_t sequence;
  {
    std::lock_guard guard(w.lock);
    w.job = std::move(job);
    w.linger = linger && cores_to_spare();
    w.has_job = true;
    w.job_ready.store(true, std::memory_order_release);
    sequence = ++w.started;
  }
  w.wake.notify_one();
  return sequence;
}

}  // namespace

SharedWorker::Task SharedWorker::try_start_pooled(std::function<void()> job, bool linger) {
  Worker* w = nullptr;
  try {
    w = idle_pooled_worker();
  } catch (const std::system_error&) {
    return {};
  }
  if (!w) return {};
  return Task(w, hand_over(*w, std::move(job), linger));
}

void SharedWorker::wake_ahead() {
  Worker* w = nullptr;
  try {
    w = worker();
  } catch (const std::system_error&) {
    return;
  }
  {
    std::lock_guard guard(w->lock);
    if (w->busy || w->has_job) return;
    w->stay_awake = true;
  }
  w->wake.notify_one();
}

void SharedWorker::wake_pool_ahead() {
  if (!cores_to_spare()) return;
  std::vector<Worker*> woken;
  try {
    std::lock_guard guard(g_lock);
    const pid_t self = ::getpid();
    std::vector<Worker*>& pool = pool_of_this_process(self);
    pool.reserve(kPoolSize);
    woken.reserve(kPoolSize);
    for (Worker* w : pool) {
      std::lock_guard busy_guard(w->lock);
      if (w->busy) continue;
      w->stay_awake = true;
      woken.push_back(w);
    }
    while (pool.size() < kPoolSize) pool.push_back(start_pooled_worker(self, /*busy=*/false, /*awake=*/true));
  } catch (const std::system_error&) {
    // Fewer threads: the tasks start them, or are done by the caller.
  }
  for (Worker* w : woken) w->wake.notify_one();
}

size_t usable_processors() {
  static const size_t count = [] {
    size_t n = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<size_t>(CPU_COUNT(&set));
    return std::max<size_t>(n, 1);
  }();
  return count;
}

SharedWorker::Task SharedWorker::try_start(std::function<void()> job) {
  Worker* w = nullptr;
  try {
    w = worker();
  } catch (const std::system_error&) {
    return {};
  }
  {
    std::lock_guard guard(w->lock);
    if (w->busy) return {};
    w->busy = true;
  }
  return Task(w, hand_over(*w, std::move(job)));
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
  auto ended = [&] { return w->finished.load(std::memory_order_acquire) >= sequence_; };
  if (!spin_until(ended)) {
    std::unique_lock guard(w->lock);
    w->done.wait(guard, ended);
  }
  worker_ = nullptr;
}

}  // namespace support
