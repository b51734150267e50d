// The count of the pipeline's live worker threads and the wait for it to reach zero.
#include "pipeline/workerthreads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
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

void Drop(int tokens) {
  WorkerCount& count = Count();
  std::lock_guard<std::mutex> hold(count.mutex);
  count.live -= tokens;
  // Notified under the lock: a waiter that sees zero may return before this thread has
  // left the condition variable, which is never destroyed.
  if (count.live == 0) count.ended.notify_all();
}

// Tokens whose objects died on this thread, dropped once the thread itself ends. The C
// library calls a key's destructor after the thread's own code has returned, its stack has
// been unwound and every thread_local object of the program, the toolkit and the libraries
// (the logger's registration among them) has been destroyed: after it the thread runs
// nothing but the C library's own end.
void DropAtThreadEnd(void* tokens) {
  Drop(static_cast<int>(reinterpret_cast<std::uintptr_t>(tokens)));
}

// The key whose destructor drops a thread's deferred tokens; null when none could be made
// (the tokens then go at once, as before a thread could defer them).
const pthread_key_t* EndKey() {
  static pthread_key_t key;
  static const bool made = pthread_key_create(&key, DropAtThreadEnd) == 0;
  return made ? &key : nullptr;
}

bool OnMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

WorkerThreadToken::WorkerThreadToken() : maker_(std::this_thread::get_id()) {
  EndKey();  // made now, on the maker's thread, not first while a thread ends
  WorkerCount& count = Count();
  std::lock_guard<std::mutex> hold(count.mutex);
  ++count.live;
}

WorkerThreadToken::~WorkerThreadToken() {
  // An object dies on another thread than its maker's when a detached worker deletes itself
  // at its end: its thread still runs the toolkit's end of a thread and the thread_local
  // destructors, and a program ending on the count meanwhile would pull their ground away.
  // The token goes when that thread has ended. The main thread's end is the program's: it
  // never defers. A worker never run, deleted by its maker, goes now.
  if (std::this_thread::get_id() == maker_ || OnMainThread()) {
    Drop(1);
    return;
  }
  const pthread_key_t* key = EndKey();
  if (key == nullptr) {
    Drop(1);
    return;
  }
  const auto pending = reinterpret_cast<std::uintptr_t>(pthread_getspecific(*key));
  if (pthread_setspecific(*key, reinterpret_cast<void*>(pending + 1)) != 0) Drop(1);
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
