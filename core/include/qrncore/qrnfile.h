#pragma once

#include <cstdint>

#include "qrncore/qrnexport.h"
#include "qrncore/qrnresult.h"
#include "qrncore/qrnstring.h"

// A file over a POSIX descriptor that the object owns.
class QRNCORE_API QRNFile {
 public:
  // Every mode creates a missing file (permission bits 0770 before umask).
  enum QRNFileMode : std::int32_t {
    ModeRead = 0,
    ModeWrite = 1,  // no truncation, no append
    ModeReadWrite = 2,
    ModeAppend = 3  // read/write, every write at the end
  };

  // The order (end before current) is part of the interface.
  enum QRNSeekMode : std::int32_t { SeekBegin = 0, SeekEnd = 1, SeekCurrent = 2 };

  QRNFile();
  QRNFile(const QRNString& name, QRNFileMode mode);  // test IsOpened() afterwards
  ~QRNFile();

  QRNFile(const QRNFile&) = delete;
  QRNFile& operator=(const QRNFile&) = delete;

  int Open(const QRNString& name, QRNFileMode mode);  // 63 open, else 64
  int Create(const QRNString& name, bool truncate);   // read/write append; 63/64
  bool Close();
  bool IsOpened() const;

  int Seek(long offset, long& newPosition, QRNSeekMode origin);
  int SeekLast(long offset, long& newPosition);
  long Tell() const;
  long Length() const;
  bool Eof() const;

  int Read(void* buffer, unsigned long count);         // 63 / 64
  int Write(const void* buffer, unsigned long count);  // 63 only when all bytes were written

  QRNString GetFileName() const;
  void SetFileName(const QRNString& name);
  QRNFileMode GetMode() const;
  void SetMode(QRNFileMode mode);

  static bool IsExists(const QRNString& name);

 private:
  QRNString m_fileName;
  QRNFileMode m_mode;
  std::int32_t m_fd;
};
