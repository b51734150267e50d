#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qrnchannelbase.h"
#include "qrncore/qrnexport.h"
#include "qrncore/qrnfile.h"

// Writes each line to <folder>/<name>.log (4 bytes per character, UTF-32LE,
// lines ending "\r\n") and rotates it through <name>0.log .. <name><N-1>.log,
// 0 being the oldest, before a line would take it past the maximum size.
class QRNCORE_API QRNFileChannel : public QRNChannelBase {
 public:
  QRNFileChannel();
  ~QRNFileChannel() override;

  // Fills an empty configured name or folder with the defaults, opens (or
  // creates) the current file, counts the backups and starts the worker.
  int Initialize() override;
  int DeInitialize() override;
  void Log(const QRNChannelId& id, const QRNString& module, const QRNString& threadName,
           QRNLogger::QRNLogLevel level, const QRNString& message) override;

  // Name: the process name, cut to 8 characters when longer.
  void SetFileName();
  // Folder: the current working folder.
  void SetFileLocation();
  // <folder>/<name>.log for n = -1, else <folder>/<name><n>.log.
  void CreateFileName(int n, QRNString& out);
  // The same name in the narrow form the system calls take; false (and an
  // empty out) when the name has no complete narrow form in the process's
  // locale, so that a cut name is never removed or renamed.
  bool CreateFileName(int n, std::string& out);
  // The narrow name into a buffer of 256 bytes (kNarrowNameBytes) for the
  // system's remove and rename: an empty string when the name has no complete
  // narrow form or does not fit, so that no other file is touched.
  void CreateFileName(int n, char* out);
  static const std::size_t kNarrowNameBytes = 256;
  // How many of <name>0.log, <name>1.log, ... exist, up to the backup count.
  unsigned int GetNumberofBackupFilesCreated();
  // Rotates: the current file becomes the newest backup and a fresh one
  // is started.
  void CreateBackupFiles();

 protected:
  void WriteLine(const QRNLineNode& line) override;
  void FlushPending() override;

 private:
  void TakeConfiguration();
  // Opens the current file, appending, or afresh (emptied). Something other
  // than a plain file in its place is neither followed nor waited on: the
  // file stays closed, so the lines are not written, and the console is told
  // once in the channel's life.
  void OpenCurrent(const QRNString& current, bool afresh);
  void ResyncLength();
  // Removes a file that rotation drops. Freeing its pages costs the kernel
  // about as much as writing them did; that work is left to another thread
  // (see QRNDroppedFiles) so that the writer goes on with the next lines.
  void RemoveDropped(const std::string& narrowName);

  class QRNDroppedFiles;
  std::unique_ptr<QRNDroppedFiles> m_dropped;

  QRNFile m_logFile;
  std::uint32_t m_backupsCreated;
  bool m_bAllBackupsPresent;
  bool m_bToldNotAFile;

  // The configuration as it stood when the channel started.
  QRNString m_fileName;
  QRNString m_folder;
  std::uint64_t m_maxFileSize;
  std::uint32_t m_backupCount;

  // Bytes in the file plus those gathered but not yet written; -1 while the
  // length cannot be read (no rotation then).
  std::int64_t m_length;
  // After a rename that failed, the length the file must reach before the
  // next attempt, so that a stuck rotation is not retried on every line.
  std::uint64_t m_retryRotationAt;
  // Lines gathered for one write; grown without clearing what it adds.
  struct Pending {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
    // Room for n more bytes at the end (the caller fills them).
    char* Extend(std::size_t n) {
      if (size + n > capacity) {
        std::size_t grown = capacity < 65536 ? 65536 : capacity * 2;
        while (grown < size + n) grown *= 2;
        std::unique_ptr<char[]> bigger(new char[grown]);
        if (size > 0) std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = grown;
      }
      char* at = data.get() + size;
      size += n;
      return at;
    }
  };
  Pending m_pending;
};
