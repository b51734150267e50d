#include "qrnchannelbase.h"

QRNChannelFormatter QRNChannelBase::m_channelFormatter;

QRNChannelBase::QRNChannelBase() = default;

QRNChannelBase::~QRNChannelBase() = default;

void QRNChannelBase::ProcessLog(const QRNChannelId& id, const QRNString& module,
                                const QRNString& threadName, QRNLogger::QRNLogLevel level,
                                const QRNString& message)
{
    m_queue.Add(QRNQInfo(id, module, threadName, level, message));
}

void QRNChannelBase::ProcessLogBatch(std::deque<QRNQInfo>& items)
{
    m_queue.AddAll(items);
    items.clear();
}

void QRNChannelBase::FlushPending()
{
}

int QRNChannelBase::StartWorker()
{
    if (m_queue.IsWorkerRunning())
        return QRN_SUCCESS;
    return m_queue.CreateQProcessThread(&QRNChannelBase::ProcessQueue, this)
               ? QRN_SUCCESS
               : QRN_THREAD_START_FAILED;
}

int QRNChannelBase::StopWorker()
{
    m_queue.StopQProcessThread();
    return QRN_SUCCESS;
}

void* QRNChannelBase::ProcessQueue(void* channel)
{
    QRNChannelBase* self = static_cast<QRNChannelBase*>(channel);
    std::deque<QRNQInfo> batch;
    for (;;) {
        self->m_queue.WaitForQEvent();
        while (self->m_queue.TakeAll(batch)) {
            for (const QRNQInfo& item : batch)
                self->Log(item.m_id, *item.m_module, *item.m_threadName, item.m_level,
                          item.m_message);
            batch.clear();
        }
        self->FlushPending();
        if (self->m_queue.IsStopRequested()) {
            // The queue was closed before the stop was requested, so one more
            // pass takes whatever arrived since the last one.
            while (self->m_queue.TakeAll(batch)) {
                for (const QRNQInfo& item : batch)
                    self->Log(item.m_id, *item.m_module, *item.m_threadName, item.m_level,
                              item.m_message);
                batch.clear();
            }
            self->FlushPending();
            return nullptr;
        }
    }
}
