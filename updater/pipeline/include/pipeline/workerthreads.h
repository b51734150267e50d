// The pipeline's worker threads counted, so that the program can tell at its end whether one
// of them still runs: the toolkit's thread module and the C library's exit handlers pull the
// ground from under a worker that is still running then.
#pragma once

#include <chrono>
#include <thread>

namespace tavro::pipeline {

// Counts one worker thread from the construction of its object to the end of the thread that
// deletes it. Each worker class names it as its first base class, so that nothing of the
// object outlives it: the worker's own destructor (its last event posted), its members, and
// the toolkit's thread and event handler parts, whose destructors still take the toolkit's
// locks. A detached worker deletes itself on its own thread, which then still runs the
// toolkit's end of a thread and the thread_local destructors (the logger's registration
// among them): its token goes only once that thread has ended, so a program that ends on the
// count pulls nothing from under it. An object deleted on the thread that made it (a worker
// never run, a joined one) or on the main thread drops its token at once.
class WorkerThreadToken {
 public:
  WorkerThreadToken();
  ~WorkerThreadToken();
  WorkerThreadToken(const WorkerThreadToken&) = delete;
  WorkerThreadToken& operator=(const WorkerThreadToken&) = delete;

 private:
  std::thread::id maker_;
};

// The number of worker threads counted now (running, made and not yet run, or ending).
int LiveWorkerThreads();

// Waits until no worker is counted: every worker object gone, and every thread that deleted
// one ended. True then, false when `limit` passed first. Any thread may wait; a worker
// waiting for itself would wait out the limit.
bool WaitForWorkerThreadsToEnd(std::chrono::milliseconds limit);

}  // namespace tavro::pipeline
