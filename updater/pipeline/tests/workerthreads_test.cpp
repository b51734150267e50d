// The count of live worker threads and the program's wait for it at its end.
#include "pipeline/workerthreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

}  // namespace
