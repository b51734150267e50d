// Bounded reads of plain files and PPD line handling.
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavro::text_file {

// Opening with O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK lets a FIFO open at
// once instead of hanging; the S_ISREG test below then refuses it. Any answer other than kRead
// leaves `bytes` empty.
PlainFile ReadPlain(const std::string& path, size_t limit, std::string* bytes) {
  bytes->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PlainFile::kMissing;
    // ELOOP: the last component is a link; ENXIO: a socket or a device without its driver.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == EOPNOTSUPP)
      return PlainFile::kRefused;
    return PlainFile::kFailed;
  }
  struct stat st;
  PlainFile answer = PlainFile::kRead;
  if (::fstat(fd, &st) != 0)
    answer = PlainFile::kFailed;
  else if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<size_t>(st.st_size) > limit)
    answer = PlainFile::kRefused;
  // The size from fstat is checked first, but the running total is checked too because the file
  // can grow while it is being read.
  char buffer[65536];
  while (answer == PlainFile::kRead) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) answer = PlainFile::kFailed;
      continue;
    }
    bytes->append(buffer, static_cast<size_t>(n));
    if (bytes->size() > limit) answer = PlainFile::kRefused;
  }
  ::close(fd);
  if (answer != PlainFile::kRead) bytes->clear();
  return answer;
}

bool ReadPlainFile(const std::string& path, size_t limit, std::string* bytes) {
  return ReadPlain(path, limit, bytes) == PlainFile::kRead;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // A "\r\n" pair counts as one break and a lone '\r' or '\n' as one each, so "a\n\nb" gives
    // "a", "" and "b", while a final newline adds no empty last line.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  // The search resumes after the inserted text, so a `with` that contains `what` is not replaced
  // again: ReplaceAll("aa", "a", "ab") gives "abab".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace tavro::text_file
