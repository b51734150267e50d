/*
 * Keeps one process-wide configuration record, made on first request and deleted on demand, both
 * under a lock that is never freed so calls during exit still work.
 */
#include "qrncore/qrnlogconfigdata.h"

#include <mutex>

QRNLogConfigData* QRNLogConfigData::m_pLogConfigDataObj = nullptr;

namespace {
// Never destroyed: the record may be asked for while the process exits.
std::mutex& RecordLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
}  // namespace

// 0x100000 bytes is 1 MiB, the same unit the parser reaches by shifting megabytes left by 20.
QRNLogConfigData::QRNLogConfigData() : m_maxFileSize(0x100000), m_backupCount(2) {}

QRNLogConfigData* QRNLogConfigData::GetLogConfigData() {
  std::lock_guard<std::mutex> hold(RecordLock());
  if (m_pLogConfigDataObj == nullptr) m_pLogConfigDataObj = new QRNLogConfigData();
  return m_pLogConfigDataObj;
}

void QRNLogConfigData::DeleteLogConfigData() {
  std::lock_guard<std::mutex> hold(RecordLock());
  delete m_pLogConfigDataObj;
  m_pLogConfigDataObj = nullptr;
}
