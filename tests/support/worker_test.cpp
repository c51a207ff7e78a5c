// The shared worker: one task at a time, waited for by its handle, and usable again after fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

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

TEST(SharedWorker, ForkedProcessGetsItsOwnWorker) {
  // The parent's thread does not come along into a child: the child starts its own.
  SharedWorker::try_start([] {}).wait();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<bool> ran{false};
    SharedWorker::Task t = SharedWorker::try_start([&] { ran = true; });
    t.wait();
    _exit(t || !ran ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
