// One long-lived worker thread per process for work that overlaps the caller's own (inflating
// a package while it is being parsed). Starting a thread for each such task costs more than
// small tasks take; this thread is started once and then waits for the next task. A few more
// long-lived threads, apart from that one, take tasks that run side by side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>

namespace support {

class SharedWorker {
 public:
  // A task given to the worker. Waits for the task to end on wait() and when destroyed. An
  // empty handle means the task was not taken and will not run.
  class Task {
   public:
    Task() = default;
    Task(Task&& other) noexcept;
    Task& operator=(Task&& other) noexcept;
    ~Task();
    explicit operator bool() const { return worker_ != nullptr; }
    void wait();
    // Lets the task run to its end with no one waiting for it: for a job that touches nothing
    // but what it owns.
    void detach() { worker_ = nullptr; }

   private:
    friend class SharedWorker;
    Task(void* worker, uint64_t sequence) : worker_(worker), sequence_(sequence) {}
    void* worker_ = nullptr;
    uint64_t sequence_ = 0;
  };

  // Runs `job` on the worker when it is idle. Hands back an empty Task when the worker is busy
  // with another caller's task or no thread can be started: the caller then does the work
  // itself. `job` must not throw.
  static Task try_start(std::function<void()> job);

  // Wakes the worker, when it is idle, to look for a task without sleeping for a short while (a
  // millisecond): a thread that sleeps is woken a tenth of a millisecond or so after it is
  // signalled, and a task given soon after this starts at once. For a caller about to start one.
  static void wake_ahead();
  // The same for the pool's idle threads, starting those not started yet: for a caller about to
  // give it several tasks. Nothing where the process has no processors to spare for threads
  // that look for work awake.
  static void wake_pool_ahead();

  // Runs `job` on an idle thread of a small pool kept apart from the shared worker, starting a
  // thread when every started one is busy. Hands back an empty Task when all kPoolSize are
  // busy or no thread can be started. `job` must not throw.
  static constexpr size_t kPoolSize = 4;
  // With `linger`, the thread then looks for a next task for a while before it sleeps, as
  // wake_pool_ahead leaves it (where wake_pool_ahead wakes threads at all): for a caller with
  // more tasks to give soon.
  static Task try_start_pooled(std::function<void()> job, bool linger = false);
};

// The processors this process may run on (read once): those of its affinity mask, else those
// of the machine; at least one.
size_t usable_processors();

// Lets `value` go on a pooled thread when one is free, else here: freeing a large model takes a
// while that the caller need not wait. With no memory to hand it over it is freed here too.
template <typename T>
void let_go_beside(T&& value) {
  static_assert(!std::is_lvalue_reference_v<T>, "the value is taken over");
  try {
    SharedWorker::try_start_pooled([gone = std::make_shared<T>(std::move(value))]() mutable { gone.reset(); })
        .detach();
  } catch (const std::bad_alloc&) {
    // Freed where it is, by its owner.
  }
}

// Looks at `ready()` without going to sleep, for a short while: a thread that sleeps on this kind
// of machine is woken 50 to 100 µs after it is signalled, longer than many waits of a conversion
// last (a part another thread is finishing). Spins alone for `alone` (a tenth of a millisecond
// unless told), then lets other threads run between looks up to `total`. True once `ready()`
// holds; false when the caller is to sleep until it is signalled, as it would have without the
// look. With a single processor it does not spin: the thread waited for cannot run meanwhile.
template <typename Ready>
bool spin_until(Ready&& ready, std::chrono::microseconds alone = std::chrono::microseconds(100),
                std::chrono::microseconds total = std::chrono::milliseconds(1)) {
  if (usable_processors() < 2) return ready();
  const auto start = std::chrono::steady_clock::now();
  for (unsigned spins = 0; !ready(); ++spins) {
    if (spins % 64 == 63) {
      const auto waited = std::chrono::steady_clock::now() - start;
      if (waited > total) return false;
      if (waited > alone) std::this_thread::yield();
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return true;
}

}  // namespace support
