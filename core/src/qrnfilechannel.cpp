#include "qrnfilechannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <locale>
#include <mutex>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "qrncore/qrndir.h"
#include "qrncore/qrnlogconfigdata.h"

namespace {

// Lines gathered before they are written in one call.
const std::size_t kPendingLimit = 256 * 1024;

typedef std::codecvt<wchar_t, char, std::mbstate_t> NarrowCodecvt;

// The complete narrow form of text in the global locale, or false.
bool ToNarrowWhole(const std::wstring& text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  std::locale loc;
  const NarrowCodecvt& cvt = std::use_facet<NarrowCodecvt>(loc);
  int perChar = cvt.max_length();
  if (perChar < 1) perChar = 1;
  std::vector<char> buf(text.size() * static_cast<std::size_t>(perChar) + 1, '\0');
  std::mbstate_t state{};
  const wchar_t* fromNext = text.data();
  char* toNext = buf.data();
  std::codecvt_base::result r = cvt.out(state, text.data(), text.data() + text.size(), fromNext,
                                        buf.data(), buf.data() + buf.size() - 1, toNext);
  if (r == std::codecvt_base::noconv) {
    // Only for char-to-char facets; never for wchar_t, but harmless.
    for (wchar_t c : text) out.push_back(static_cast<char>(c));
    return true;
  }
  if (r != std::codecvt_base::ok || fromNext != text.data() + text.size()) return false;
  out.assign(buf.data(), static_cast<std::size_t>(toNext - buf.data()));
  return out.find('\0') == std::string::npos;
}

// Writes each character as a 4-byte little-endian unit; returns the end.
unsigned char* PutUnits(unsigned char* out, const wchar_t* text, std::size_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // In memory the characters already are such units.
  std::memcpy(out, text, n * 4);
  return out + n * 4;
#else
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t u = static_cast<std::uint32_t>(text[i]);
    out[0] = static_cast<unsigned char>(u & 0xFF);
    out[1] = static_cast<unsigned char>((u >> 8) & 0xFF);
    out[2] = static_cast<unsigned char>((u >> 16) & 0xFF);
    out[3] = static_cast<unsigned char>((u >> 24) & 0xFF);
    out += 4;
  }
  return out;
#endif
}

// The same for characters below 0x80 held one byte each: the byte, then
// three zero bytes. Sixteen at a time where the processor has SSE2: this is
// most of what the file's writer does per line.
unsigned char* PutNarrowUnits(unsigned char* out, const unsigned char* bytes, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const __m128i zero = _mm_setzero_si128();
  auto put16 = [&](std::size_t at) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i lo = _mm_unpacklo_epi8(b, zero);
    const __m128i hi = _mm_unpackhi_epi8(b, zero);
    unsigned char* o = out + 4 * at;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(hi, zero));
  };
  for (; i + 16 <= n; i += 16) put16(i);
  // The last few characters as one more block of sixteen that overlaps the
  // one before (the same units again), rather than one at a time.
  if (i < n && n >= 16) {
    put16(n - 16);
    return out + 4 * n;
  }
#endif
  for (; i < n; ++i) {
    out[4 * i] = bytes[i];
    out[4 * i + 1] = 0;
    out[4 * i + 2] = 0;
    out[4 * i + 3] = 0;
  }
  return out + 4 * n;
}

bool IsWholeNarrow(const QRNString& name) {
  std::string narrow;
  return ToNarrowWhole(name, narrow);
}

}  // namespace

// Descriptors of removed files, closed on a thread of their own. A removed
// file that is still open keeps its pages until its last descriptor closes,
// and that close is where the kernel gives them back, page by page: for a
// full log file about as long as writing it took. Closed here, that no longer
// holds up the lines behind it. Started with a dropped file and ended after a
// quiet spell; if it cannot be started, the descriptor is closed at once.
class QRNFileChannel::QRNDroppedFiles {
 public:
  QRNDroppedFiles() = default;
  ~QRNDroppedFiles() { Stop(); }
  QRNDroppedFiles(const QRNDroppedFiles&) = delete;
  QRNDroppedFiles& operator=(const QRNDroppedFiles&) = delete;

  void Close(int fd) {
    try {
      std::lock_guard<std::mutex> hold(m_lock);
      if (!m_thread.joinable() || m_ended) {
        if (m_thread.joinable()) m_thread.join();  // ended after a quiet spell
        m_stop = false;
        m_ended = false;
        m_thread = std::thread([this] { Run(); });
      }
      m_fds.push_back(fd);
      m_wake.notify_one();
      return;
    } catch (...) {
      // No thread or no room: the writer pays for it this once.
    }
    ::close(fd);
  }

  // Closes what is left and ends the thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (!m_thread.joinable()) return;
      m_stop = true;
      m_wake.notify_one();
    }
    m_thread.join();
  }

 private:
  void Run() {
    std::vector<int> closing;
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
      if (!m_wake.wait_for(hold, std::chrono::milliseconds(100),
                           [this] { return m_stop || !m_fds.empty(); })) {
        m_ended = true;  // quiet: the next dropped file starts another
        return;
      }
      if (m_fds.empty()) return;  // stopped, and nothing left
      closing.swap(m_fds);
      hold.unlock();
      for (int fd : closing) ::close(fd);
      closing.clear();
      hold.lock();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::vector<int> m_fds;  // guarded by m_lock
  bool m_stop = false;     // guarded by m_lock
  bool m_ended = false;    // guarded by m_lock: the thread has returned
  std::thread m_thread;
};

void QRNFileChannel::RemoveDropped(const std::string& narrowName) {
  // Held open across the remove so that its pages outlive the name. Never
  // through a link, and never waiting on something that is not a file.
  const int fd =
      ::open(narrowName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  std::remove(narrowName.c_str());
  if (fd < 0) return;
  if (!m_dropped) {
    try {
      m_dropped.reset(new QRNDroppedFiles());
    } catch (...) {
      ::close(fd);
      return;
    }
  }
  m_dropped->Close(fd);
}

QRNFileChannel::QRNFileChannel()
    : m_backupsCreated(0),
      m_bAllBackupsPresent(false),
      m_bToldNotAFile(false),
      m_maxFileSize(0x100000),
      m_backupCount(2),
      m_length(-1),
      m_retryRotationAt(0) {}

QRNFileChannel::~QRNFileChannel() {
  m_logFile.Close();
  m_dropped.reset();
}

void QRNFileChannel::SetFileName() {
  QRNLogConfigData* config = QRNLogConfigData::GetLogConfigData();
  const QRNString& process = m_channelFormatter.GetProcessName();
  config->m_logFileName = process.size() >= 9 ? QRNString(process.substr(0, 8)) : process;
}

void QRNFileChannel::SetFileLocation() {
  QRNLogConfigData* config = QRNLogConfigData::GetLogConfigData();
  QRNString cwd;
  if (QRNDir::GetCWD(cwd) == QRN_SUCCESS) config->m_logFolder = cwd;
}

void QRNFileChannel::TakeConfiguration() {
  QRNLogConfigData* config = QRNLogConfigData::GetLogConfigData();
  m_fileName = config->m_logFileName;
  m_folder = config->m_logFolder;
  m_maxFileSize = config->m_maxFileSize;
  m_backupCount = config->m_backupCount;
}

void QRNFileChannel::CreateFileName(int n, QRNString& out) {
  out = m_folder;
  out += L"/";
  out += m_fileName;
  if (n >= 0) {
    wchar_t digits[16];
    swprintf(digits, sizeof digits / sizeof digits[0], L"%d", n);
    out += digits;
  }
  out += L".log";
}

bool QRNFileChannel::CreateFileName(int n, std::string& out) {
  QRNString name;
  CreateFileName(n, name);
  if (!ToNarrowWhole(name, out)) {
    out.clear();
    return false;
  }
  return true;
}

void QRNFileChannel::CreateFileName(int n, char* out) {
  if (out == nullptr) return;
  std::string narrow;
  if (!CreateFileName(n, narrow) || narrow.size() >= kNarrowNameBytes) narrow.clear();
  std::memcpy(out, narrow.c_str(), narrow.size() + 1);
}

unsigned int QRNFileChannel::GetNumberofBackupFilesCreated() {
  unsigned int count = 0;
  QRNString name;
  while (count < m_backupCount) {
    CreateFileName(static_cast<int>(count), name);
    if (!QRNFile::IsExists(name)) break;
    ++count;
  }
  return count;
}

void QRNFileChannel::ResyncLength() {
  long length = m_logFile.IsOpened() ? m_logFile.Length() : -1;
  m_length = length;
}

void QRNFileChannel::OpenCurrent(const QRNString& current, bool afresh) {
  if (afresh)
    m_logFile.Create(current, true);
  else
    m_logFile.Open(current, QRNFile::ModeAppend);
  if (m_logFile.IsOpened() || m_bToldNotAFile) return;
  // A missing folder or a refused permission is the usual silent failure;
  // something put in the file's place is worth one line.
  std::string narrow;
  struct stat st;
  if (!CreateFileName(-1, narrow) || ::lstat(narrow.c_str(), &st) != 0 || S_ISREG(st.st_mode))
    return;
  m_bToldNotAFile = true;
  const std::string line = narrow + " is not a plain file: the log is not written to it.\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nowhere left to say it.
  }
}

int QRNFileChannel::Initialize() {
  if (m_queue.IsRunning()) return QRN_SUCCESS;
  QRNLogConfigData* config = QRNLogConfigData::GetLogConfigData();
  if (config->m_logFileName.empty()) SetFileName();
  if (config->m_logFolder.empty()) SetFileLocation();
  TakeConfiguration();

  m_bAllBackupsPresent = false;
  m_retryRotationAt = 0;
  m_pending.size = 0;
  QRNString current;
  CreateFileName(-1, current);
  m_logFile.Close();
  // A name that the system calls would receive cut short is not opened:
  // the lines would land in some other file.
  if (IsWholeNarrow(current)) {
    if (QRNFile::IsExists(current)) {
      OpenCurrent(current, false);
      m_backupsCreated = GetNumberofBackupFilesCreated();
      if (m_backupsCreated == m_backupCount) m_bAllBackupsPresent = true;
    } else {
      OpenCurrent(current, true);
      m_backupsCreated = 0;
    }
  }
  ResyncLength();
  return StartWorker();
}

int QRNFileChannel::DeInitialize() {
  const int result = StopWorker();
  // Every dropped file is gone for good when the channel has stopped.
  if (m_dropped) m_dropped->Stop();
  return result;
}

void QRNFileChannel::Log(const QRNChannelId& id, const QRNString& module,
                         const QRNString& threadName, QRNLogger::QRNLogLevel level,
                         const QRNString& message) {
  LogLine(id, module, threadName, level, message);
}

void QRNFileChannel::FlushPending() {
  if (m_pending.size == 0) return;
  if (m_logFile.IsOpened()) {
    if (m_logFile.Write(m_pending.data.get(), m_pending.size) != QRN_SUCCESS)
      ResyncLength();  // the write failed or was cut short
  }
  m_pending.size = 0;
}

void QRNFileChannel::WriteLine(const QRNLineNode& line) {
  try {
    std::size_t stampLength = 0;
    const wchar_t* stamp = QRNChannelFormatter::CurrentStamp(stampLength);
    const std::size_t tailLength = line.length;
    const std::size_t characters = stampLength + tailLength + 2;  // and "\r\n"
    const std::uint64_t size = static_cast<std::uint64_t>(characters) * 4u;
    if (m_length >= 0) {
      const std::uint64_t length = static_cast<std::uint64_t>(m_length);
      if (length + size > m_maxFileSize && length >= m_retryRotationAt) CreateBackupFiles();
    }
    if (!m_logFile.IsOpened()) return;
    // The characters as 4-byte little-endian units, with no byte-order mark.
    static_assert(sizeof(wchar_t) == 4, "log lines are stored with 4 bytes per character");
    unsigned char* out =
        reinterpret_cast<unsigned char*>(m_pending.Extend(static_cast<std::size_t>(size)));
    out = PutUnits(out, stamp, stampLength);
    if (line.narrow)
      out = PutNarrowUnits(out, reinterpret_cast<const unsigned char*>(line.Bytes()), tailLength);
    else
      out = PutUnits(out, line.Text(), tailLength);
    static const wchar_t kLineEnd[2] = {L'\r', L'\n'};
    PutUnits(out, kLineEnd, 2);
    if (m_length >= 0) m_length += static_cast<std::int64_t>(size);
    if (m_pending.size >= kPendingLimit) FlushPending();
  } catch (...) {
    // The line is given up; the worker carries on.
  }
}

void QRNFileChannel::CreateBackupFiles() {
  // Everything gathered so far belongs to the file that is being rotated.
  FlushPending();

  const std::uint32_t n = m_backupCount;
  if (m_backupsCreated >= n) m_bAllBackupsPresent = true;
  m_logFile.Close();

  QRNString current;
  CreateFileName(-1, current);
  std::string currentNarrow;
  if (!CreateFileName(-1, currentNarrow)) {
    // Cannot happen once Initialize opened the file; keep appending.
    OpenCurrent(current, false);
    ResyncLength();
    m_retryRotationAt = UINT64_MAX;
    return;
  }

  std::string target;
  bool countsNewBackup = false;
  if (m_bAllBackupsPresent) {
    std::string oldest;
    if (CreateFileName(0, oldest)) RemoveDropped(oldest);
    if (n == 1) {
      CreateFileName(0, target);
    } else if (n > 1) {
      for (std::uint32_t i = 1; i < n; ++i) {
        std::string from, to;
        if (CreateFileName(static_cast<int>(i), from) &&
            CreateFileName(static_cast<int>(i - 1), to))
          std::rename(from.c_str(), to.c_str());
      }
      CreateFileName(static_cast<int>(n - 1), target);
    }
  } else {
    QRNString targetName;
    CreateFileName(static_cast<int>(m_backupsCreated), targetName);
    CreateFileName(static_cast<int>(m_backupsCreated), target);
    if (!target.empty() && QRNFile::IsExists(targetName)) RemoveDropped(target);
    countsNewBackup = true;
  }

  bool moved = true;
  if (m_bAllBackupsPresent && n == 0) {
    moved = true;  // no backups kept: the current file is emptied
  } else {
    moved = !target.empty() && std::rename(currentNarrow.c_str(), target.c_str()) == 0;
  }

  if (moved) {
    if (countsNewBackup) ++m_backupsCreated;
    OpenCurrent(current, true);
    m_retryRotationAt = 0;
  } else {
    // The current file could not become a backup: keep it and go on
    // appending to it rather than lose what it holds. Try again once it
    // has grown by another maximum size.
    OpenCurrent(current, false);
    ResyncLength();
    std::uint64_t length = m_length >= 0 ? static_cast<std::uint64_t>(m_length) : 0;
    m_retryRotationAt = m_maxFileSize > UINT64_MAX - length ? UINT64_MAX : length + m_maxFileSize;
    if (m_retryRotationAt == length) m_retryRotationAt = length + 1;
    return;
  }
  ResyncLength();
}
