// The update-service query: the bundle is loaded by its fixed path, asked at most twice,
// and its answer copied before it is released; nothing the updater keeps points into
// the bundle's memory.
#include "pipeline/updateservicequery.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "foundation/downloadlocations.h"
#include "foundation/userfolders.h"
#include "foundation/versions.h"
#include "foundation/wzmlogger.h"
#include "pipeline/klovinterface.h"
#include "platform/paths.h"
#include "platform/shared_folder.h"

namespace tavro::pipeline {

namespace {

constexpr const char kLocale[] = "en_US";
constexpr int kPort = 80;
// The implementer's host names; the stand-in bundle is pointed at its service by its own
// setting, whatever host it is given.
constexpr const char kProductionHost[] = "klov.tavro.example";
constexpr const char kTestHost[] = "klov-test.tavro.example";

void Log(const wxString& text) { WriteLog(text, WZMLogger::WZM_LOG_INFO); }

// The bundle's texts are UTF-8; a null one reads as empty.
wxString FromBundle(const char* text) { return text ? wxString::FromUTF8(text) : wxString(); }

// Our texts go to the bundle as UTF-8, the encoding of every locale we run in.
std::string ToBundle(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

// A path the bundle may be loaded from: owned by root or by us, not writable by other
// users (a group-writable entry only when the group is ours or root's).
bool TrustedEntry(const std::string& path, bool wantDirectory, wxString* why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    *why = wxS("missing: ") + wxString::FromUTF8(path.c_str());
    return false;
  }
  const bool kindOk = wantDirectory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  if (!kindOk) {
    *why = wxS("not a plain file or folder: ") + wxString::FromUTF8(path.c_str());
    return false;
  }
  const bool ownerOk = st.st_uid == 0 || st.st_uid == ::geteuid();
  const bool othersWrite = (st.st_mode & S_IWOTH) != 0;
  const bool groupWrite = (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && st.st_gid != ::getegid();
  if (!ownerOk || othersWrite || groupWrite) {
    *why = wxS("writable by others: ") + wxString::FromUTF8(path.c_str());
    return false;
  }
  return true;
}

UpdateItem CopyItem(const KlovUpdateItem& item) {
  UpdateItem out;
  out.hasVersion = item.version != nullptr;
  out.version = FromBundle(item.version);
  out.title = FromBundle(item.title);
  out.infoUrl = FromBundle(item.infoUrl);
  out.actionAfterInstall = FromBundle(item.actionAfterInstall);
  out.md5 = FromBundle(item.md5);
  out.size = FromBundle(item.size);
  out.cmdLineParams = FromBundle(item.cmdLineParams);
  for (int32_t i = 0; item.downloadUrls != nullptr && i < item.downloadUrlCount; ++i)
    out.downloadUrls.push_back(FromBundle(item.downloadUrls[i]));
  return out;
}

UpdateRequest MakeRequest(const wxString& pid, const wxString& serviceUrl, const wxString& host,
                          const wxString& spVersion, const wxString& osName,
                          const wxString& osVersion, const wxString& osBuild,
                          const wxString& installedVersion, const wxString& additionalData) {
  return UpdateRequest{pid,     serviceUrl,       host,          spVersion, osName, osVersion,
                       osBuild, installedVersion, additionalData};
}

// The operation's bundle: its own function-local static when the caller gave none.
KlovBundle* Bind(KlovBundle* given, KlovBundle& own) {
  Log(wxS("Will call KlovInterface.dll"));
  KlovBundle* bundle = given != nullptr ? given : &own;
  if (!bundle->Load(tavro::paths::ResourcesDirectory())) return nullptr;
  return bundle;
}

}  // namespace

bool ChooseServiceAddress(int environment, wxString* serviceUrl, wxString* host) {
  const char* path = nullptr;
  const char* name = kTestHost;
  switch (environment) {
    case 0:
      name = kProductionHost;
      path = "/des/morvell.asmx";
      break;
    case 1:
      path = "/ides/morvell.asmx";
      break;
    case 2:
      path = "/zuvdes/morvell.asmx";
      break;
    case 4:
      path = "/des/morvell.asmx";
      break;
    default:
      serviceUrl->clear();
      host->clear();
      return false;
  }
  *host = wxString::FromUTF8(name);
  *serviceUrl = wxS("http://") + *host + wxString::FromUTF8(path);
  return true;
}

std::string KlovBundlePath(const std::string& resourcesDir) {
  return resourcesDir + "/KlovInterface.bundle/Contents/MacOS/KlovInterface";
}

bool IsPlainPathComponent(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  const std::string name(utf8.data(), utf8.length());
  if (name.size() > 255 || !tavro::shared_folder::IsPlainFileName(name)) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  // A text that is not valid Unicode converts to nothing; an empty result fails above.
  return true;
}

KlovBundle::KlovBundle(std::chrono::milliseconds retryPause) : retryPause_(retryPause) {}

KlovBundle::~KlovBundle() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

bool KlovBundle::Load(const std::string& resourcesDir) {
  if (IsLoaded()) return true;
  const std::string path = KlovBundlePath(resourcesDir);
  wxString why;
  // The bundle runs with the updater's rights: it must come from our own resources
  // folder and nobody else may have been able to put it there.
  bool trusted = TrustedEntry(path, false, &why);
  for (const char* up : {"/KlovInterface.bundle/Contents/MacOS", "/KlovInterface.bundle/Contents",
                         "/KlovInterface.bundle", ""}) {
    if (trusted) trusted = TrustedEntry(resourcesDir + up, true, &why);
  }
  if (!trusted) {
    Log(wxS("KlovInterface not loaded, ") + why);
    return false;
  }
  if (handle_ == nullptr) handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = ::dlerror();
    Log(wxS("KlovInterface not loaded: ") + FromBundle(error));
    return false;
  }
  retrieve_ = ::dlsym(handle_, "RetrieveUpdateInfo");
  free_ = ::dlsym(handle_, "FreeUpdateInfo");
  if (!IsLoaded()) {
    Log(wxS("KlovInterface lacks RetrieveUpdateInfo or FreeUpdateInfo"));
    retrieve_ = free_ = nullptr;
    return false;
  }
  return true;
}

int32_t KlovBundle::Ask(const UpdateRequest& request, std::vector<UpdateItem>* items,
                        int32_t* count) {
  items->clear();
  *count = 0;
  if (!IsLoaded()) return -1;
  auto retrieve = reinterpret_cast<RetrieveUpdateInfoFn>(retrieve_);
  auto release = reinterpret_cast<FreeUpdateInfoFn>(free_);
  const std::string pid = ToBundle(request.productId), url = ToBundle(request.serviceUrl),
                    host = ToBundle(request.host), sp = ToBundle(request.spVersion),
                    osName = ToBundle(request.osName), osVersion = ToBundle(request.osVersion),
                    osBuild = ToBundle(request.osBuild),
                    installed = ToBundle(request.installedVersion),
                    data = ToBundle(request.additionalData);
  int32_t status = -1;
  for (int attempt = 0; attempt < 2 && status != 0; ++attempt) {
    KlovUpdateItem** array = nullptr;
    int32_t n = 0;
    status =
        retrieve(pid.c_str(), kLocale, url.c_str(), host.c_str(), kPort, sp.c_str(), osName.c_str(),
                 osVersion.c_str(), osBuild.c_str(), installed.c_str(), data.c_str(), &array, &n);
    *count = n;
    if (n < 0) status = -1;
    // A count of items with no array to hold them cannot be read: a failed answer.
    if (n > 0 && array == nullptr) status = -1;
    items->clear();
    if (status == 0) {
      for (int32_t i = 0; i < n; ++i)
        if (array[i] != nullptr) items->push_back(CopyItem(*array[i]));
    }
    // Each answer is released once, right after its texts were copied.
    if (array != nullptr) release(array, n);
    if (status != 0) std::this_thread::sleep_for(retryPause_);
  }
  if (status != 0) items->clear();
  return status;
}

int ChooseNewestItem(const std::vector<UpdateItem>& items, bool ignoreSign) {
  wxString best = wxS("0.0.0.0");
  int chosen = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].hasVersion) continue;
    wxString version = items[i].version;
    if (ignoreSign && version.StartsWith(wxS("-"))) version.Remove(0, 1);
    if (CompareVersions(version, best) == 1) {
      best = version;
      chosen = static_cast<int>(i);
    }
  }
  return chosen;
}

int DownloadProductMasterFile(const wxString& serviceUrl, const wxString& host,
                              const wxString& spVersion, const wxString& osName,
                              const wxString& osVersion, const wxString& osBuild,
                              const wxString& additionalData, bool notifyAll,
                              std::vector<ProductMasterNode>* entries, KlovBundle* bundle) {
  static KlovBundle own;
  KlovBundle* klov = Bind(bundle, own);
  if (klov == nullptr) return -1;

  std::vector<UpdateItem> items;
  int32_t count = 0;
  const int32_t status =
      klov->Ask(MakeRequest(wxString::FromUTF8(kProductMasterPid), serviceUrl, host, spVersion,
                            osName, osVersion, osBuild, wxS("0.0.0.0"), additionalData),
                &items, &count);
  Log(wxString::Format(wxS("ProductMaster request from KLOV:: Status=%ld, NumModules=%d"),
                       static_cast<long>(status), static_cast<int>(count)));
  // A positive failing status must not read as "downloaded and parsed" (1).
  if (status != 0) return status > 0 ? -1 : status;

  wxString best = wxS("0.0.0.0");
  wxString address;
  for (const UpdateItem& item : items) {
    if (!item.hasVersion || CompareVersions(item.version, best) != 1) continue;
    best = item.version;
    if (!item.downloadUrls.empty()) address = item.downloadUrls.front();
  }
  if (address.empty()) {
    Log(wxS("ProductMaster answer names no download address"));
    return -1;
  }

  const wxString file = GetUserDataDirectory() + wxS("/ProductMaster.xml");
  ::unlink(file.utf8_str().data());
  DownloadURLUsingCURL(address, file);
  bool parsed = false;
  std::vector<ProductMasterNode> found =
      ParseProductMasterAndGetPIDs(file, wxString(), notifyAll, &parsed);
  if (entries != nullptr) *entries = std::move(found);
  return parsed ? 1 : -1;
}

long GetUpdateInfo(Product* product, const wxString& pid, const wxString& serviceUrl,
                   const wxString& host, const wxString& spVersion, const wxString& osName,
                   const wxString& osVersion, const wxString& osBuild,
                   const wxString& installedVersion, const wxString& additionalData,
                   KlovBundle* bundle) {
  static KlovBundle own;
  KlovBundle* klov = Bind(bundle, own);
  if (klov == nullptr) return -1;

  std::vector<UpdateItem> items;
  int32_t count = 0;
  const int32_t status = klov->Ask(MakeRequest(pid, serviceUrl, host, spVersion, osName, osVersion,
                                               osBuild, installedVersion, additionalData),
                                   &items, &count);
  Log(wxString::Format(wxS("Result from KI.dll:: Status=%ld, NumUpdates=%d"),
                       static_cast<long>(status), static_cast<int>(count)));
  // A positive failing status must not read as a number of items.
  if (status != 0) return status > 0 ? -1 : status;
  if (product == nullptr) return -1;

  const int chosen = ChooseNewestItem(items, true);
  if (chosen < 0) return count;
  const UpdateItem& item = items[static_cast<size_t>(chosen)];

  // The version and the package's file name become folder and file names of the
  // download: a text that is no plain name fails the query before anything is written.
  if (!IsPlainPathComponent(item.version)) {
    Log(wxS("Refused service answer for PID:") + pid + wxS(", version is no plain name"));
    return -1;
  }
  // A package whose file name is no plain name cannot be downloaded here; the answer itself
  // arrived whole, so the product is listed as one the service names no package for (no
  // download offered) rather than the query counting as lost.
  bool packageUsable = !item.downloadUrls.empty();
  if (packageUsable && !IsPlainPathComponent(item.downloadUrls.front().AfterLast('/'))) {
    Log(wxS("Refused package address for PID:") + pid + wxS(", package name is no plain name"));
    packageUsable = false;
  }

  const auto write = [&item, packageUsable](Product& target) {
    target.SetAvailableVersion(item.version);
    target.SetTitle(item.title);
    target.SetAdditionalInfoURL(item.infoUrl);
    target.SetConfigFileURL(item.infoUrl);
    target.SetActionAfterInstall(item.actionAfterInstall);
    target.SetMd5Signature(item.md5);
    target.SetPkgSize(item.size);
    target.SetCmdLineParams(item.cmdLineParams);
    if (packageUsable)
      target.SetPkgURL(item.downloadUrls.front());
    else if (!item.downloadUrls.empty())
      target.SetPkgURL(wxString());
  };
  if (product->SubProducts.empty()) {
    write(*product);
  } else {
    for (Product& sub : product->SubProducts) write(sub);
  }
  return count;
}

}  // namespace tavro::pipeline
