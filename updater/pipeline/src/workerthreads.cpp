// The count of the pipeline's live worker threads and the wait for it to reach zero.
#include "pipeline/workerthreads.h"

#include <condition_variable>
#include <mutex>

namespace tavro::pipeline {

namespace {

struct WorkerCount {
  std::mutex mutex;
  std::condition_variable ended;
  int live = 0;
};

// Never destroyed: a worker still running while the process exits may still reach it.
WorkerCount& Count() {
  static WorkerCount* const count = new WorkerCount;
  return *count;
}

}  // namespace

WorkerThreadToken::WorkerThreadToken() {
  WorkerCount& count = Count();
  std::lock_guard<std::mutex> hold(count.mutex);
  ++count.live;
}

WorkerThreadToken::~WorkerThreadToken() {
  WorkerCount& count = Count();
  std::lock_guard<std::mutex> hold(count.mutex);
  // Notified under the lock: a waiter that sees zero may return before this thread has
  // left the condition variable, which is never destroyed.
  if (--count.live == 0) count.ended.notify_all();
}

int LiveWorkerThreads() {
  WorkerCount& count = Count();
  std::lock_guard<std::mutex> hold(count.mutex);
  return count.live;
}

bool WaitForWorkerThreadsToEnd(std::chrono::milliseconds limit) {
  WorkerCount& count = Count();
  std::unique_lock<std::mutex> hold(count.mutex);
  return count.ended.wait_for(hold, limit, [&count] { return count.live == 0; });
}

}  // namespace tavro::pipeline
