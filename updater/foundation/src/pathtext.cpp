// Byte paths for the file system from the updater's toolkit strings, and back.
#include "foundation/pathtext.h"

#include <sys/stat.h>

#include <wx/strconv.h>

namespace tavro::pathtext {

wxString PathFromNative(const std::string& bytes) {
  if (bytes.empty()) return wxString();
  wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
  // Not UTF-8: keep the bytes readable the way the toolkit names files.
  if (text.empty()) text = wxString(bytes.data(), *wxConvFileName, bytes.size());
  if (text.empty()) text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
  return text;
}

std::string PathToNative(const wxString& path) {
  const wxScopedCharBuffer utf8 = path.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

bool ZuvDirExists(const wxString& path) {
  struct stat st {};
  return !path.empty() && ::stat(PathToNative(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ZuvPathExists(const wxString& path) {
  struct stat st {};
  return !path.empty() && ::lstat(PathToNative(path).c_str(), &st) == 0;
}

namespace {

// One level, made private first and then given its mode, so that neither the umask nor a
// moment between the two calls leaves it open to others. Only a folder made here is
// touched; an existing one keeps its mode.
void MakeOneFolder(const std::string& path, int mode) {
  if (::mkdir(path.c_str(), 0700) == 0) ::chmod(path.c_str(), static_cast<mode_t>(mode) & 0755);
}

}  // namespace

bool ZuvMakeDir(const wxString& path, int mode) {
  if (path.empty()) return false;
  MakeOneFolder(PathToNative(path), mode);
  return ZuvDirExists(path);
}

bool ZuvMakeDirWithParents(const wxString& path, int mode) {
  if (path.empty()) return false;
  if (ZuvDirExists(path)) return true;
  const std::string native = PathToNative(path);
  for (size_t slash = native.find('/', 1); slash != std::string::npos;
       slash = native.find('/', slash + 1))
    MakeOneFolder(native.substr(0, slash), 0755);
  MakeOneFolder(native, mode);
  return ZuvDirExists(path);
}

}  // namespace tavro::pathtext
