// Reading the product master and a package's config.xml with the toolkit's XML document.
#include "foundation/productmaster.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <cerrno>
#include <string>
#include <utility>

#include "foundation/pathtext.h"
#include "foundation/systemqueries.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmlogger.h"
#include "foundation/wzmutilities.h"
#include "platform/sysinfo.h"
#include "platform/text_file.h"

using tavro::pathtext::PathToNative;

// Copying and assignment are memberwise.
ProductMasterNode::ProductMasterNode() = default;
ProductMasterNode::ProductMasterNode(const ProductMasterNode& other) = default;
ProductMasterNode& ProductMasterNode::operator=(const ProductMasterNode& other) = default;
ProductMasterNode::~ProductMasterNode() = default;

namespace {

// The short name under which the updater's list carries the maker's workflow product,
// whose own platform check a "CUSTOM" prerequisite consults.
const wxString kWorkflowProductShortName = wxS("WZM");

// kMissing covers both an absent file and a refused one. kBroken covers a failed read and XML that
// does not parse.
enum class LoadResult { kMissing, kBroken, kLoaded };

// The largest product master or config.xml read; both are a few kilobytes.
constexpr size_t kMaxDocumentBytes = 16 << 20;

// Loads the document at `path` as UTF-8. Only a plain file counts as present (the rule of
// platform/text_file.h): a link, a pipe or a device planted under the name neither hangs
// the caller nor is read, and neither is a file beyond the bound.
LoadResult LoadDocument(const wxString& path, wxXmlDocument& doc) {
  std::string bytes;
  // A refused file is treated exactly like an absent one, so callers cannot tell the two apart.
  switch (tavro::text_file::ReadPlain(PathToNative(path), kMaxDocumentBytes, &bytes)) {
    case tavro::text_file::PlainFile::kRead:
      break;
    case tavro::text_file::PlainFile::kMissing:
    case tavro::text_file::PlainFile::kRefused:
      return LoadResult::kMissing;
    case tavro::text_file::PlainFile::kFailed:
      return LoadResult::kBroken;
  }
  wxMemoryInputStream stream(bytes.data(), bytes.size());
  // The bytes are parsed from memory with UTF-8 named as the encoding.
  return doc.Load(stream, wxS("UTF-8")) ? LoadResult::kLoaded : LoadResult::kBroken;
}

// The element's content: its first text or CDATA child, empty when there is none.
wxString Content(const wxXmlNode* node) { return node->GetNodeContent(); }

// Takes its argument by value, so only the copy is trimmed.
wxString Trimmed(wxString text) {
  text.Trim(true).Trim(false);
  return text;
}

// Text, CDATA and comment nodes never match, whatever their name.
bool IsElement(const wxXmlNode* node, const wxString& name) {
  return node->GetType() == wxXML_ELEMENT_NODE && node->GetName() == name;
}

// The running macOS as "major.minor", empty when the system version is unknown.
wxString RunningSystemVersion() {
  const auto facts = tavro::sysinfo::ReadSystemVersion();
  // A negative major or minor counts as unknown. Major 14 and minor 2 give "14.2".
  if (!facts || facts->major < 0 || facts->minor < 0) return wxString();
  return wxString::Format(wxS("%d.%d"), facts->major, facts->minor);
}

// Whether an `os` element lets the entry through on this system.
bool OsAccepts(const wxXmlNode* os) {
  wxString type;
  // The type attribute only has to contain "mac", so "macos" also qualifies. An os element with no
  // type attribute rejects the entry.
  if (!os->GetAttribute(wxS("type"), &type) || !type.Contains(wxS("mac"))) return false;
  for (const wxXmlNode* child = os->GetChildren(); child; child = child->GetNext()) {
    if (!IsElement(child, wxS("os_version"))) continue;  // os_exception has no effect
    // Each non-empty os_version is a minimum. Empty ones are ignored, and with none at all the
    // entry passes.
    const wxString limit = Content(child);
    if (limit.empty()) continue;
    const wxString running = RunningSystemVersion();
    // An unknown running version rejects the entry only when there is a limit to compare it
    // against.
    if (running.empty()) return false;
    // Only the part before the first ':' is compared. For "10.15:11.0", a running "10.14" rejects
    // the entry and "12.1" passes.
    if (CompareVersions(running, limit.BeforeFirst(wxS(':'))) < 0) return false;
  }
  return true;
}

// Applies one child of an entry; false when the child drops the entry.
bool ReadEntryChild(const wxXmlNode* child, bool notifyAll, ProductMasterNode& node) {
  // Non-element children never drop the entry.
  if (child->GetType() != wxXML_ELEMENT_NODE) return true;
  const wxString& name = child->GetName();
  if (name == wxS("wzm_version")) {
    const wxString required = Content(child);
    // This is the lowest updater version the entry needs. An empty value accepts any version.
    return required.empty() || CompareVersions(WZM_APP_VERSION, required) >= 0;
  }
  // An entry is dropped unless its system_type text contains "client".
  if (name == wxS("system_type")) return Content(child).Contains(wxS("client"));
  if (name == wxS("uiVisible")) {
    // Only the exact text "false" hides the entry. Any other value leaves IsUiVisible as it was.
    if (Content(child) == wxS("false")) node.IsUiVisible = false;
  } else if (name == wxS("icon_path")) {
    node.IconPath = Content(child);
  } else if (name == wxS("install_space")) {
    long long space = 0;
    // The trimmed text must parse fully as a decimal number. Otherwise InstallSpace keeps its
    // earlier value.
    if (Trimmed(Content(child)).ToLongLong(&space, 10)) node.InstallSpace = space;
  } else if (name == wxS("notify")) {
    if (Content(child) == wxS("1")) {
      // An entry marked notify "1" is kept only when the caller asked for every notifying entry.
      if (!notifyAll) return false;
      node.Notify = 1;
    }
  } else if (name == wxS("os")) {
    return OsAccepts(child);
  } else if (name == wxS("parent_product")) {
    node.ParentProduct = Trimmed(Content(child));
  }
  return true;
}

void ReadClient(const wxXmlNode* client, ConfigurationAttributes& a) {
  // Fields met more than once keep the last value. List-valued fields are appended to whatever the
  // attributes already hold.
  for (const wxXmlNode* c = client->GetChildren(); c; c = c->GetNext()) {
    if (c->GetType() != wxXML_ELEMENT_NODE) continue;
    const wxString& name = c->GetName();
    if (name == wxS("preinstall") || name == wxS("postinstall")) {
      auto& cmds = name == wxS("preinstall") ? a.preinstall_cmds : a.postinstall_cmds;
      // Commands are kept in document order and are not trimmed.
      for (const wxXmlNode* cmd = c->GetChildren(); cmd; cmd = cmd->GetNext())
        if (IsElement(cmd, wxS("cmd"))) cmds.push_back(Content(cmd));
    } else if (name == wxS("executables")) {
      for (const wxXmlNode* e = c->GetChildren(); e; e = e->GetNext()) {
        if (!IsElement(e, wxS("execute"))) continue;
        wxString path, param;
        for (const wxXmlNode* f = e->GetChildren(); f; f = f->GetNext()) {
          if (IsElement(f, wxS("path"))) path = Content(f);
          if (IsElement(f, wxS("param"))) param = Content(f);
        }
        // An execute element without a path is skipped. A repeated path or param child keeps its
        // last value.
        if (!path.empty()) a.executables.emplace_back(path, param);
      }
    } else if (name == wxS("copies")) {
      for (const wxXmlNode* e = c->GetChildren(); e; e = e->GetNext()) {
        if (!IsElement(e, wxS("copy"))) continue;
        wxString source, destination;
        bool deleteSource = false;
        for (const wxXmlNode* f = e->GetChildren(); f; f = f->GetNext()) {
          if (IsElement(f, wxS("source"))) source = Content(f);
          if (IsElement(f, wxS("destination"))) destination = Content(f);
          // Only the exact text "true" marks the source for deletion.
          if (IsElement(f, wxS("delete_source"))) deleteSource = Content(f) == wxS("true");
        }
        // A copy is kept only when both its source and its destination are non-empty.
        if (!source.empty() && !destination.empty())
          a.copies.push_back({{source, destination}, deleteSource});
      }
    } else if (name == wxS("target_path")) {
      a.target_path = Content(c);
    } else if (name == wxS("show_progress")) {
      a.show_progress = Content(c) == wxS("true") ? 0 : 1;
    } else if (name == wxS("system_restart")) {
      const wxString restart = Trimmed(Content(c));
      // Only "1" or "2" after trimming sets the restart level. Any other text leaves
      // system_restart as it was.
      if (restart == wxS("1")) a.system_restart = 1;
      if (restart == wxS("2")) a.system_restart = 2;
    } else if (name == wxS("registry")) {
      for (const wxXmlNode* e = c->GetChildren(); e; e = e->GetNext()) {
        if (!IsElement(e, wxS("reg"))) continue;
        wxString key, value;
        for (const wxXmlNode* f = e->GetChildren(); f; f = f->GetNext()) {
          if (IsElement(f, wxS("key"))) key = Trimmed(Content(f));
          if (IsElement(f, wxS("value"))) value = Trimmed(Content(f));
        }
        // A reg entry needs both a non-empty trimmed key and a non-empty trimmed value.
        if (!key.empty() && !value.empty()) a.registry.emplace_back(key, value);
      }
    }
  }
}

// The children of an app's `version` element, each trimmed.
struct AppPrerequisite {
  wxString type, versionPath, versionKey, requiredVersion, compareFlag, shortName;
  // Defaults to true. Only the exact trimmed text "false" clears it.
  bool allow64Bit = true;
};

AppPrerequisite ReadAppPrerequisite(const wxXmlNode* version, const wxString& type) {
  AppPrerequisite p;
  p.type = type;
  for (const wxXmlNode* f = version->GetChildren(); f; f = f->GetNext()) {
    if (f->GetType() != wxXML_ELEMENT_NODE) continue;
    const wxString& name = f->GetName();
    // A repeated child keeps its last value.
    const wxString value = Trimmed(Content(f));
    if (name == wxS("version_path")) p.versionPath = value;
    if (name == wxS("version_key")) p.versionKey = value;
    if (name == wxS("required_version")) p.requiredVersion = value;
    if (name == wxS("version_compare_flag")) p.compareFlag = value;
    if (name == wxS("app_short_name")) p.shortName = value;
    if (name == wxS("allow_64_bit") && value == wxS("false")) p.allow64Bit = false;
  }
  return p;
}

// The product of the updater's list that a "WZM" prerequisite names: a standalone
// product ends the search; a sub-product of a main product is taken and the search
// goes on, so a later match replaces it.
const Product* FindListedProduct(const std::vector<Product>& products, const wxString& name) {
  const Product* found = nullptr;
  // If main products A and B each have a sub-product with the name, B's is returned. A standalone
  // match returns at once, even after a sub-product match. The pointer refers into `products` and
  // stays valid only while that vector is unchanged.
  for (const Product& p : products) {
    if (p.IsStandalone()) {
      if (p.GetShortName() == name) return &p;
      continue;
    }
    for (const Product& sub : p.SubProducts) {
      if (sub.GetShortName() == name) {
        found = &sub;
        break;
      }
    }
  }
  return found;
}

// Whether a "WZM" prerequisite holds; `prerequisiteName` gets the product's display
// name when one is found.
bool ListedProductHolds(const AppPrerequisite& p, const std::vector<Product>& products,
                        const std::deque<std::map<wxString, int>>& queue,
                        wxString& prerequisiteName) {
  const Product* found = FindListedProduct(products, p.shortName);
  // A product that is not in the list never blocks installation, and prerequisiteName then stays
  // empty.
  if (!found) return true;
  prerequisiteName = found->GetDisplayName();
  // The first queued request for the product's button id decides the outcome. If that request is
  // not operation 1, the prerequisite fails.
  for (const auto& request : queue) {
    const auto id = request.find(wxS("SUB_PKG_ID"));
    if (id == request.end() || id->second != found->GetButtonId()) continue;
    const auto op = request.find(wxS("OPERATION"));
    if (op == request.end() || op->second != 1) return false;
    // With workflow 2 the manage-mode version is the one that will be installed. Otherwise the
    // available version is used.
    const wxString installs = found->GetInstallationWorkflow() == 2 ? found->GetManageModeversion()
                                                                    : found->GetAvailableVersion();
    return CompareVersions(installs, p.requiredVersion) >= 0;
  }
  const wxString installed = found->GetInstalledVersion();
  // A product that is not queued must already be installed at the required version or higher.
  return !installed.empty() && CompareVersions(installed, p.requiredVersion) >= 0;
}

}  // namespace

std::vector<ProductMasterNode> ParseProductMasterAndGetPIDs(wxString path, wxString /*unused*/,
                                                            bool notifyAll, bool* loaded) {
  std::vector<ProductMasterNode> result;
  // loaded turns true once the root is <products>, even if every entry is later dropped. A missing
  // file, a broken file or a wrong root leaves it false.
  if (loaded) *loaded = false;
  // wxLogNull silences the toolkit's own log messages for the rest of the call. The failures are
  // logged through WriteLog instead.
  wxLogNull quiet;
  wxXmlDocument doc;
  switch (LoadDocument(path, doc)) {
    case LoadResult::kMissing:
      WriteLog(wxS("Error parsing xml:: ProductMaster.xml not found!"), WZMLogger::WZM_LOG_INFO);
      return result;
    case LoadResult::kBroken:
      WriteLog(wxS("Error parsing xml:: Error during Load()!"), WZMLogger::WZM_LOG_INFO);
      return result;
    case LoadResult::kLoaded:
      break;
  }
  const wxXmlNode* root = doc.GetRoot();
  if (!root || root->GetName() != wxS("products")) {
    WriteLog(wxS("Error parsing xml:: <products> tag not found!"), WZMLogger::WZM_LOG_INFO);
    return result;
  }
  if (loaded) *loaded = true;

  for (const wxXmlNode* entry = root->GetChildren(); entry; entry = entry->GetNext()) {
    const bool isProduct = IsElement(entry, wxS("product"));
    if (!isProduct && !IsElement(entry, wxS("patch"))) continue;
    ProductMasterNode node;
    node.IsPatch = !isProduct;
    // Entries need an id, which goes into PID, and a name attribute. Either one missing skips the
    // entry without a log line.
    if (!entry->GetAttribute(wxS("id"), &node.PID) || !entry->HasAttribute(wxS("name"))) continue;
    bool kept = true;
    // Children are applied in order until one of them drops the entry.
    for (const wxXmlNode* child = entry->GetChildren(); child && kept; child = child->GetNext())
      kept = ReadEntryChild(child, notifyAll, node);
    if (kept) result.push_back(node);
  }
  return result;
}

std::vector<ProductMasterNode> ParseProductMasterAndGetPIDs(wxString path, wxString unused,
                                                            bool notifyAll, bool& loaded) {
  // Forwards to the pointer overload, so loaded is always written.
  return ParseProductMasterAndGetPIDs(std::move(path), std::move(unused), notifyAll, &loaded);
}

void ParseProductMasterAndGetWZMInfo(wxString path, wxString& version, wxString& md5, wxString& url,
                                     wxString& size) {
  wxXmlDocument doc;
  // If the document does not load, every output keeps the value it came in with.
  if (LoadDocument(path, doc) != LoadResult::kLoaded) return;
  const wxXmlNode* root = doc.GetRoot();
  if (!root || root->GetName() != wxS("products")) return;
  for (const wxXmlNode* entry = root->GetChildren(); entry; entry = entry->GetNext()) {
    // The product name must match exactly.
    if (!IsElement(entry, wxS("product")) ||
        entry->GetAttribute(wxS("name")) != wxS("Tavro Driver Updater"))
      continue;
    for (const wxXmlNode* os = entry->GetChildren(); os; os = os->GetNext()) {
      wxString type;
      // Here the os type must be exactly "mac", unlike the substring test in OsAccepts.
      if (!IsElement(os, wxS("os")) || !os->GetAttribute(wxS("type"), &type) || type != wxS("mac"))
        continue;
      // A field that is missing leaves its output unchanged. A repeated one keeps its last value.
      for (const wxXmlNode* f = os->GetChildren(); f; f = f->GetNext()) {
        if (IsElement(f, wxS("url"))) url = Content(f);
        if (IsElement(f, wxS("size"))) size = Content(f);
        if (IsElement(f, wxS("md5"))) md5 = Content(f);
        if (IsElement(f, wxS("version"))) version = Content(f);
      }
      // Stops at the first matching os element. A product with no mac os lets the search go on to
      // later products.
      return;
    }
  }
}

bool ParseConfigFileAndGetInstallationDetails(wxString path, wxString moduleName,
                                              ConfigurationAttributes* attributes) {
  if (!attributes) return false;
  wxLogNull quiet;
  wxXmlDocument doc;
  if (LoadDocument(path, doc) != LoadResult::kLoaded) return false;
  const wxXmlNode* root = doc.GetRoot();
  if (!root || root->GetName() != wxS("modules")) return false;
  for (const wxXmlNode* module = root->GetChildren(); module; module = module->GetNext()) {
    if (!IsElement(module, wxS("module"))) continue;
    wxString name;
    // An empty moduleName takes the first module element.
    const bool matches =
        moduleName.empty() || (module->GetAttribute(wxS("name"), &name) && name == moduleName);
    if (!matches) continue;
    ConfigurationAttributes& a = *attributes;
    for (const wxXmlNode* c = module->GetChildren(); c; c = c->GetNext()) {
      if (IsElement(c, wxS("extract_folder"))) {
        a.extract_folder = Content(c);
      } else if (IsElement(c, wxS("description"))) {
        a.description = Content(c);
      } else if (IsElement(c, wxS("installed_by"))) {
        // An empty installed_by keeps whatever value was set before.
        if (!Content(c).empty()) a.installed_by = Content(c);
      } else if (IsElement(c, wxS("client"))) {
        ReadClient(c, a);
      }
    }
    // Only the first matching module is read, and it returns true even when it has no children.
    return true;
  }
  return false;
}

bool CheckInstallerPrerequisites(Product& product, const std::vector<Product>& products,
                                 std::deque<std::map<wxString, int>>& installQueue,
                                 wxString& message) {
  wxLogNull quiet;
  wxXmlDocument doc;
  const wxString path = product.GetPkgSaveDir() + ZUV_PATH_SEPARATOR + wxS("config.xml");
  const wxXmlNode* module = nullptr;
  if (LoadDocument(path, doc) == LoadResult::kLoaded && doc.GetRoot() &&
      doc.GetRoot()->GetName() == wxS("modules")) {
    // Only the first module element is checked.
    for (module = doc.GetRoot()->GetChildren(); module; module = module->GetNext())
      if (IsElement(module, wxS("module"))) break;
  }
  if (!module) {
    message = wxS("Failed to load config file!");
    return false;
  }

  for (const wxXmlNode* client = module->GetChildren(); client; client = client->GetNext()) {
    if (!IsElement(client, wxS("client"))) continue;
    for (const wxXmlNode* pre = client->GetChildren(); pre; pre = pre->GetNext()) {
      if (!IsElement(pre, wxS("prerequisites"))) continue;
      for (const wxXmlNode* item = pre->GetChildren(); item; item = item->GetNext()) {
        if (IsElement(item, wxS("ports"))) {
          const wxString ports = Trimmed(Content(item));
          // Ports are checked only in workflow 1 and only when the list is non-empty.
          // CheckIfPortsAvailable writes the message when it fails.
          if (product.GetInstallationWorkflow() == 1 && !ports.empty() &&
              !CheckIfPortsAvailable(ports, message))
            return false;
          continue;
        }
        if (!IsElement(item, wxS("installed_apps"))) continue;
        for (const wxXmlNode* app = item->GetChildren(); app; app = app->GetNext()) {
          if (!IsElement(app, wxS("app"))) continue;
          const wxXmlNode* version = app->GetChildren();
          wxString type;
          // The app's first child must be a version element with a type attribute and children of
          // its own. Otherwise the app is skipped.
          if (!version || !IsElement(version, wxS("version")) ||
              !version->GetAttribute(wxS("type"), &type) || !version->GetChildren())
            continue;
          const AppPrerequisite p = ReadAppPrerequisite(version, type);
          wxString prerequisiteName;
          bool holds = true;
          if (type == wxS("WZM")) {
            holds = ListedProductHolds(p, products, installQueue, prerequisiteName);
          } else if (type == wxS("CUSTOM")) {
            // A CUSTOM prerequisite is checked only for the workflow product and only in workflow
            // 1. In every other case it holds, and on failure the message comes from
            // CheckWZMPrerequisite.
            if (p.shortName == kWorkflowProductShortName &&
                product.GetInstallationWorkflow() == 1 &&
                !CheckWZMPrerequisite(p.requiredVersion, p.allow64Bit, message))
              return false;
          } else {
            prerequisiteName = p.shortName;
            // Any other type is checked generically, with the app's short name used as the display
            // name.
            holds = CheckPrerequisite(p.type, p.versionPath, p.versionKey, p.requiredVersion,
                                      p.compareFlag, p.shortName);
          }
          if (!holds) {
            // The first prerequisite that fails ends the check. For a listed product that was not
            // found, no failure is possible.
            message =
                wxString::Format(_("Installation of %s software requires %s %s or higher "
                                   "to be installed on the system."),
                                 product.GetDisplayName(), prerequisiteName, p.requiredVersion);
            return false;
          }
        }
      }
    }
  }
  return true;
}
