#pragma once

#include <cstddef>
#include <deque>

#include "qrnchannelbase.h"
#include "qrncore/qrnstring.h"

// Library-internal: the storage of written log messages goes back to the
// threads that log, which format their next lines into it. Messages are
// made on the logging threads and released on the channels' workers; without
// this every line would cost one allocation and one release across threads,
// and those contend in the allocator.

// Largest storage, in characters, that is kept for reuse.
const std::size_t kQRNPooledMessageCapacity = 256;

// Gives text (which is replaced) storage left by a written line, when there
// is any.
void qrnTakeMessageStorage(QRNString& text);

// Keeps the storage of the messages of written lines; the items stay in the
// deque with empty messages.
void qrnRecycleMessages(std::deque<QRNChannelBase::QRNQInfo>& items);
