// Work that runs beside the caller's on a kept thread of the pool, which the caller does itself
// when no thread has begun it by the time the caller needs it.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/worker.h"

namespace indd {

// Work that no thread is started for: threads that take parts in turn (take_parts_in_turn), or
// the caller, begin it.
struct InTurn {};

// Work on a part that runs beside the caller's. A kept thread of the pool takes it when one is
// free (starting a thread for each conversion costs more than the smaller parts take), else a
// thread of its own when `own_thread` says so; the caller writes it itself when no thread has
// begun it by the time the caller is free. A waiting caller spins before it sleeps: waking a
// sleeping thread costs about as much as a small part takes. A thread that comes to the part after the caller wrote it (or
// let it go) finds nothing to do, and no one waits for it: on a busy machine a thread may come
// to it milliseconds late.
template <typename R>
class PartWork {
 public:
  template <typename F>
  PartWork(F work, InTurn) : state_(std::make_shared<State>(std::move(work))) {}
  template <typename F>
  PartWork(F work, bool own_thread) : state_(std::make_shared<State>(std::move(work))) {
    support::SharedWorker::Task pooled =
        support::SharedWorker::try_start_pooled([state = state_] { state->run_if_waiting(); }, /*linger=*/true);
    if (pooled) {
      pooled.detach();
      return;
    }
    if (!own_thread) return;
    try {
      std::thread([state = state_] { state->run_if_waiting(); }).detach();
    } catch (const std::system_error&) {
    }
  }
  PartWork(PartWork&&) = default;
  // A part never begun is not written; one a thread is writing is waited for (it reads the
  // document).
  ~PartWork() {
    if (!state_) return;
    state_->cancel();
    state_->wait_done();
  }

  // The part's turn for a thread that takes parts in turn: writes it when no one has begun it.
  // Outlives the part's owner harmlessly: a part let go of is no longer waiting.
  std::function<void()> turn() const {
    return [state = state_] { state->run_if_waiting(); };
  }

  R get() {
    state_->run_if_waiting();
    state_->wait_done();
    if (state_->thrown) std::rethrow_exception(state_->thrown);
    return std::move(*state_->result);
  }

 private:
  enum Stage : int { kWaiting, kTaken, kDone };
  // How long a waiting caller spins, and how much of that alone: a sleeping thread on this kind
  // of machine is woken a few tenths of a millisecond after the part is done, which is longer
  // than the rest of the wait for a part of about a millisecond.
  static constexpr auto kSpinAlone = std::chrono::microseconds(500);
  static constexpr auto kSpinFor = std::chrono::milliseconds(3);
  struct State {
    explicit State(std::function<R()> w) : work(std::move(w)) {}
    std::function<R()> work;
    std::atomic<int> stage{kWaiting};
    std::optional<R> result;
    std::exception_ptr thrown;

    bool take() {
      int waiting = kWaiting;
      return stage.compare_exchange_strong(waiting, kTaken, std::memory_order_acq_rel);
    }
    void run_if_waiting() {
      if (!take()) return;
      try {
        result.emplace(work());
      } catch (...) {
        thrown = std::current_exception();
      }
      work = nullptr;
      stage.store(kDone, std::memory_order_release);
      stage.notify_all();
    }
    void cancel() {
      int waiting = kWaiting;
      if (stage.compare_exchange_strong(waiting, kDone, std::memory_order_acq_rel)) work = nullptr;
    }
    void wait_done() {
      auto done = [this] { return stage.load(std::memory_order_acquire) == kDone; };
      if (support::spin_until(done, kSpinAlone, kSpinFor)) return;
      for (int seen; (seen = stage.load(std::memory_order_acquire)) != kDone;) stage.wait(seen);
    }
  };

  std::shared_ptr<State> state_;
};

template <typename F>
PartWork<std::invoke_result_t<F&>> start_part_work(F work, bool own_thread = true) {
  return PartWork<std::invoke_result_t<F&>>(std::move(work), own_thread);
}

template <typename F>
PartWork<std::invoke_result_t<F&>> queue_part_work(F work) {
  return PartWork<std::invoke_result_t<F&>>(std::move(work), InTurn{});
}

// Up to `threads` kept threads of the pool, as many as are free, each taking the parts' turns in
// the order given (a part another has begun is passed over) until none is left: parts are begun
// as soon as a thread is free, and the caller starts no thread for a part of its own. With no
// kept thread free, one thread of its own takes them. The caller writes what no thread has begun
// by the time it needs it.
inline void take_parts_in_turn(std::vector<std::function<void()>> turns, size_t threads) {
  auto shared = std::make_shared<const std::vector<std::function<void()>>>(std::move(turns));
  auto take = [shared] {
    for (const auto& turn : *shared) turn();
  };
  size_t started = 0;
  while (started < threads) {
    support::SharedWorker::Task pooled = support::SharedWorker::try_start_pooled(take, /*linger=*/true);
    if (!pooled) break;
    pooled.detach();
    ++started;
  }
  if (started != 0 || threads == 0) return;
  try {
    std::thread(take).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace indd
