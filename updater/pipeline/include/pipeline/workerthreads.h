// The pipeline's worker threads counted, so that the program can tell at its end whether one
// of them still runs: the toolkit's thread module and the C library's exit handlers pull the
// ground from under a worker that is still running then.
#pragma once

#include <chrono>

namespace tavro::pipeline {

// Counts one worker thread object from its construction to the end of its destruction. Each
// worker class names it as its first base class, so that the count drops only after
// everything else of the object has gone: the worker's own destructor (its last event
// posted), its members, and the toolkit's thread and event handler parts, whose destructors
// still take the toolkit's locks. A member would drop the count before those bases, and a
// program ending on that count would destroy the locks under them. By then a detached thread
// has been handed to the toolkit for deletion, and the toolkit waits for that part itself
// before it tears its thread module down.
class WorkerThreadToken {
 public:
  WorkerThreadToken();
  ~WorkerThreadToken();
  WorkerThreadToken(const WorkerThreadToken&) = delete;
  WorkerThreadToken& operator=(const WorkerThreadToken&) = delete;
};

// The number of worker thread objects that exist now (running, or made and not yet run).
int LiveWorkerThreads();

// Waits until no worker thread object exists; true then, false when `limit` passed first.
// Any thread may wait; a worker waiting for itself would wait out the limit.
bool WaitForWorkerThreadsToEnd(std::chrono::milliseconds limit);

}  // namespace tavro::pipeline
