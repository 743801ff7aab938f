/*
 * Runs a loop over indices on several threads. maxThreads limits the hardware count by an optional
 * setting. parallelFor runs inline for fewer than two items, a single thread, or a call from
 * inside a worker or a running batch. Otherwise it hands the batch to a process-wide pool, whose
 * workers and the caller claim indices from one atomic counter. run returns only once every item
 * has finished, so fn may reference the caller's locals. Under Emscripten everything runs in
 * sequence.
 */
#include "tintwerk/base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

#ifndef __EMSCRIPTEN__
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace tintwerk {

namespace {
// Zero means no cap.
std::atomic<unsigned> g_maxThreads{0};
}

unsigned hardwareThreads() {
#ifdef __EMSCRIPTEN__
  return 1;
#else
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
#endif
}

void setMaxThreads(unsigned n) { g_maxThreads.store(n); }

// On an 8-thread machine, a cap of 4 gives 4 and a cap of 16 gives 8.
unsigned maxThreads() {
  unsigned cap = g_maxThreads.load();
  unsigned hw = hardwareThreads();
  return cap == 0 ? hw : std::min(cap, hw);
}

#ifdef __EMSCRIPTEN__

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& fn) {
  for (std::size_t i = 0; i < count; ++i) fn(i);
}

#else

namespace {

// A fixed pool of workers that pull item indices from a shared counter. One batch runs at a
// time; nested calls from inside a worker run inline so that the pool never waits on itself.
class Pool {
 public:
  static Pool& instance() {
    static Pool pool;
    return pool;
  }

  // batchMutex_ lets one batch run at a time. Bumping generation_ marks a new batch, and wanted_
  // admits at most threads - 1 workers because the caller is the last one.
  void run(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& fn) {
    std::unique_lock<std::mutex> batchLock(batchMutex_);
    {
      std::lock_guard<std::mutex> lk(m_);
      fn_ = &fn;
      count_ = count;
      next_.store(0);
      pending_ = count;
      wanted_ = std::min<unsigned>(threads - 1, static_cast<unsigned>(workers_.size()));
      ++generation_;
    }
    cv_.notify_all();
    work();  // the caller helps
    std::unique_lock<std::mutex> lk(m_);
    // Waits until every item is done and no worker is still inside work, since a worker may still
    // be reading fn_ and count_.
    done_.wait(lk, [&] { return pending_ == 0 && active_ == 0; });
    wanted_ = 0;  // workers that did not wake in time must not start on a finished batch
    fn_ = nullptr;
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  // Starts one worker fewer than the hardware threads, since the calling thread always helps.
  Pool() {
    unsigned n = hardwareThreads();
    for (unsigned i = 1; i < n; ++i) workers_.emplace_back([this] { loop(); });
  }

  // seen keeps a worker from joining the same batch twice.
  void loop() {
    t_inWorker = true;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || (generation_ != seen && wanted_ > 0); });
      if (stop_) return;
      seen = generation_;
      --wanted_;
      ++active_;
      lk.unlock();
      work();
      lk.lock();
      --active_;
      if (pending_ == 0 && active_ == 0) done_.notify_all();
    }
  }

  // fetch_add hands each index to exactly one thread; indices past count_ end the thread's share.
  void work() {
    for (;;) {
      std::size_t i = next_.fetch_add(1);
      if (i >= count_) return;
      (*fn_)(i);
      std::lock_guard<std::mutex> lk(m_);
      if (--pending_ == 0 && active_ == 0) done_.notify_all();
    }
  }

 public:
  static thread_local bool t_inWorker;

 private:
  std::mutex batchMutex_;
  std::mutex m_;
  std::condition_variable cv_, done_;
  std::vector<std::thread> workers_;
  const std::function<void(std::size_t)>* fn_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t pending_ = 0;
  unsigned wanted_ = 0;
  unsigned active_ = 0;
  std::uint64_t generation_ = 0;
  bool stop_ = false;
};

thread_local bool Pool::t_inWorker = false;
// Marks the calling thread during run. Its nested parallelFor calls made while helping then run
// inline instead of blocking on batchMutex_ it already holds.
thread_local bool t_inBatch = false;

}  // namespace

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& fn) {
  unsigned threads = maxThreads();
  if (count <= 1 || threads <= 1 || Pool::t_inWorker || t_inBatch) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  t_inBatch = true;
  Pool::instance().run(count, threads, fn);
  t_inBatch = false;
}

#endif

}  // namespace tintwerk
