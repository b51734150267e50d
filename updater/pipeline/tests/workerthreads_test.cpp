// The count of live worker threads and the program's wait for it at its end.
#include "pipeline/workerthreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tavro::pipeline::LiveWorkerThreads;
using tavro::pipeline::WaitForWorkerThreadsToEnd;
using tavro::pipeline::WorkerThreadToken;

// Tokens held by other threads for a while: the wait answers true only once the last of
// them has gone, false when its limit passes first; the count follows every token.
TEST(WorkerThreads, TheWaitEndsWithTheLastToken) {
  // Workers of earlier tests in this program finish first.
  ASSERT_TRUE(WaitForWorkerThreadsToEnd(30s));
  struct Case {
    const char* name;
    int tokens;
    std::chrono::milliseconds held;   // how long each token lives
    std::chrono::milliseconds limit;  // the wait's limit
    bool ended;
  };
  const Case cases[] = {
      {"none", 0, 0ms, 0ms, true},
      {"one, gone before the limit", 1, 200ms, 20s, true},
      {"three, gone before the limit", 3, 200ms, 20s, true},
      {"one, still there at the limit", 1, 3000ms, 100ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> gone{0};
    std::atomic<int> made{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < c.tokens; ++i)
      workers.emplace_back([&] {
        {
          WorkerThreadToken token;
          ++made;
          std::this_thread::sleep_for(c.held);
          ++gone;
        }
      });
    while (made.load() < c.tokens) std::this_thread::yield();
    EXPECT_EQ(LiveWorkerThreads(), c.tokens - gone.load());
    EXPECT_EQ(WaitForWorkerThreadsToEnd(c.limit), c.ended);
    // A true answer comes after every token's holder has finished with it.
    if (c.ended) {
      EXPECT_EQ(gone.load(), c.tokens);
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(LiveWorkerThreads(), 0);
  }
}

// What a worker's thread still runs after its object is gone: a thread_local destructor
// (as the logger's registration is) that waits until the test lets it go.
struct Tail {
  static std::mutex mutex;
  static std::condition_variable changed;
  static bool entered, released, done;
  ~Tail() {
    std::unique_lock<std::mutex> hold(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(hold, [] { return released; });
    done = true;
  }
};
std::mutex Tail::mutex;
std::condition_variable Tail::changed;
bool Tail::entered = false, Tail::released = false, Tail::done = false;

// A worker object made on one thread and deleted on its own, as a detached toolkit thread
// deletes itself at its end: it is counted until that thread has run everything it still
// runs after the delete, a thread_local destructor included, not only until the delete.
TEST(WorkerThreads, ATokenDeletedOnItsOwnThreadGoesWithThatThread) {
  ASSERT_TRUE(WaitForWorkerThreadsToEnd(30s));
  auto* token = new WorkerThreadToken;  // made here, as the window makes its workers
  std::thread worker([token] {
    delete token;
    thread_local Tail tail;
    (void)tail;
  });
  {
    std::unique_lock<std::mutex> hold(Tail::mutex);
    ASSERT_TRUE(Tail::changed.wait_for(hold, 30s, [] { return Tail::entered; }));
  }
  // The object is gone and its thread is held inside its end: still counted.
  EXPECT_EQ(LiveWorkerThreads(), 1);
  EXPECT_FALSE(WaitForWorkerThreadsToEnd(100ms)) << "the thread has not ended";
  {
    std::lock_guard<std::mutex> hold(Tail::mutex);
    Tail::released = true;
  }
  Tail::changed.notify_all();
  EXPECT_TRUE(WaitForWorkerThreadsToEnd(30s));
  {
    std::lock_guard<std::mutex> hold(Tail::mutex);
    EXPECT_TRUE(Tail::done) << "the wait ended before the thread's last destructor";
  }
  worker.join();
  EXPECT_EQ(LiveWorkerThreads(), 0);
}

}  // namespace
