// The updater's XML layer: the product master (ProductMaster.xml) and a package's
// config.xml. Every call loads its document, walks it and returns; nothing is kept.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "foundation/product.h"

// One accepted entry of the product master, as the update checker turns it into a
// product or attaches it as a patch.
class ProductMasterNode {
 public:
  // The texts empty and the other fields at the values the parser gives a new entry
  // (never indeterminate, so a default-made node can be copied and compared safely).
  ProductMasterNode();
  ProductMasterNode(const ProductMasterNode& other);
  ProductMasterNode& operator=(const ProductMasterNode& other);
  ~ProductMasterNode();

  wxString PID;               // the entry's `id`
  wxString InstalledVersion;  // never filled by the parser
  wxString IconPath;          // `icon_path`
  bool IsUiVisible = true;    // false when `uiVisible` reads "false"
  int32_t Notify = 0;         // 1 for a kept entry with `notify` "1"
  bool HasInstallerPrerequisites = false;
  bool IsPatch = false;      // a `patch` element rather than a `product`
  wxString ParentProduct;    // `parent_product`, trimmed
  int64_t InstallSpace = 0;  // `install_space`, MB
};

// The entries of the product master at `path` meant for this Mac, in document order.
// An entry needs `id` and `name`; it is dropped when the updater is older than its
// `wzm_version`, a `system_type` lacks "client", a `notify` "1" meets notifyAll false,
// or an `os` is not a mac one or asks for a newer macOS than the running one (the
// system version file's major.minor; when that version is unknown, an entry with an
// `os_version` limit is dropped, since it cannot be shown to hold). An entry without
// `system_type` or `os` is kept. `*loaded` (when not null) is set once the file has
// loaded with root `products`, so an unusable file (missing, broken, wrong root: each
// logged) tells itself apart from a master with no entry for this Mac. `unused` is not
// read.
std::vector<ProductMasterNode> ParseProductMasterAndGetPIDs(wxString path, wxString unused,
                                                            bool notifyAll, bool* loaded);
// The same with the out flag as a reference.
std::vector<ProductMasterNode> ParseProductMasterAndGetPIDs(wxString path, wxString unused,
                                                            bool notifyAll, bool& loaded);

// The updater's own package in the product master: the first `os` child whose `type`
// is exactly "mac" of a `product` named "Tavro Driver Updater". Its `version`, `md5`,
// `url` and `size` overwrite the outputs (the last element of a name wins); an output
// whose element is missing, and every output when the file cannot be loaded or has no
// such product, keeps the caller's value.
void ParseProductMasterAndGetWZMInfo(wxString path, wxString& version, wxString& md5, wxString& url,
                                     wxString& size);

// Reads the first `module` of the config.xml at `path` whose `name` equals `moduleName`
// (the first module at all when `moduleName` is empty) into `*attributes`: lists are
// appended to, texts overwritten, `installed_by` only by a non-empty text. False, with
// nothing written and nothing logged, when the file is missing or broken, its root is
// not `modules`, or no module matches. Commands and paths are stored as written;
// whoever uses them checks them.
bool ParseConfigFileAndGetInstallationDetails(wxString path, wxString moduleName,
                                              ConfigurationAttributes* attributes);

// Whether every prerequisite that the first module of the product's downloaded
// config.xml (<package folder>/config.xml) declares holds: applications of the
// updater's own list (checked against `products` and the pending `installQueue`
// requests, maps with "SUB_PKG_ID" and "OPERATION"), installed versions of other kinds,
// and free ports for a new install. False with `message` set at the first one that
// does not hold, or "Failed to load config file!" when the document is unusable. The
// queue is only read.
bool CheckInstallerPrerequisites(Product& product, const std::vector<Product>& products,
                                 std::deque<std::map<wxString, int>>& installQueue,
                                 wxString& message);
