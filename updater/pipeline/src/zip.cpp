// Zip extraction over the toolkit's zip reader, with the entry names checked against the
// archive's own directory first: the reader quietly turns "/x" into "x", so only the stored
// names tell whether an archive tries to write outside its folder.
#include "pipeline/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <cerrno>
#include <memory>

#include "foundation/pathtext.h"

namespace tavro::pipeline {

namespace {

using tavro::pathtext::PathToNative;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
// A directory larger than this is no patch archive; it is not read into memory.
constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;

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
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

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

// Opens (creating when missing) each folder of `parts` below `base`, never through a
// link; answers the innermost folder's descriptor, or -1.
int OpenFolders(int base, const std::vector<std::string>& parts, std::size_t count, mode_t mode) {
  int current = ::dup(base);
  for (std::size_t i = 0; i < count && current >= 0; ++i) {
    const std::string& part = parts[i];
    if (part == ".") continue;
    if (::mkdirat(current, part.c_str(), mode) != 0 && errno != EEXIST) {
      ::close(current);
      return -1;
    }
    int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(current);
    current = next;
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

// The stored names of the archive at `path`; false when it is no readable zip archive.
bool StoredNames(const std::string& path, std::vector<std::string>* names) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  ZipByteReader read = [&](std::uint64_t offset, std::size_t length, std::string* out) {
    out->assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
      ssize_t n =
          ::pread(fd.get(), &(*out)[done], length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  return ReadZipEntryNames(static_cast<std::uint64_t>(st.st_size), read, names);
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
  std::uint64_t entries = Le(tail, end + 10, 2);
  std::uint64_t dirSize = Le(tail, end + 12, 4);
  std::uint64_t dirOffset = Le(tail, end + 16, 4);
  const std::uint64_t endOffset = tailStart + end;
  if (entries == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
    if (end < kEnd64LocatorSize || Le(tail, end - kEnd64LocatorSize, 4) != kEnd64LocatorSignature)
      return false;
    std::uint64_t end64Offset = Le(tail, end - kEnd64LocatorSize + 8, 8);
    std::string end64;
    if (end64Offset > archiveSize || archiveSize - end64Offset < kEnd64Size ||
        !read(end64Offset, kEnd64Size, &end64) || Le(end64, 0, 4) != kEnd64Signature)
      return false;
    entries = Le(end64, 32, 8);
    dirSize = Le(end64, 40, 8);
    dirOffset = Le(end64, 48, 8);
  } else if (dirSize <= endOffset) {
    // Data put in front of the archive (a self-extractor) shifts every offset; the
    // directory always ends where the end record begins.
    dirOffset = endOffset - dirSize;
  }
  if (dirSize > kMaxDirectoryBytes || dirOffset > archiveSize || archiveSize - dirOffset < dirSize)
    return false;
  if (entries > dirSize / kCentralSize) return false;
  std::string dir;
  if (!read(dirOffset, static_cast<std::size_t>(dirSize), &dir)) return false;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (dir.size() - at < kCentralSize || Le(dir, at, 4) != kCentralSignature) return false;
    std::size_t nameLength = static_cast<std::size_t>(Le(dir, at + 28, 2));
    std::size_t extraLength = static_cast<std::size_t>(Le(dir, at + 30, 2));
    std::size_t commentLength = static_cast<std::size_t>(Le(dir, at + 32, 2));
    std::size_t recordLength = kCentralSize + nameLength + extraLength + commentLength;
    if (dir.size() - at < recordLength) return false;
    names->push_back(dir.substr(at + kCentralSize, nameLength));
    at += recordLength;
  }
  return true;
}

bool ExtractZipArchive(const wxString& archive, const wxString& destination,
                       const ZipProgress& progress) {
  const wxString cannotOpen = wxS("Can not open file '") + archive + wxS("'.");
  std::vector<std::string> stored;
  if (!StoredNames(PathToNative(archive), &stored)) {
    Report(cannotOpen);
    return false;
  }
  for (const std::string& name : stored) {
    if (!IsSafeZipEntryName(name)) {
      Report(wxS("Refusing zip entry '") + tavro::pathtext::PathFromNative(name) +
             wxS("': its name leaves the destination folder."));
      return false;
    }
  }

  wxFFileInputStream file(archive);
  if (!file.IsOk()) {
    Report(cannotOpen);
    return false;
  }
  wxZipInputStream zip(file, wxConvLocal);
  const int total = zip.GetTotalEntries();
  // An archive without entries has nothing to divide the progress among.
  const int step = total > 0 ? 60 / total : 0;
  int value = 10;

  const std::string destinationPath = PathToNative(destination);
  tavro::pathtext::ZuvMakeDirWithParents(destination, 0755);
  Fd base(::open(destinationPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base.get() < 0) {
    Report(wxS("Can not create file '") + destination + wxS("'."));
    return false;
  }

  std::unique_ptr<wxZipEntry> entry;
  while (entry.reset(zip.GetNextEntry()), entry) {
    const wxString name = entry->GetInternalName();
    const wxString target = destination + wxS("/") + name;
    const wxString cannotCreate = wxS("Can not create file '") + target + wxS("'.");
    const std::string nativeName = PathToNative(name);
    // The reader's own clean-up must not have made a safe stored name unsafe either.
    if (!IsSafeZipEntryName(nativeName)) {
      Report(cannotCreate);
      return false;
    }
    const std::vector<std::string> parts = Components(nativeName);
    if (parts.empty()) {
      Report(cannotCreate);
      return false;
    }
    // Set-id and sticky bits never come out of an archive.
    const mode_t mode = static_cast<mode_t>(entry->GetMode()) & 0777;
    if (entry->IsDir()) {
      Fd folder(OpenFolders(base.get(), parts, parts.size(), mode | 0700));
      if (folder.get() < 0) {
        Report(cannotCreate);
        return false;
      }
      continue;
    }
    Fd parent(OpenFolders(base.get(), parts, parts.size() - 1, 0755));
    if (parent.get() < 0) {
      Report(cannotCreate);
      return false;
    }
    // A new file in place of whatever had the name: a planted link or a second name of a
    // file elsewhere is replaced, never written through.
    const char* leaf = parts.back().c_str();
    if (::unlinkat(parent.get(), leaf, 0) != 0 && errno != ENOENT) {
      Report(cannotCreate);
      return false;
    }
    Fd out(::openat(parent.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode | 0600));
    if (out.get() < 0) {
      Report(cannotCreate);
      return false;
    }
    char buffer[65536];
    bool written = true;
    for (;;) {
      zip.Read(buffer, sizeof buffer);
      std::size_t got = zip.LastRead();
      if (got > 0 && !WriteAll(out.get(), buffer, got)) {
        written = false;
        break;
      }
      if (got == 0 || zip.GetLastError() != wxSTREAM_NO_ERROR) break;
    }
    if (!written) {
      Report(cannotCreate);
      return false;
    }
    if (zip.GetLastError() != wxSTREAM_NO_ERROR && zip.GetLastError() != wxSTREAM_EOF) {
      Report(wxS("Can not read zip entry '") + name + wxS("'."));
      return false;
    }
    ::fchmod(out.get(), mode);
    if (progress) progress(value);
    value += step;
  }
  if (zip.GetLastError() != wxSTREAM_NO_ERROR && zip.GetLastError() != wxSTREAM_EOF) {
    Report(cannotOpen);
    return false;
  }
  return true;
}

}  // namespace tavro::pipeline
