/*
 * Wraps one pthread mutex with default attributes, created and destroyed with the object and
 * locked and unlocked by hand.
 */
#include "qrncore/qrncriticalsection.h"

QRNCriticalSection::QRNCriticalSection() { pthread_mutex_init(&m_mutex, nullptr); }

QRNCriticalSection::~QRNCriticalSection() { pthread_mutex_destroy(&m_mutex); }

void QRNCriticalSection::Lock() { pthread_mutex_lock(&m_mutex); }

void QRNCriticalSection::Unlock() { pthread_mutex_unlock(&m_mutex); }
