#include "qrncore/qrnfile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "qrnnarrow.h"

namespace {

// A file is data: its owner's to write, its group's to read, never a program.
const mode_t kFileMode = 0640;

// Opens a plain file only. A link at the name is never followed (its target
// could be anything the process may write), and something that is not a
// plain file (a FIFO, a device) is closed again at once: opened without
// waiting for a peer, so that nothing here ever blocks on it.
int openPath(const QRNString& name, int flags) {
  std::string path;
  tavro::qrncore::ToNarrow(name, path);
  if (path.empty()) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, kFileMode);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // Reads and writes of the plain file wait as usual.
  const int status = ::fcntl(fd, F_GETFL);
  if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

}  // namespace

QRNFile::QRNFile() : m_mode(ModeRead), m_fd(-1) {}

QRNFile::QRNFile(const QRNString& name, QRNFileMode mode)
    : m_fileName(name), m_mode(mode), m_fd(-1) {
  Open(name, mode);
}

QRNFile::~QRNFile() { Close(); }

int QRNFile::Open(const QRNString& name, QRNFileMode mode) {
  m_fileName = name;
  m_mode = mode;
  int flags;
  switch (mode) {
    case ModeRead:
      flags = O_RDONLY | O_CREAT;
      break;
    case ModeWrite:
      flags = O_WRONLY | O_CREAT;
      break;
    case ModeReadWrite:
      flags = O_RDWR | O_CREAT;
      break;
    case ModeAppend:
      flags = O_RDWR | O_APPEND | O_CREAT;
      break;
    default:
      return IsOpened() ? QRN_SUCCESS : QRN_INVALID;
  }
  // A descriptor still open from an earlier Open would otherwise leak.
  Close();
  m_fd = openPath(name, flags);
  return IsOpened() ? QRN_SUCCESS : QRN_INVALID;
}

int QRNFile::Create(const QRNString& name, bool truncate) {
  m_fileName = name;
  m_mode = ModeWrite;
  Close();
  m_fd = openPath(name, O_RDWR | O_APPEND | O_CREAT | (truncate ? O_TRUNC : 0));
  return IsOpened() ? QRN_SUCCESS : QRN_INVALID;
}

bool QRNFile::Close() {
  if (m_fd == -1) return false;
  const int r = ::close(m_fd);
  m_fd = -1;
  return r == 0;
}

bool QRNFile::IsOpened() const { return m_fd != -1; }

int QRNFile::Seek(long offset, long& newPosition, QRNSeekMode origin) {
  if (offset < 0 || !IsOpened()) return QRN_INVALID;
  int whence = SEEK_SET;
  if (origin == SeekEnd)
    whence = SEEK_END;
  else if (origin == SeekCurrent)
    whence = SEEK_CUR;
  const off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
  newPosition = r == static_cast<off_t>(-1) ? -1L : static_cast<long>(r);
  return newPosition == -1 ? QRN_INVALID : QRN_SUCCESS;
}

int QRNFile::SeekLast(long offset, long& newPosition) {
  if (offset < 0 || !IsOpened()) return QRN_INVALID;
  Seek(offset, newPosition, SeekEnd);
  return newPosition == -1 ? QRN_INVALID : QRN_SUCCESS;
}

long QRNFile::Tell() const {
  if (!IsOpened()) return -1;
  return static_cast<long>(::lseek(m_fd, 0, SEEK_CUR));
}

long QRNFile::Length() const {
  if (!IsOpened()) return -1;
  const off_t here = ::lseek(m_fd, 0, SEEK_CUR);
  if (here == static_cast<off_t>(-1)) return -1;
  const off_t end = ::lseek(m_fd, 0, SEEK_END);
  if (end == static_cast<off_t>(-1)) return -1;
  if (::lseek(m_fd, here, SEEK_SET) == static_cast<off_t>(-1)) return -1;
  return static_cast<long>(end);
}

bool QRNFile::Eof() const {
  if (!IsOpened()) return false;
  const long here = Tell();
  const long size = Length();
  return here != -1 && size != -1 && here == size;
}

int QRNFile::Read(void* buffer, unsigned long count) {
  if (buffer == nullptr || !IsOpened()) return QRN_INVALID;
  ssize_t r;
  do {
    r = ::read(m_fd, buffer, count);
  } while (r == -1 && errno == EINTR);
  return r == -1 ? QRN_INVALID : QRN_SUCCESS;
}

int QRNFile::Write(const void* buffer, unsigned long count) {
  if (buffer == nullptr || !IsOpened() || count == 0) return QRN_INVALID;
  // A short write (disk full, signal) must not pass for success: keep
  // writing the rest and fail only when the system stops taking bytes.
  const char* p = static_cast<const char*>(buffer);
  unsigned long left = count;
  while (left > 0) {
    const ssize_t r = ::write(m_fd, p, left);
    if (r == -1) {
      if (errno == EINTR) continue;
      return QRN_INVALID;
    }
    if (r == 0) return QRN_INVALID;
    p += r;
    left -= static_cast<unsigned long>(r);
  }
  return QRN_SUCCESS;
}

QRNString QRNFile::GetFileName() const { return m_fileName; }
void QRNFile::SetFileName(const QRNString& name) { m_fileName = name; }
QRNFile::QRNFileMode QRNFile::GetMode() const { return m_mode; }
void QRNFile::SetMode(QRNFileMode mode) { m_mode = mode; }

bool QRNFile::IsExists(const QRNString& name) {
  std::string path;
  tavro::qrncore::ToNarrow(name, path);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & 0xF000) == 0x8000;
}
