// The exported queue templates of the logger (QRNQueueMT, QRNLogQueue) with
// their line records, the cap on the storage of lines not yet written, and the
// narrow file names of the file channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger_test_support.h"
#include "qrncore/qrnlogconfigdata.h"
#include "qrncore/qrnlogqueue.h"
#include "qrnchannelbase.h"
#include "qrnfilechannel.h"
#include "qrnloggerimpl.h"
#include "qrnmessagepool.h"
#include "testsupport/wait.h"

namespace {

typedef QRNLogQueue<QRNChannelBase::QRNQInfo> LineQueue;

// The worker of a queue as the channels run it: wait, empty the queue in
// order, end once it is empty with a stop requested.
struct Consumer {
  LineQueue queue;
  std::vector<QRNChannelBase::QRNQInfo> seen;

  static void* Run(void* self) {
    Consumer* c = static_cast<Consumer*>(self);
    for (;;) {
      c->queue.WaitForQEvent();
      while (c->queue.Size() != 0) {
        c->seen.push_back(c->queue.Front());
        c->queue.Pop();
      }
      if (c->queue.IsStopRequested()) return nullptr;
    }
  }
};

QRNChannelBase::QRNQInfo Record(const std::wstring& producer, int i) {
  return QRNChannelBase::QRNQInfo(QRNChannelId(), QRNString(L"TRQX"), QRNString(producer),
                                  QRNLogger::QRN_LOG_INFO, QRNString(std::to_wstring(i)));
}

TEST(LogQueue, EveryRecordOfSeveralProducersReachesTheWorkerInEachProducersOrder) {
  Consumer consumer;
  ASSERT_TRUE(consumer.queue.CreateQProcessThread(&Consumer::Run, &consumer));
  // A second worker on the same queue is refused.
  EXPECT_FALSE(consumer.queue.CreateQProcessThread(&Consumer::Run, &consumer));
  const int kProducers = 4, kEach = 3000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) consumer.queue.Add(Record(L"p" + std::to_wstring(p), i));
    });
  for (std::thread& t : producers) t.join();
  // The stop comes while records may still be queued: the worker empties
  // the queue before it ends.
  EXPECT_TRUE(consumer.queue.StopQProcessThread());
  EXPECT_EQ(0u, consumer.queue.Size());
  ASSERT_EQ(static_cast<std::size_t>(kProducers * kEach), consumer.seen.size());
  std::map<std::wstring, int> next;
  for (const QRNChannelBase::QRNQInfo& r : consumer.seen) {
    EXPECT_EQ(std::wstring(L"TRQX"), r.m_module);
    EXPECT_EQ(QRNLogger::QRN_LOG_INFO, r.m_level);
    EXPECT_EQ(std::to_wstring(next[r.m_threadName]++), r.m_message) << r.m_threadName;
  }
}

TEST(LogQueue, StopReachesAnIdleWorkerEveryTime) {
  // A stop that came between the worker's test and its wait would hang it.
  Consumer consumer;
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(consumer.queue.CreateQProcessThread(&Consumer::Run, &consumer));
    if (round % 2 == 0) consumer.queue.Add(Record(L"p", round));
    EXPECT_TRUE(consumer.queue.StopQProcessThread());
  }
  EXPECT_EQ(100u, consumer.seen.size());
}

// A channel's queue holds the logger's batches inside it and one worker
// empties both ways in. A worker asleep in WaitForQEvent wakes for either:
// each item is handed over only once the worker is asleep again, so a wake-up
// that one way in forgets leaves the item waiting and the test fails.
TEST(LogQueue, WorkerAsleepWakesForRecordsAndForBatchesAlike) {
  struct Worker {
    LineQueue queue;
    std::atomic<int> records{0};
    std::atomic<int> lines{0};
    std::atomic<int> asleep{0};  // how often it went to wait

    static void* Run(void* self) {
      Worker* w = static_cast<Worker*>(self);
      std::vector<QRNLineBatch> batches;
      for (;;) {
        ++w->asleep;
        w->queue.WaitForQEvent();
        if (w->queue.Fast().Take(batches)) {
          for (QRNLineBatch& b : batches)
            for (QRNLineNode* node : b) {
              QRNLineNode::Free(node);
              ++w->lines;
            }
          w->queue.Fast().GiveBack(batches);
        }
        while (w->queue.Size() != 0) {
          w->queue.Pop();
          ++w->records;
        }
        if (w->queue.IsStopRequested()) return nullptr;
      }
    }
  };
  Worker worker;
  ASSERT_TRUE(worker.queue.CreateQProcessThread(&Worker::Run, &worker));
  const int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // Asleep (or about to be) before the next item comes.
    const int sleeps = worker.asleep.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (round % 2 == 0) {
      QRNLineBatch batch{QRNLineNode::Make(16), QRNLineNode::Make(16)};
      worker.queue.Fast().Add(batch);
      EXPECT_TRUE(batch.empty());
    } else {
      worker.queue.Add(Record(L"p", round));
    }
    EXPECT_TRUE(tavro::testing::WaitUntil([&] { return worker.asleep.load() > sleeps; },
                                          std::chrono::seconds(5)))
        << "round " << round << ": the worker slept through it";
  }
  EXPECT_TRUE(worker.queue.StopQProcessThread());
  EXPECT_EQ(kRounds / 2, worker.records.load());
  EXPECT_EQ(kRounds, worker.lines.load());
}

// Lines a channel is handed one by one (ProcessLog) and in the logger's
// batches are all written by its one worker, each way in order.
TEST(LogQueue, ChannelWritesLinesQueuedOneByOneAndInBatches) {
  tavro::testing::TempDir tmp;
  QRNLogConfigData::DeleteLogConfigData();
  QRNLogConfigData* config = QRNLogConfigData::GetLogConfigData();
  config->m_logFileName = QRNString(L"ways");
  config->m_logFolder = QRNString(std::wstring(tmp.path().begin(), tmp.path().end()));
  {
    QRNFileChannel channel;
    ASSERT_EQ(63, channel.Initialize());
    const QRNChannelId self;
    for (int i = 0; i < 300; ++i) {
      channel.ProcessLog(self, QRNString(L"M"), QRNString(L"one"), QRNLogger::QRN_LOG_INFO,
                         QRNString(std::to_wstring(i)));
      if (i % 100 == 0) {
        // A batch as the logger's worker hands it over: tails without the stamp.
        const std::wstring tail = L" | b | " + std::to_wstring(i) + L".";
        QRNLineNode* node = QRNLineNode::Make(tail.size() * sizeof(wchar_t));
        std::copy(tail.begin(), tail.end(), node->Text());
        node->length = static_cast<std::uint32_t>(tail.size());
        QRNLineBatch batch{node};
        channel.AppendLines(batch);
      }
    }
    EXPECT_EQ(63, channel.DeInitialize());
  }
  QRNLogConfigData::DeleteLogConfigData();
  int nextOne = 0, nextBatch = 0;
  for (const std::wstring& line : LogLines(tmp.file("ways.log"))) {
    const std::vector<std::wstring> fields = SplitFields(line);
    if (fields.size() == 3) {
      EXPECT_EQ(std::to_wstring(nextBatch * 100) + L".", fields[2]);
      ++nextBatch;
    } else {
      EXPECT_EQ(std::to_wstring(nextOne), MessageOf(line));
      ++nextOne;
    }
  }
  EXPECT_EQ(300, nextOne);
  EXPECT_EQ(3, nextBatch);
}

TEST(LogQueue, QueueHandsOutCopiesInOrder) {
  QRNQueueMT<QRNLoggerImpl::QRNQInfo> queue;
  const QRNChannelId self;
  queue.Push(QRNLoggerImpl::QRNQInfo(1, QRNString(L"A"), QRNString(L"a"), self,
                                     QRNLogger::QRN_LOG_ERROR, QRNString(L"one")));
  queue.Push(QRNLoggerImpl::QRNQInfo(3, QRNString(L"B"), QRNString(L"b"), self,
                                     QRNLogger::QRN_LOG_TRACE, QRNString(L"two")));
  ASSERT_EQ(2u, queue.Size());
  QRNLoggerImpl::QRNQInfo first = queue.Front();
  first.m_message = QRNString(L"changed");  // a copy: the queued record keeps its text
  EXPECT_EQ(std::wstring(L"one"), queue.Front().m_message);
  EXPECT_EQ(1u, queue.Front().m_channelMask);
  EXPECT_TRUE(!(queue.Front().m_id < self) && !(self < queue.Front().m_id));
  queue.Pop();
  EXPECT_EQ(std::wstring(L"two"), queue.Front().m_message);
  EXPECT_EQ(QRNLogger::QRN_LOG_TRACE, queue.Front().m_level);
  queue.Pop();
  EXPECT_EQ(0u, queue.Size());
}

// A caller that queues lines faster than they are written waits once the
// full slabs of unwritten lines reach the cap, and goes on as soon as lines
// are written: a burst does not take memory without bound.
TEST(LineStorage, CallerWaitsAtTheCapOfUnwrittenLinesAndGoesOnOnceTheyAreWritten) {
  QRNLineProducer producer;
  std::mutex lock;
  std::vector<QRNLineNode*> unwritten;  // lines "queued", held until released here
  std::atomic<int> slabs{0};
  std::atomic<bool> done{false};
  const int kWanted = QRNLiveSlabs::kCap + 8;
  std::thread caller([&] {
    const QRNLineSlab* last = nullptr;
    while (slabs.load() < kWanted) {
      QRNLineNode* node = producer.Take(200);
      if (node->slab != last) {
        last = node->slab;
        ++slabs;
      }
      std::lock_guard<std::mutex> hold(lock);
      unwritten.push_back(node);
    }
    done = true;
  });
  auto writeAll = [&] {
    std::lock_guard<std::mutex> hold(lock);
    for (QRNLineNode* node : unwritten) QRNLineNode::Release(node);
    unwritten.clear();
  };
  for (int i = 0; i < 1000 && slabs.load() <= QRNLiveSlabs::kCap; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Nothing is written: the caller stays at the cap however long it waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  EXPECT_LE(slabs.load(), QRNLiveSlabs::kCap + 1);
  // Written: it goes on to the end.
  for (int i = 0; i < 1000 && !done.load(); ++i) {
    writeAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  caller.join();
  EXPECT_TRUE(done.load());
  writeAll();
}

// The narrow name into the system calls' 256-byte buffer: the name when it
// fits, else an empty string and not a byte past the buffer.
TEST(FileChannelNames, NarrowNameFitsItsBufferOrIsEmpty) {
  tavro::testing::TempDir tmp;
  struct Case {
    std::string folder;
    int n;
    bool fits;
  };
  const std::string longFolder = tmp.path() + "/" + std::string(300, 'f');
  const Case cases[] = {
      {tmp.path(), -1, true},  {tmp.path(), 0, true},  {tmp.path(), 12, true},
      {longFolder, -1, false}, {longFolder, 1, false},
  };
  for (const Case& c : cases) {
    QRNLogConfigData::DeleteLogConfigData();
    QRNLogConfigData* config = QRNLogConfigData::GetLogConfigData();
    config->m_logFileName = QRNString(L"names");
    config->m_logFolder = QRNString(std::wstring(c.folder.begin(), c.folder.end()));
    QRNFileChannel channel;
    ASSERT_EQ(63, channel.Initialize());
    char buffer[QRNFileChannel::kNarrowNameBytes + 8];
    std::memset(buffer, 'x', sizeof buffer);
    channel.CreateFileName(c.n, buffer);
    std::string wide;
    channel.CreateFileName(c.n, wide);
    EXPECT_EQ(c.fits ? wide : std::string(), std::string(buffer)) << c.folder << " " << c.n;
    for (std::size_t i = QRNFileChannel::kNarrowNameBytes; i < sizeof buffer; ++i)
      EXPECT_EQ('x', buffer[i]) << "byte " << i << " written past the buffer";
    channel.DeInitialize();
  }
  QRNLogConfigData::DeleteLogConfigData();
}

}  // namespace
