// Where downloads land, whether the disk has room, and removing old downloads.
#include "foundation/downloadlocations.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/pathtext.h"
#include "foundation/preferences.h"
#include "foundation/systemqueries.h"
#include "foundation/userfolders.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shared_folder.h"

using namespace tavro::pathtext;

DiskInfo availableDisks[10];
int totalAvailableDisks = 0;

namespace {

constexpr long long kMB = 1048576;

std::mutex g_freeSpaceMutex;
tavro::foundation::FreeSpaceFunction g_freeSpace;

// mkdir with exactly 0755 whatever the umask: the packages in these folders run as root,
// so nobody else may write there, and everybody must be able to read them.
void MakeFolder0755(const wxString& path) {
  const std::string native = PathToNative(path);
  if (::mkdir(native.c_str(), 0755) == 0) ::chmod(native.c_str(), 0755);
}

// The fallback base in the shared temporary folder. Anyone can plant that name there, so
// it is used only when it is a real folder (no link) owned by this user, made private.
wxString TemporaryBase() {
  wxString tmp = wxFileName::GetTempDir();
  while (tmp.length() > 1 && tmp.EndsWith(wxS("/"))) tmp.RemoveLast();
  const wxString base = tmp + wxS("/Tavro Driver Updater");
  const std::string native = PathToNative(base);
  if (::mkdir(native.c_str(), 0700) == 0) ::chmod(native.c_str(), 0700);
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return wxString();
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ours) ::fchmod(fd, 0700);
  ::close(fd);
  return ours ? base : wxString();
}

int RemoveEntryAt(int parentFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode))
    return ::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : -1;
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return -1;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  int result = 0;
  for (const auto& n : names)
    if (RemoveEntryAt(::dirfd(dir), n) != 0) result = -1;
  ::closedir(dir);
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) result = -1;
  return result;
}

// Subfolders as a folder listing shows them: a link to a folder counts as one (and only
// the link is removed), hidden names do not.
std::vector<wxString> VisibleSubfolders(const wxString& folder) {
  std::vector<wxString> out;
  DIR* dir = ::opendir(PathToNative(folder).c_str());
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
      out.push_back(PathFromNative(e->d_name));
  }
  ::closedir(dir);
  return out;
}

}  // namespace

namespace tavro::foundation {

bool GetFreeSpace(const wxString& folder, wxLongLong& freeBytes) {
  FreeSpaceFunction f;
  {
    std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
    f = g_freeSpace;
  }
  if (f) return f(folder, freeBytes);
  return wxGetDiskSpace(folder, nullptr, &freeBytes);
}

ScopedFreeSpace::ScopedFreeSpace(FreeSpaceFunction function) {
  std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
  previous_ = g_freeSpace;
  g_freeSpace = std::move(function);
}

ScopedFreeSpace::~ScopedFreeSpace() {
  std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
  g_freeSpace = previous_;
}

bool IsPlainPathComponent(const wxString& name) {
  for (wxUniChar c : name)
    if (c.GetValue() < 0x20 || c.GetValue() == 0x7f) return false;
  return tavro::shared_folder::IsPlainFileName(PathToNative(name));
}

bool RemoveTreeNoFollow(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return false;
  const bool ok = RemoveEntryAt(parentFd, name) == 0;
  ::close(parentFd);
  return ok;
}

}  // namespace tavro::foundation

wxString GetDownloadSaveLocationForPackage(wxString name, wxString version, bool deleteOthers) {
  using tavro::foundation::IsPlainPathComponent;
  if (!IsPlainPathComponent(name) || !IsPlainPathComponent(version)) return wxString();

  wxString base = GetUpdatePreference(wxS("PkgBaseLocation"));
  bool store = false;
  if (base.empty() || !ZuvDirExists(base)) {
    store = true;
    base = GetLocationOnDriveWithMostSpace();
    if (base.empty()) base = TemporaryBase();
    if (base.empty()) return wxString();
  }
  wxString folder = base + ZUV_PATH_SEPARATOR + wxS("Downloads");
  if (!ZuvDirExists(folder)) MakeFolder0755(folder);
  folder += ZUV_PATH_SEPARATOR + name;
  if (deleteOthers && ZuvDirExists(folder))
    DeleteAllDownloadFoldersExceptCurrentlyInUse(folder, version);
  else if (!ZuvDirExists(folder))
    MakeFolder0755(folder);
  folder += ZUV_PATH_SEPARATOR + version;
  if (!ZuvDirExists(folder)) MakeFolder0755(folder);
  if (store) SetUpdatePreferences(wxS("PkgBaseLocation"), base);
  return folder;
}

wxString GetLocationOnDriveWithMostSpace() {
  const wxString dir = GetUserDataDirectory();
  return ZuvDirExists(dir) ? dir : wxString();
}

bool CheckIfFreeSpaceAvailable(wxString folder, long neededMB) {
  if (!ZuvDirExists(folder)) return true;
  wxLongLong freeBytes;
  if (!tavro::foundation::GetFreeSpace(folder, freeBytes)) return true;
  return (freeBytes / kMB).GetValue() >= neededMB;
}

int GetFileSizeInMB(wxString path) {
  struct stat st {};
  if (path.empty() || ::stat(PathToNative(path).c_str(), &st) != 0) return 0;
  return static_cast<int>(st.st_size / kMB);
}

bool CheckIfSpaceAvailableForDownload(Product* product) {
  if (product == nullptr) return true;
  const wxString packageFile =
      product->GetPkgSaveDir() + ZUV_PATH_SEPARATOR + product->GetDownloadFileName();
  long needed = 0;
  long long bytes = 0;
  if (product->GetPkgSize().ToLongLong(&bytes)) {
    long long mb = bytes / kMB;
    struct stat st {};
    if (::stat(PathToNative(packageFile).c_str(), &st) == 0) mb -= st.st_size / kMB;
    needed = static_cast<long>(mb + 10);
  }
  const wxString folder = GetDirectoryForFile(GetDirectoryForFile(product->GetPkgSaveDir()));
  WriteLog(wxString::Format(wxS("Checking if %ld MB space is available on "), needed) + folder,
           WZMLogger::WZM_LOG_INFO);
  return CheckIfFreeSpaceAvailable(folder, needed);
}

bool CheckIfSpaceAvailableForExtraction(wxString folder, wxString sizeText) {
  long long bytes = 0;
  const long needed = sizeText.ToLongLong(&bytes) ? static_cast<long>(bytes / kMB) : 1436;
  return CheckIfFreeSpaceAvailable(folder, needed + 100);
}

bool CheckIfSpaceAvailableForInstallation(Product* product, int /*workflow*/,
                                          wxString* /*ignored*/) {
  if (product == nullptr) return true;
  const long need = product->GetShortName() == wxS("GXB")
                        ? 2048
                        : static_cast<int>(product->GetSpaceRequiredForInstall());
  return CheckIfFreeSpaceAvailable(PathFromNative(tavro::paths::ApplicationsDirectory()), need);
}

bool DeleteLegacyDownloadLocationAfterInstallation() {
  const wxString folder = GetUserDataDirectory() + wxS("/WZM");
  if (!ZuvDirExists(folder)) return false;
  WriteLog(wxS("Will remove WZM 1.0 download dir."), WZMLogger::WZM_LOG_INFO);
  return ZuvRemoveDir(folder);
}

bool ZuvRemoveDir(wxString folder) {
  if (folder.length() <= 4) {
    WriteLog(wxS("You possibly asked for removing a root dir. Aborting!"), WZMLogger::WZM_LOG_INFO);
    return false;
  }
  if (!ZuvDirExists(folder)) {
    WriteLog(folder + wxS(" does not exist.  Could not remove directory."),
             WZMLogger::WZM_LOG_INFO);
    return false;
  }
  tavro::foundation::RemoveTreeNoFollow(PathToNative(folder));
  return true;
}

namespace {

// Removes every visible subfolder of `folder` but "Resources" and the names in `keep`.
void RemoveSubfoldersExcept(const wxString& folder, const std::set<wxString>& keep) {
  for (const wxString& sub : VisibleSubfolders(folder)) {
    if (keep.count(sub) != 0 || sub == wxS("Resources")) continue;
    tavro::foundation::RemoveTreeNoFollow(PathToNative(folder + wxS("/") + sub));
  }
}

// The folder above `path` and the path's own last name, trailing "/" aside.
std::pair<wxString, wxString> SplitLast(wxString path) {
  while (path.length() > 1 && path.EndsWith(wxS("/"))) path.RemoveLast();
  return {path.BeforeLast('/'), path.AfterLast('/')};
}

}  // namespace

void DeleteAllDownloadFoldersExceptCurrentlyInUse(wxString folder, wxString keep) {
  if (keep.empty() || !ZuvDirExists(folder)) return;
  RemoveSubfoldersExcept(folder, {keep});
}

namespace tavro::foundation {

void PruneDownloadFolders(const std::vector<wxString>& listed,
                          const std::vector<wxString>& inUse) {
  std::map<wxString, std::set<wxString>> keep;
  for (const wxString& folder : listed) {
    const auto [parent, name] = SplitLast(folder);
    if (!parent.empty() && !name.empty()) keep[parent].insert(name);
  }
  for (const wxString& folder : inUse) {
    const auto [parent, name] = SplitLast(folder);
    const auto named = keep.find(parent);
    if (named != keep.end()) named->second.insert(name);
  }
  for (const auto& [parent, names] : keep)
    if (ZuvDirExists(parent)) RemoveSubfoldersExcept(parent, names);
}

}  // namespace tavro::foundation

void DeleteExistingPackageForProduct(wxString path) {
  const std::string native = PathToNative(path);
  for (int attempt = 0; attempt < 12; ++attempt) {
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (::unlink(native.c_str()) == 0) return;
    if (attempt < 11) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

namespace {

// The running side fetches' process groups, and whether the program is quitting.
std::mutex g_sideFetchLock;
std::set<pid_t> g_sideFetchGroups;
bool g_sideFetchesStopped = false;

// Whole seconds for curl's options, at least one.
std::string Seconds(int milliseconds) { return std::to_string((milliseconds + 999) / 1000); }

// Runs curl until it ends, its group is ended by StopSideFetches, or `limit` passes (a
// curl that hangs where its own time-outs do not reach). True when curl succeeded; what it
// printed (the --write-out text, a few bytes) in `printed`.
bool RunSideFetch(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                  std::string* printed) {
  tavro::process::Child child;
  {
    std::lock_guard<std::mutex> lock(g_sideFetchLock);
    // The output pipe carries only the --write-out text (curl -s writes into its file), and
    // its end tells when curl ends.
    if (g_sideFetchesStopped || !child.Start(argv)) return false;
    g_sideFetchGroups.insert(child.pid());
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  bool killed = false;
  while (!ended) {
    if (std::chrono::steady_clock::now() >= deadline) {
      child.Stop(SIGKILL);
      killed = true;
    }
    pollfd p{child.outputFd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      char buffer[512];
      const ssize_t n = ::read(child.outputFd(), buffer, sizeof buffer);
      ended = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
      if (n > 0 && printed->size() < 64) printed->append(buffer, static_cast<size_t>(n));
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_sideFetchLock);
    // Out of the set before the wait: a reaped group's id may be someone else's next.
    g_sideFetchGroups.erase(child.pid());
    killed = killed || g_sideFetchesStopped;
  }
  const int status = child.Wait();
  return !killed && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether curl's printed status says the body is the whole file: 200 only. The fetch asks
// for no range and no delta, so the other 2xx answers with a body are something else: 206
// a part (a cache handing out the part it holds), 226 a delta on a copy we never named,
// 203 a proxy's rework, 201/202/207 a report. A file taken from them would stay wrong for
// good: an icon is fetched only while it is missing.
bool IsSuccessStatus(const std::string& status) { return status == "200"; }

}  // namespace

bool DownloadURLUsingCURL(wxString address, wxString outputPath) {
  wxString user, password;
  const wxString proxy = GetProxyServerDetails(address, user, password);

  // The transfer goes to a private name beside the output: an error page or a cut
  // transfer must never become the file that the caller then reads.
  const std::string output = PathToNative(outputPath);
  const size_t slash = output.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + name + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp makes the file private; a downloaded file is as readable as curl makes it.
  ::fchmod(fd, 0644);
  ::close(fd);

  const int connectMs = SIDE_FETCH_CONNECT_TIMEOUT_MS.MillisecondsSetting();
  const int stallMs = SIDE_FETCH_STALL_MS.MillisecondsSetting();
  const int totalMs = SIDE_FETCH_TIMEOUT_MS.MillisecondsSetting();
  // -q first: a ~/.curlrc (one saying "insecure", say) has no say over this transfer.
  // --globoff: braces and brackets in an address are the address's own, not a pattern.
  // Less than one byte a second for the stall time ends the fetch, as a package download
  // ends after its zero-speed readings.
  std::vector<std::string> argv{"curl",   "-q",      "--globoff",  "-s",
                                "--fail", "--proto", "=http,https"};
  argv.insert(argv.end(), {"--connect-timeout", Seconds(connectMs)});
  argv.insert(argv.end(), {"--speed-limit", "1", "--speed-time", Seconds(stallMs)});
  argv.insert(argv.end(), {"--max-time", Seconds(totalMs)});
  if (!proxy.empty()) {
    argv.push_back("-x");
    argv.push_back(PathToNative(proxy));
  }
  // --fail covers only answers from 400 up, and no redirect is followed: the answer's
  // status, printed at the end, tells a file from a redirect's page or an empty answer.
  argv.insert(argv.end(), {"--write-out", "%{http_code}"});
  argv.insert(argv.end(), {"--output", temp, "--url", PathToNative(address)});
  // curl rounds its own limits up to whole seconds; ours comes a little after them.
  const auto limit = std::chrono::milliseconds(totalMs) + std::chrono::seconds(2);
  std::string status;
  struct stat arrived {};
  if (RunSideFetch(argv, limit, &status) && IsSuccessStatus(status) &&
      ::stat(temp.c_str(), &arrived) == 0 && arrived.st_size > 0 &&
      ::rename(temp.c_str(), output.c_str()) == 0)
    return false;
  ::unlink(temp.c_str());
  return false;
}

void StopSideFetches() {
  std::lock_guard<std::mutex> lock(g_sideFetchLock);
  g_sideFetchesStopped = true;
  for (pid_t group : g_sideFetchGroups) ::kill(-group, SIGKILL);
}

wxString GetMIPathInExtractedFolder(wxString folder, int mode) {
  const wxString installer = wxS("\\Windows_User_SW\\Tavro User Software Installer\\setup.exe");
  if (mode == 2) {
    const wxString root = GetManageModeResourcesPathIfAvailable(wxString());
    if (!root.empty() && ZuvPathExists(root + installer)) return root + installer;
  }
  for (const wxString& sub : VisibleSubfolders(folder + wxS("/"))) {
    const wxString candidate = folder + wxS("/") + wxS("/") + sub + installer;
    if (ZuvPathExists(candidate)) return candidate;
  }
  return wxString();
}

wxString GetManageModeResourcesForStandalonePackages() {
  const wxString root = GetManageModeResourcesPathIfAvailable(wxString());
  if (root.empty()) return root;
  if (CheckIfTavroServer()) return root + wxS("\\Windows_User_SW\\Resources");
  return GetDirectoryForFile(root) + wxS("/packages");
}

bool CheckIfProductCanBeManaged(Product& product, bool& flag) {
  if (product.GetShortName() == wxS("GXB")) {
    if (GetManageModeResourcesPathIfAvailable(wxString()).empty()) return false;
    for (const auto& s : product.SubProducts)
      if (!s.GetInstalledVersion().empty() && s.GetInstalledVersion() != s.GetManageModeversion())
        return false;
    return true;
  }
  flag = false;
  return product.GetShortName() == wxS("XJB") || product.GetShortName() == wxS("QJL");
}
