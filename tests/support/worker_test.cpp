// The shared worker: one task at a time, waited for by its handle, and usable again after fork;
// the pool beside it: several tasks at a time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/worker.h"

namespace {

using support::SharedWorker;

TEST(SharedWorker, OneTaskAtATimeEachWaitedFor) {
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  SharedWorker::Task first = SharedWorker::try_start([&] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++runs;
  });
  ASSERT_TRUE(first);
  // Busy: a second caller gets no task and does its work itself.
  SharedWorker::Task second = SharedWorker::try_start([&] { runs += 100; });
  EXPECT_FALSE(second);
  release = true;
  first.wait();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(first);
  // Idle again; the handle's end waits for the task.
  {
    SharedWorker::Task third = SharedWorker::try_start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++runs;
    });
    ASSERT_TRUE(third);
  }
  EXPECT_EQ(runs.load(), 2);
}

// The pool's threads take tasks side by side, apart from the shared worker; with every one busy
// the caller gets no task, and a thread that is free again takes the next.
TEST(SharedWorker, PooledTasksRunSideBySide) {
  std::atomic<bool> release{false};
  std::atomic<int> running{0}, runs{0};
  auto hold = [&] {
    ++running;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++runs;
  };
  SharedWorker::Task shared = SharedWorker::try_start(hold);
  ASSERT_TRUE(shared);
  std::vector<SharedWorker::Task> pooled;
  for (size_t i = 0; i < SharedWorker::kPoolSize; ++i) {
    pooled.push_back(SharedWorker::try_start_pooled(hold));
    ASSERT_TRUE(pooled.back()) << i;
  }
  // All at once: none waits for another to end.
  while (running.load() < static_cast<int>(SharedWorker::kPoolSize) + 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(SharedWorker::try_start_pooled([&] { runs += 100; }));
  release = true;
  for (SharedWorker::Task& t : pooled) t.wait();
  shared.wait();
  EXPECT_EQ(runs.load(), static_cast<int>(SharedWorker::kPoolSize) + 1);
  SharedWorker::Task again = SharedWorker::try_start_pooled([&] { ++runs; });
  ASSERT_TRUE(again);
  again.wait();
  EXPECT_EQ(runs.load(), static_cast<int>(SharedWorker::kPoolSize) + 2);
}

// A detached task runs to its end with no one waiting: the handle is empty at once, and the
// thread is free for the next task when the job ends.
TEST(SharedWorker, DetachedTaskRunsOnUnwaited) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> release{false};
  SharedWorker::Task task = SharedWorker::try_start([ran, &release] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++*ran;
  });
  ASSERT_TRUE(task);
  task.detach();
  EXPECT_FALSE(task);
  task.wait();  // nothing to wait for
  EXPECT_EQ(ran->load(), 0);
  release = true;
  SharedWorker::Task next;
  while (!(next = SharedWorker::try_start([ran] { *ran += 10; })))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  next.wait();
  EXPECT_EQ(ran->load(), 11);
}

// A wait that ends while it is still looking (the task ends soon after the wait begins) sees all
// the task wrote; a look at a condition that never holds gives up after a bounded time, and one
// that comes to hold ends with it.
TEST(SharedWorker, ShortWaitsSeeTheTasksWorkAndLooksAreBounded) {
  for (int round = 0; round < 50; ++round) {
    std::vector<int> written;
    SharedWorker::Task task = SharedWorker::try_start([&written, round] {
      for (int i = 0; i <= round * 20; ++i) written.push_back(i);
    });
    if (!task) continue;  // another test's task still holds the worker
    task.wait();
    ASSERT_EQ(written.size(), static_cast<size_t>(round * 20 + 1)) << round;
    EXPECT_EQ(written.back(), round * 20);
  }

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(support::spin_until([] { return false; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

  // Ends at the first look that finds the condition, and not before.
  int looks = 0;
  EXPECT_TRUE(support::spin_until([&] { return ++looks == 300; }));
  EXPECT_EQ(looks, 300);
}

// A worker woken ahead takes the task given while it looks for one, or once it has gone back to
// sleep; woken while busy, it ends the task it has and takes the next. The wake never holds it.
TEST(SharedWorker, WokenAheadTakesTheNextTask) {
  using namespace std::chrono_literals;
  for (std::chrono::microseconds delay : {0us, 100us, 3000us}) {
    SharedWorker::wake_ahead();
    std::this_thread::sleep_for(delay);
    std::atomic<int> ran{0};
    SharedWorker::Task task = SharedWorker::try_start([&] { ++ran; });
    ASSERT_TRUE(task) << delay.count();
    task.wait();
    EXPECT_EQ(ran.load(), 1) << delay.count();
  }
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  SharedWorker::Task held = SharedWorker::try_start([&] {
    while (!release.load()) std::this_thread::sleep_for(1ms);
    ++runs;
  });
  ASSERT_TRUE(held);
  SharedWorker::wake_ahead();
  release = true;
  held.wait();
  SharedWorker::Task next = SharedWorker::try_start([&] { runs += 10; });
  ASSERT_TRUE(next);
  next.wait();
  EXPECT_EQ(runs.load(), 11);
}

TEST(SharedWorker, ForkedProcessGetsItsOwnWorker) {
  // The parent's thread does not come along into a child: the child starts its own.
  SharedWorker::try_start([] {}).wait();
  SharedWorker::try_start_pooled([] {}).wait();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<bool> ran{false}, pooled_ran{false};
    SharedWorker::Task t = SharedWorker::try_start([&] { ran = true; });
    t.wait();
    SharedWorker::Task p = SharedWorker::try_start_pooled([&] { pooled_ran = true; });
    p.wait();
    _exit(t || !ran || p || !pooled_ran ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
