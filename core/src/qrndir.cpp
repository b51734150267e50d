/*
 * Folder operations on wide paths. Each path is turned into bytes with ToNarrow before the POSIX
 * call, and outcomes map to QRN status codes. An object holds one path: GetFirst opens a listing
 * handle that GetNext continues, filtered by entry kind, and the destructor closes it. TraverseDir
 * gathers full paths, optionally recursively, walking the byte path alongside the wide one. Most
 * queries first check with IsExists that the path is a folder.
 */
#include "qrncore/qrndir.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "qrnnarrow.h"

namespace {

// ReadMatching tests both bits, while walk tests only the folder bit and treats every other entry
// as a file.
const unsigned int kFolderBit = 0x4000;
const unsigned int kFileBit = 0x8000;

std::string narrow(const QRNString& path) {
  std::string out;
  tavro::qrncore::ToNarrow(path, out);
  return out;
}

bool isDot(const char* name) {
  // True only for "." and "..", which every listing skips.
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The walk keeps the narrow path it opened next to the wide path it reports,
// so that it reaches entries by their real bytes whatever the locale makes of
// them.
unsigned int walk(const std::string& dirPath, const QRNString& widePath,
                  std::vector<QRNString>& found, qrnDirChildType type, bool recursive) {
  DIR* dir = ::opendir(dirPath.c_str());
  if (dir == nullptr) return 0;
  unsigned int folders = 0;
  unsigned int files = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (isDot(entry->d_name)) continue;
    struct stat st;
    // Flags 0 follow links, so a link to a folder is stat'ed as the folder. An entry whose stat
    // fails, such as a dangling link, is skipped.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
    QRNString full(widePath);
    full += L"/";
    full += entry->d_name;
    if (st.st_mode & kFolderBit) {
      ++folders;
      if (type == qrnDirSubDir) found.push_back(full);
      struct stat lst;
      // A link to a folder is listed but not entered: a link loop
      // would otherwise recurse without end.
      const bool isLink = ::fstatat(::dirfd(dir), entry->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(lst.st_mode);
      if (recursive && !isLink) {
        const unsigned int below =
            walk(dirPath + "/" + entry->d_name, full, found, type, recursive);
        // The counts add up across levels: folder a holding b and c, with d inside b, gives 4 from
        // the top for qrnDirSubDir.
        if (type == qrnDirFile)
          files += below;
        else
          folders += below;
      }
    } else if (type == qrnDirFile) {
      ++files;
      found.push_back(full);
    }
  }
  ::closedir(dir);
  // Folders are counted in either mode but returned only for qrnDirSubDir. A folder that cannot be
  // opened gives 0 and adds nothing to found.
  return type == qrnDirFile ? files : folders;
}

}  // namespace

QRNDir::QRNDir() : m_childType(qrnDirFile), m_handle(nullptr) {}

QRNDir::QRNDir(const QRNString& path) : m_path(path), m_childType(qrnDirFile), m_handle(nullptr) {}

QRNDir::~QRNDir() {
  if (m_handle != nullptr) ::closedir(m_handle);
}

int QRNDir::Create(const QRNString& path) {
  const std::string p = narrow(path);
  // EEXIST is reported as already existing, whatever kind of entry holds the name; the new folder
  // is owner-only.
  if (::mkdir(p.c_str(), 0700) == 0) return QRN_SUCCESS;
  return errno == EEXIST ? QRN_DIR_ALREADY_EXISTS : QRN_DIR_CREATE_FAILED;
}

int QRNDir::Rename(const QRNString& from, const QRNString& to) {
  // Only an existing folder is renamed, and the target path is handed to rename as it stands.
  if (!IsExists(from)) return QRN_DIR_NOT_FOUND;
  const std::string f = narrow(from);
  const std::string t = narrow(to);
  return ::rename(f.c_str(), t.c_str()) == 0 ? QRN_SUCCESS : QRN_DIR_RENAME_FAILED;
}

bool QRNDir::IsExists(QRNString path) {
  const std::string p = narrow(path);
  struct stat st;
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return false;
  // The whole type field must equal kFolderBit's value, which is stricter than the single-bit
  // tests.
  return (st.st_mode & 0xF000) == 0x4000;
}

int QRNDir::Delete(const QRNString& path) {
  if (!IsExists(path)) return QRN_DIR_NOT_FOUND;
  const std::string p = narrow(path);
  // rmdir removes only an empty folder; a read-only file system gets its own code.
  if (::rmdir(p.c_str()) == 0) return QRN_SUCCESS;
  return errno == EROFS ? QRN_DIR_READ_ONLY_FS : QRN_DIR_DELETE_FAILED;
}

int QRNDir::GetCWD(QRNString& out) {
  // Let the C library size the buffer, so a deep working folder is never cut.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return QRN_INVALID;
  out = cwd.get();
  return QRN_SUCCESS;
}

int QRNDir::IsCWD(QRNString& path, bool& isCurrent) {
  QRNString cwd;
  // When the working folder cannot be read, path is compared with an empty string. Case is
  // ignored, and the call still reports success.
  if (GetCWD(cwd) != QRN_SUCCESS) cwd.clear();
  int r = 0;
  path.CompareNoCase(cwd.c_str(), r);
  isCurrent = r == 0;
  return QRN_SUCCESS;
}

int QRNDir::GetPath(QRNString& out) const {
  if (!IsExists(m_path)) return QRN_DIR_NOT_FOUND;
  out = m_path;
  return QRN_SUCCESS;
}

int QRNDir::GetDirName(QRNString& out) const {
  if (!IsExists(m_path)) return QRN_DIR_NOT_FOUND;
  int slash = -1;
  // The name is whatever follows the last '/', or the whole path when it has none.
  m_path.ReverseFind(L'/', slash);
  if (slash < 0)
    out = m_path;
  else
    m_path.Mid(slash + 1, out);
  return QRN_SUCCESS;
}

// The entry found is not needed; the object's own path is left as it is.
int QRNDir::HasFiles(bool& result) {
  QRNString entry;
  result = GetFirst(entry, qrnDirFile);
  return QRN_SUCCESS;
}

int QRNDir::HasSubDirs(bool& result) {
  QRNString entry;
  result = GetFirst(entry, qrnDirSubDir);
  return QRN_SUCCESS;
}

bool QRNDir::GetFirst(QRNString& out, qrnDirChildType type) const {
  if (!IsExists(m_path)) return false;
  // Each call reopens the handle, so the listing restarts; GetNext continues from it and needs a
  // GetFirst first.
  m_childType = type;
  if (m_handle != nullptr) {
    ::closedir(m_handle);
    m_handle = nullptr;
  }
  m_handle = ::opendir(narrow(m_path).c_str());
  if (m_handle == nullptr) return false;
  return ReadMatching(out);
}

bool QRNDir::GetNext(QRNString& out) const {
  if (!IsExists(m_path) || m_handle == nullptr) return false;
  return ReadMatching(out);
}

bool QRNDir::ReadMatching(QRNString& out) const {
  while (const dirent* entry = ::readdir(m_handle)) {
    if (isDot(entry->d_name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(m_handle), entry->d_name, &st, 0) != 0) continue;
    // m_childType is used as a bit mask, so a type holding both bits matches folders and files
    // alike.
    const bool match = ((st.st_mode & kFolderBit) && (m_childType & qrnDirSubDir)) ||
                       ((st.st_mode & kFileBit) && (m_childType & qrnDirFile));
    if (match) {
      QRNString full(m_path);
      full += L"/";
      full += entry->d_name;
      out = full;
      return true;
    }
  }
  return false;
}

unsigned int QRNDir::TraverseDir(const QRNString& path, std::vector<QRNString>& found,
                                 qrnDirChildType type, bool recursive) {
  return walk(narrow(path), path, found, type, recursive);
}

int QRNDir::GetAllFiles(std::vector<QRNString>& files, unsigned int& count, bool recursive) {
  if (!IsExists(m_path)) return QRN_DIR_NOT_FOUND;
  count = 0;
  count += TraverseDir(m_path, files, qrnDirFile, recursive);
  return QRN_SUCCESS;
}

int QRNDir::GetAllSubDirs(std::vector<QRNString>& dirs, unsigned int& count, bool recursive) {
  if (!IsExists(m_path)) return QRN_DIR_NOT_FOUND;
  count = 0;
  count += TraverseDir(m_path, dirs, qrnDirSubDir, recursive);
  return QRN_SUCCESS;
}

int QRNDir::SetDirAttributes(qrnDirAttributes attributes, bool recursive) {
  // The low 16 bits become the mode. A failure does not stop the loop but makes the result
  // QRN_INVALID.
  const mode_t bits = static_cast<mode_t>(attributes & 0xFFFFu);
  bool failed = ::chmod(narrow(m_path).c_str(), bits) != 0;
  if (recursive) {
    std::vector<QRNString> files;
    unsigned int count = 0;
    // In recursive mode, the same bits go to every file and then every subfolder found beneath,
    // after the folder itself.
    GetAllFiles(files, count, true);
    for (const QRNString& f : files) failed |= ::chmod(narrow(f).c_str(), bits) != 0;
    std::vector<QRNString> dirs;
    GetAllSubDirs(dirs, count, true);
    for (const QRNString& d : dirs) failed |= ::chmod(narrow(d).c_str(), bits) != 0;
  }
  return failed ? QRN_INVALID : QRN_SUCCESS;
}

int QRNDir::GetDirAttributes(qrnDirAttributes& attributes) const {
  struct stat st;
  if (::stat(narrow(m_path).c_str(), &st) != 0) return QRN_INVALID;
  attributes = static_cast<qrnDirAttributes>(st.st_mode & 0xFFFFu);
  return QRN_SUCCESS;
}

namespace {

// The first component of an absolute path: from index 1 to the next "/".
QRNString firstComponent(const QRNString& path) {
  if (path.size() <= 1) return QRNString();
  const std::wstring::size_type end = path.find(L'/', 1);
  return QRNString(path.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1));
}

}  // namespace

int QRNDir::GetRelativePath(const QRNString& target, QRNString& result) const {
  if (!IsExists(m_path)) return QRN_DIR_NOT_FOUND;
  QRNString cwd;
  if (GetCWD(cwd) != QRN_SUCCESS) cwd.clear();
  QRNString tgt(target);
  const std::size_t cwdLen = cwd.size();
  const std::size_t tgtLen = tgt.size();
  cwd.ToLower(std::locale());
  tgt.ToLower(std::locale());

  int r = 0;
  // Paths are lowered before comparing; if their first components differ, the lowered target is
  // handed back whole.
  firstComponent(cwd).Compare(firstComponent(tgt).c_str(), r);
  if (r != 0) {
    result = tgt;
    return QRN_SUCCESS;
  }

  // p becomes the length of the common beginning; if both paths match to the end, the original
  // target is returned.
  std::size_t p = 1;
  while (p < cwdLen && p < tgtLen &&
         cwd.std::wstring::operator[](p) == tgt.std::wstring::operator[](p))
    ++p;
  if (p == cwdLen && p == tgtLen) {
    result = target;
    return QRN_SUCCESS;
  }

  std::size_t k = 0;
  // k is where the target's last component within the common part starts. For example, cwd
  // "/home/a/b" and target "/home/a/c/d" give p = 8 and k = 8.
  if (p >= 1 && tgtLen > 0) {
    const std::wstring::size_type slash = tgt.rfind(L'/', std::min(p, tgtLen) - 1);
    if (slash != std::wstring::npos) k = slash + 1;
  }

  // n counts the components of cwd from k on, one "../" each. Above, "b" gives n = 1 and "../c/d",
  // appended to whatever result already holds.
  unsigned int n = 0;
  for (std::size_t i = k; i < cwdLen; ++i) {
    const wchar_t c = cwd.std::wstring::operator[](i);
    if (c != L'/' && (i == 0 || cwd.std::wstring::operator[](i - 1) == L'/')) ++n;
  }
  for (unsigned int i = 0; i < n; ++i) result += L"../";
  if (k < tgtLen) result += tgt.substr(k);
  return QRN_SUCCESS;
}
