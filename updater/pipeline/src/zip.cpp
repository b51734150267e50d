// Zip extraction of the package installer's patch archives, read with our own directory
// reader and zlib: every stored name, link target and size is checked before anything is
// written, and each entry is written under a hidden name and renamed into place only once
// its size and checksum are right, so a damaged or cut archive never leaves half an entry.
#include "pipeline/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "foundation/pathtext.h"

namespace tavro::pipeline {

namespace {

using tavro::pathtext::PathFromNative;
using tavro::pathtext::PathToNative;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// A directory larger than this is no patch archive; it is not read into memory.
constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;
// What an archive may extract to: its own size this many times over, plus a margin for
// small archives of very compressible files. A zip bomb (a megabyte that inflates to a
// gigabyte) is refused before anything is written.
constexpr std::uint64_t kMaxExpansion = 100;
constexpr std::uint64_t kExpansionMargin = 64ull << 20;
// The most an extracted file or folder is opened to: nobody but its owner may write in it,
// whatever the archive stored or the umask says.
constexpr mode_t kMostOpenMode = 0755;
// A stored link is a short path; anything longer is no link of a package.
constexpr std::uint64_t kMaxLinkTarget = 4096;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr int kHostUnix = 3;
constexpr int kHostMac = 19;

// Code page 437, the names' encoding when the UTF-8 flag is not set: bytes 0x80 to 0xFF.
// clang-format off
constexpr std::uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

std::uint64_t Le(const std::string& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

void Report(const wxString& text) { wxLogError("%s", text); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One entry of the central directory, its offsets already moved by any data in front.
struct Entry {
  std::string stored;  // the name as stored
  std::string name;    // as UTF-8, with "/" between its parts
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint64_t local = 0;
  bool isDir = false;
  bool isLink = false;
  mode_t mode = 0644;
};

void AppendUtf8(std::string* out, std::uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(len);
  }
  return true;
}

// The entry's name as UTF-8: as stored with the UTF-8 flag, else read as code page 437.
// Archives made on DOS and Windows separate folders with backslashes.
bool DecodeName(const std::string& stored, std::uint16_t flags, int host, std::string* name) {
  name->clear();
  if (flags & kFlagUtf8) {
    if (!IsUtf8(stored)) return false;
    *name = stored;
  } else {
    for (unsigned char c : stored) {
      if (c < 0x80)
        name->push_back(static_cast<char>(c));
      else
        AppendUtf8(name, kCp437High[c - 0x80]);
    }
  }
  if (host != kHostUnix && host != kHostMac) std::replace(name->begin(), name->end(), '\\', '/');
  return true;
}

// The Unix mode and kind of an entry: from the "made by Unix" attributes when present,
// else a plain file or folder.
void SetKind(Entry* e, int host, std::uint32_t external) {
  const mode_t unixMode = static_cast<mode_t>(external >> 16);
  const bool slash = !e->name.empty() && e->name.back() == '/';
  if ((host == kHostUnix || host == kHostMac) && unixMode != 0) {
    e->isLink = S_ISLNK(unixMode) && !slash;
    e->isDir = S_ISDIR(unixMode) || slash;
    e->mode = unixMode & 07777;
  } else {
    e->isDir = slash || (external & 0x10) != 0;
    e->mode = e->isDir ? 0755 : 0644;
  }
}

// Where the 64-bit end record stands: at the offset the locator states, or, with data put in
// front of the archive, that far further on. The record ends where the locator begins (its
// own size field counts any data it carries), which tells the shifted place. The
// locator's offset in the file is `locatorOffset`; false when no record is found.
bool FindEnd64(const ZipByteReader& read, std::uint64_t locatorOffset, std::uint64_t stated,
               std::uint64_t* found, std::string* record) {
  auto isEnd64 = [&](std::uint64_t at) {
    if (at > locatorOffset || locatorOffset - at < kEnd64Size) return false;
    if (!read(at, kEnd64Size, record) || Le(*record, 0, 4) != kEnd64Signature) return false;
    return Le(*record, 4, 8) == locatorOffset - at - 12;
  };
  if (isEnd64(stated)) {
    *found = stated;
    return true;
  }
  // Shifted: looked for from the locator backwards, over data of its own up to 64 KiB.
  const std::uint64_t window = std::min<std::uint64_t>(locatorOffset, kEnd64Size + 65535);
  std::string tail;
  if (window < kEnd64Size || !read(locatorOffset - window, static_cast<std::size_t>(window), &tail))
    return false;
  for (std::size_t at = tail.size() - kEnd64Size + 1; at-- > 0;) {
    if (Le(tail, at, 4) != kEnd64Signature) continue;
    const std::uint64_t offset = locatorOffset - window + at;
    if (offset >= stated && isEnd64(offset)) {
      *found = offset;
      return true;
    }
  }
  return false;
}

// Reads the whole central directory; false when no end record or a damaged directory is
// found. Data put in front of the archive (a self-extractor) shifts every stored offset by
// the same amount, which the position of the end records tells.
bool ReadDirectory(std::uint64_t archiveSize, const ZipByteReader& read,
                   std::vector<Entry>* entries) {
  entries->clear();
  if (archiveSize < kEndSize) return false;
  // The end record sits at most a comment (65535 bytes) before the end, with the 64-bit
  // locator right before it.
  std::uint64_t tailSize =
      std::min<std::uint64_t>(archiveSize, kEndSize + 65535 + kEnd64LocatorSize);
  std::uint64_t tailStart = archiveSize - tailSize;
  std::string tail;
  if (!read(tailStart, static_cast<std::size_t>(tailSize), &tail)) return false;
  std::size_t end = std::string::npos;
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (Le(tail, at, 4) == kEndSignature && at + kEndSize + Le(tail, at + 20, 2) <= tail.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return false;
  // One disk holds the whole archive: its count is the total.
  if (Le(tail, end + 8, 2) != Le(tail, end + 10, 2)) return false;
  std::uint64_t count = Le(tail, end + 10, 2);
  std::uint64_t dirSize = Le(tail, end + 12, 4);
  std::uint64_t dirOffset = Le(tail, end + 16, 4);
  const std::uint64_t endOffset = tailStart + end;
  // The directory ends where the first end record begins.
  std::uint64_t dirEnd = endOffset;
  // A 64-bit locator in front of the end record is looked at whatever the end record holds:
  // a writer that did not know the sizes in advance (a stream) writes 64-bit records and
  // still fills the end record in. Each field there that is not all ones must agree.
  std::string end64;
  std::uint64_t end64Offset = 0;
  if (end >= kEnd64LocatorSize && Le(tail, end - kEnd64LocatorSize, 4) == kEnd64LocatorSignature &&
      FindEnd64(read, endOffset - kEnd64LocatorSize, Le(tail, end - kEnd64LocatorSize + 8, 8),
                &end64Offset, &end64)) {
    const std::uint64_t count64 = Le(end64, 32, 8);
    const std::uint64_t size64 = Le(end64, 40, 8);
    const std::uint64_t offset64 = Le(end64, 48, 8);
    if (Le(end64, 24, 8) != count64 || (count != 0xFFFF && count != count64) ||
        (dirSize != 0xFFFFFFFF && dirSize != size64) ||
        (dirOffset != 0xFFFFFFFF && dirOffset != offset64))
      return false;
    count = count64;
    dirSize = size64;
    dirOffset = offset64;
    dirEnd = end64Offset;
  }
  // Without 64-bit records every field holds its value, all ones included: 65,535 entries
  // are written so. Offsets that point past where the directory stands: a cut archive.
  if (dirSize > dirEnd || dirEnd - dirSize < dirOffset) return false;
  const std::uint64_t shift = dirEnd - dirSize - dirOffset;
  dirOffset = dirEnd - dirSize;
  if (dirSize > kMaxDirectoryBytes || dirOffset > archiveSize || archiveSize - dirOffset < dirSize)
    return false;
  if (count > dirSize / kCentralSize) return false;
  std::string dir;
  if (!read(dirOffset, static_cast<std::size_t>(dirSize), &dir)) return false;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (dir.size() - at < kCentralSize || Le(dir, at, 4) != kCentralSignature) return false;
    const int host = static_cast<int>(Le(dir, at + 4, 2) >> 8);
    Entry e;
    e.flags = static_cast<std::uint16_t>(Le(dir, at + 8, 2));
    e.method = static_cast<std::uint16_t>(Le(dir, at + 10, 2));
    e.crc = static_cast<std::uint32_t>(Le(dir, at + 16, 4));
    e.packed = Le(dir, at + 20, 4);
    e.size = Le(dir, at + 24, 4);
    const std::size_t nameLength = static_cast<std::size_t>(Le(dir, at + 28, 2));
    const std::size_t extraLength = static_cast<std::size_t>(Le(dir, at + 30, 2));
    const std::size_t commentLength = static_cast<std::size_t>(Le(dir, at + 32, 2));
    const std::uint32_t external = static_cast<std::uint32_t>(Le(dir, at + 38, 4));
    e.local = Le(dir, at + 42, 4);
    const std::size_t recordLength = kCentralSize + nameLength + extraLength + commentLength;
    if (dir.size() - at < recordLength) return false;
    e.stored = dir.substr(at + kCentralSize, nameLength);
    // The 64-bit values of the fields that hold all ones, in this order.
    const std::string extra = dir.substr(at + kCentralSize + nameLength, extraLength);
    for (std::size_t x = 0; x + 4 <= extra.size();) {
      const std::uint64_t id = Le(extra, x, 2);
      const std::size_t length = static_cast<std::size_t>(Le(extra, x + 2, 2));
      if (extra.size() - x - 4 < length) break;
      if (id == 0x0001) {
        std::size_t v = x + 4;
        const std::size_t stop = v + length;
        for (std::uint64_t* field : {&e.size, &e.packed, &e.local}) {
          if (*field != 0xFFFFFFFF) continue;
          if (stop - v < 8) return false;
          *field = Le(extra, v, 8);
          v += 8;
        }
      }
      x += 4 + length;
    }
    if (e.local > archiveSize - std::min(archiveSize, shift)) return false;
    e.local += shift;
    if (!DecodeName(e.stored, e.flags, host, &e.name)) return false;
    SetKind(&e, host, external);
    entries->push_back(std::move(e));
    at += recordLength;
  }
  // A count below the directory's would pass part of the archive off as all of it.
  return at == dir.size();
}

std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (slash > start) parts.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// A link is made only when it stays inside the destination whatever the links around it
// point at: a relative target of plain names, no "..", no absolute path.
bool IsSafeLinkTarget(const std::string& target) {
  if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
  for (const std::string& part : Components(target)) {
    if (part == "..") return false;
  }
  return true;
}

// Opens (creating when missing) each folder of `parts` below `base`, never through a
// link; answers the innermost folder's descriptor, or -1. A folder made here is made
// private and then given `mode` without write for others, so that neither the umask nor
// the moment between the two leaves it open; the last one gets `lastMode`. A folder that
// exists keeps its mode.
int OpenFolders(int base, const std::vector<std::string>& parts, std::size_t count, mode_t mode,
                mode_t lastMode) {
  int current = ::dup(base);
  for (std::size_t i = 0; i < count && current >= 0; ++i) {
    const std::string& part = parts[i];
    if (part == ".") continue;
    const bool made = ::mkdirat(current, part.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
      ::close(current);
      return -1;
    }
    int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(current);
    current = next;
    const mode_t wanted = (i + 1 == count ? lastMode : mode) & kMostOpenMode;
    if (made && current >= 0 && ::fchmod(current, wanted) != 0) {
      ::close(current);
      return -1;
    }
  }
  return current;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class Archive {
 public:
  explicit Archive(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_.get() >= 0 && ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<std::uint64_t>(st.st_size);
    else
      size_ = 0;
  }
  bool ok() const { return size_ > 0; }
  std::uint64_t size() const { return size_; }

  bool Read(std::uint64_t offset, std::size_t length, std::string* out) const {
    if (offset > size_ || size_ - offset < length) return false;
    out->assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
      ssize_t n =
          ::pread(fd_.get(), &(*out)[done], length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Hands the entry's data to `sink` piece by piece; false when the data is cut, damaged,
  // longer or shorter than the directory says, or its checksum differs.
  template <typename Sink>
  bool ReadEntry(const Entry& e, Sink&& sink) const {
    if (e.flags & kFlagEncrypted) return false;
    if (e.method != 0 && e.method != 8) return false;
    if (e.method == 0 && e.packed != e.size) return false;
    std::string header;
    if (!Read(e.local, kLocalSize, &header) || Le(header, 0, 4) != kLocalSignature) return false;
    const std::uint64_t start = e.local + kLocalSize + Le(header, 26, 2) + Le(header, 28, 2);
    if (start > size_ || size_ - start < e.packed) return false;  // cut
    z_stream z{};
    if (e.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    struct End {
      z_stream* z;
      bool active;
      ~End() {
        if (active) inflateEnd(z);
      }
    } end{&z, e.method == 8};
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t produced = 0;
    auto emit = [&](const char* data, std::size_t length) {
      produced += length;
      if (produced > e.size) return false;  // more than it claimed: stop at once
      crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length));
      return sink(data, length);
    };
    std::string in;
    char out[65536];
    bool finished = e.method == 0;
    for (std::uint64_t done = 0; done < e.packed || (!finished && e.method == 8);) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(e.packed - done, 65536));
      if (piece > 0 && !Read(start + done, piece, &in)) return false;
      if (piece == 0) in.clear();
      done += piece;
      if (e.method == 0) {
        if (!emit(in.data(), in.size())) return false;
        continue;
      }
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(in.size());
      do {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return false;
        if (!emit(out, sizeof out - z.avail_out)) return false;
        if (r == Z_STREAM_END) {
          finished = true;
          break;
        }
        if (r == Z_BUF_ERROR && z.avail_in == 0 && done >= e.packed) return false;  // cut
      } while (z.avail_in > 0 || z.avail_out == 0);
      if (finished) break;
    }
    return finished && produced == e.size && crc == e.crc;
  }

 private:
  Fd fd_;
  std::uint64_t size_ = 0;
};

// A new file of a hidden name in `folder`; -1 when none can be made.
int MakeHiddenFile(int folder, std::string* name) {
  static std::atomic<unsigned> counter{0};
  for (int tries = 0; tries < 100; ++tries) {
    *name = ".tavro-unzip-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd =
        ::openat(folder, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The free bytes of the file system that holds `folder` (or the nearest folder above it).
std::uint64_t FreeBytes(std::string folder) {
  for (;;) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0)
      return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return UINT64_MAX;
    folder.resize(slash);
  }
}

}  // namespace

bool IsSafeZipEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  if (name.find('\0') != std::string::npos) return false;
  for (const std::string& part : Components(name)) {
    if (part == "..") return false;
  }
  return true;
}

bool ReadZipEntryNames(std::uint64_t archiveSize, const ZipByteReader& read,
                       std::vector<std::string>* names) {
  names->clear();
  std::vector<Entry> entries;
  if (!ReadDirectory(archiveSize, read, &entries)) return false;
  for (Entry& e : entries) names->push_back(std::move(e.stored));
  return true;
}

bool ExtractZipArchive(const wxString& archivePath, const wxString& destination,
                       const ZipProgress& progress) {
  const wxString cannotOpen = wxS("Can not open file '") + archivePath + wxS("'.");
  const Archive archive(PathToNative(archivePath));
  std::vector<Entry> entries;
  if (!archive.ok() || !ReadDirectory(
                           archive.size(),
                           [&](std::uint64_t offset, std::size_t length, std::string* out) {
                             return archive.Read(offset, length, out);
                           },
                           &entries)) {
    Report(cannotOpen);
    return false;
  }

  // Everything that could make the archive write elsewhere, or too much, refuses it whole
  // before anything is written.
  std::vector<std::string> linkTargets(entries.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!IsSafeZipEntryName(e.stored) || !IsSafeZipEntryName(e.name) ||
        Components(e.name).empty()) {
      Report(wxS("Refusing zip entry '") + PathFromNative(e.name) +
             wxS("': its name leaves the destination folder."));
      return false;
    }
    if (e.isLink) {
      std::string& target = linkTargets[i];
      const bool read =
          e.size <= kMaxLinkTarget && archive.ReadEntry(e, [&](const char* d, std::size_t n) {
            target.append(d, n);
            return true;
          });
      if (!read) {
        Report(wxS("Can not read zip entry '") + PathFromNative(e.name) + wxS("'."));
        return false;
      }
      if (!IsSafeLinkTarget(target)) {
        Report(wxS("Refusing zip entry '") + PathFromNative(e.name) +
               wxS("': its link leads out of the destination folder."));
        return false;
      }
    }
    total += std::min<std::uint64_t>(e.size, UINT64_MAX - total);
  }
  const std::string destinationPath = PathToNative(destination);
  const std::uint64_t bound = archive.size() * kMaxExpansion + kExpansionMargin;
  if (total > bound || total > FreeBytes(destinationPath)) {
    Report(wxS("Refusing zip archive '") + archivePath +
           wxString::Format(wxS("': it would extract to %llu bytes."),
                            static_cast<unsigned long long>(total)));
    return false;
  }

  const int count = static_cast<int>(entries.size());
  // An archive without entries has nothing to divide the progress among.
  const int step = count > 0 ? 60 / count : 0;
  int value = 10;

  tavro::pathtext::ZuvMakeDirWithParents(destination, 0755);
  Fd base(::open(destinationPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base.get() < 0) {
    Report(wxS("Can not create file '") + destination + wxS("'."));
    return false;
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const wxString name = PathFromNative(e.name);
    const wxString cannotCreate =
        wxS("Can not create file '") + destination + wxS("/") + name + wxS("'.");
    const std::vector<std::string> parts = Components(e.name);
    // Set-id and sticky bits and write for others never come out of an archive.
    const mode_t mode = e.mode & kMostOpenMode;
    if (e.isDir) {
      Fd folder(OpenFolders(base.get(), parts, parts.size(), 0755, mode | 0700));
      if (folder.get() < 0) {
        Report(cannotCreate);
        return false;
      }
      continue;
    }
    Fd parent(OpenFolders(base.get(), parts, parts.size() - 1, 0755, 0755));
    if (parent.get() < 0) {
      Report(cannotCreate);
      return false;
    }
    // The entry is made under a hidden name and renamed over whatever had its name: a
    // planted link is replaced, never written through, and a failure leaves nothing.
    const char* leaf = parts.back().c_str();
    std::string hidden;
    bool made;
    if (e.isLink) {
      static std::atomic<unsigned> links{0};
      hidden = ".tavro-unzip-link-" + std::to_string(::getpid()) + "-" + std::to_string(links++);
      made = ::symlinkat(linkTargets[i].c_str(), parent.get(), hidden.c_str()) == 0;
    } else {
      Fd out(MakeHiddenFile(parent.get(), &hidden));
      if (out.get() < 0) {
        Report(cannotCreate);
        return false;
      }
      bool written = true;
      const bool read = archive.ReadEntry(e, [&](const char* data, std::size_t size) {
        written = WriteAll(out.get(), data, size);
        return written;
      });
      if (!read || !written) {
        ::unlinkat(parent.get(), hidden.c_str(), 0);
        Report(written ? wxS("Can not read zip entry '") + name + wxS("'.") : cannotCreate);
        return false;
      }
      made = ::fchmod(out.get(), mode) == 0;
    }
    if (!made || ::renameat(parent.get(), hidden.c_str(), parent.get(), leaf) != 0) {
      ::unlinkat(parent.get(), hidden.c_str(), 0);
      Report(cannotCreate);
      return false;
    }
    if (progress) progress(value);
    value += step;
  }
  return true;
}

}  // namespace tavro::pipeline
