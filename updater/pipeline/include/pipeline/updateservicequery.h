// The update-service query: how the updater asks the maker's update-service bundle
// (KlovInterface) for the product master and for the packages of one product, and how
// it reads the answer. The update checker's two service queries run through here.
#pragma once

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/product.h"
#include "foundation/productmaster.h"

namespace tavro::pipeline {

// The product id under which the service offers the product master package.
inline constexpr const char kProductMasterPid[] = "10000984";

// The service address ("http://" + host + path) and host for an environment of
// GetCurrentEnvironment (0 production, 1, 2, 4 the test endpoints). False, with both
// outputs emptied, for any other value.
bool ChooseServiceAddress(int environment, wxString* serviceUrl, wxString* host);

// <resources folder>/KlovInterface.bundle/Contents/MacOS/KlovInterface
std::string KlovBundlePath(const std::string& resourcesDir);

// A text of the service that becomes one component of a local path (an available
// version, the file name of a package address): not empty, not "." or "..", no "/", no
// control character, at most 255 bytes as UTF-8. Anything else could leave the
// download folder or make a name the file system refuses.
bool IsPlainPathComponent(const wxString& text);

// One package of an answer, copied out of the bundle's memory before it is released.
// A null text of the bundle reads as the empty text; hasVersion tells a null version.
struct UpdateItem {
  bool hasVersion = false;
  wxString version;
  wxString title;
  wxString infoUrl;
  wxString actionAfterInstall;
  wxString md5;
  wxString size;
  wxString cmdLineParams;
  std::vector<wxString> downloadUrls;
};

// The arguments of one request besides the fixed locale "en_US" and port 80.
struct UpdateRequest {
  wxString productId;
  wxString serviceUrl;
  wxString host;
  wxString spVersion;
  wxString osName;
  wxString osVersion;
  wxString osBuild;
  wxString installedVersion;
  wxString additionalData;
};

// The bundle, loaded once and kept until the object dies.
class KlovBundle {
 public:
  // `retryPause` is the sleep after each failed attempt (one second in the updater).
  explicit KlovBundle(std::chrono::milliseconds retryPause = std::chrono::seconds(1));
  ~KlovBundle();
  KlovBundle(const KlovBundle&) = delete;
  KlovBundle& operator=(const KlovBundle&) = delete;

  // Loads KlovBundlePath(resourcesDir) by exactly that path unless already loaded, and
  // finds both functions. False (logged) when the file is missing, is not a regular
  // file, it or a folder between it and the resources folder is writable by other users
  // or owned by anyone but the user or root, it does not load, or a function is missing.
  bool Load(const std::string& resourcesDir);
  bool IsLoaded() const { return retrieve_ != nullptr && free_ != nullptr; }

  // At most two attempts of RetrieveUpdateInfo until one answers status 0 with a count
  // of 0 or more (a positive count without an item array fails as well), sleeping the
  // retry pause after each failure. Every answer is copied into *items and released
  // with FreeUpdateInfo at once. Answers the last status (-1 when not loaded) and puts
  // the last count into *count. Items with a null address in the array are skipped.
  int32_t Ask(const UpdateRequest& request, std::vector<UpdateItem>* items, int32_t* count);

 private:
  void* handle_ = nullptr;
  void* retrieve_ = nullptr;
  void* free_ = nullptr;
  std::chrono::milliseconds retryPause_;
};

// The index of the item with the highest version above "0.0.0.0" (CompareVersions, one
// leading "-" ignored for the comparison), the first of equals; -1 when none qualifies.
// `ignoreSign` false compares versions as they stand (the product-master step).
int ChooseNewestItem(const std::vector<UpdateItem>& items, bool ignoreSign);

// The product-master step. Asks for kProductMasterPid (installed version "0.0.0.0"),
// walks the items in order and, each time one raises the best version so far, takes its
// first download address when it has one (else the earlier address stays), downloads it
// with curl into <user data folder>/ProductMaster.xml (an older file deleted first) and
// parses it into *entries. Answers 1 when the file parsed; -1 when the bundle or one of
// its functions is missing, no address was given, the file did not parse, or the
// service failed with a positive status; otherwise the service's (negative) status. `bundle` null
// uses the operation's own bundle, loaded from the running program's resources folder on first use
// and kept until exit.
int DownloadProductMasterFile(const wxString& serviceUrl, const wxString& host,
                              const wxString& spVersion, const wxString& osName,
                              const wxString& osVersion, const wxString& osBuild,
                              const wxString& additionalData, bool notifyAll,
                              std::vector<ProductMasterNode>* entries,
                              KlovBundle* bundle = nullptr);

// The product query. Asks for `pid` and writes the newest item's data into every
// sub-product of `product` (into the product itself when it has none). Answers the
// number of items (0 or more) when the service answered; -1 when the bundle or one of
// its functions is missing, or when the chosen item's version is not a plain path
// component (nothing is written then), or the service failed with a positive status;
// otherwise the service's (negative) status. An item whose first address ends in no plain
// file name (".", "..", nothing after the last "/") is written as one that names no
// package: the package address is cleared. `bundle` as above.
long GetUpdateInfo(Product* product, const wxString& pid, const wxString& serviceUrl,
                   const wxString& host, const wxString& spVersion, const wxString& osName,
                   const wxString& osVersion, const wxString& osBuild,
                   const wxString& installedVersion, const wxString& additionalData,
                   KlovBundle* bundle = nullptr);

}  // namespace tavro::pipeline
