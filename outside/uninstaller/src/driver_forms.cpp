// The "-S" forms: drivers are the product PPDs in the system PPD folder; queues come from
// the CUPS scheduler that CUPS_SERVER names.
#include "driver_forms.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>

#include "platform/cups_queues.h"
#include "platform/paths.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace fs = std::filesystem;

namespace tavro::uninstaller {

namespace {

// The value of a PPD keyword `*<key>: "<value>"` (quotes removed), or empty.
std::string Keyword(const std::string& text, const std::string& key) {
  std::string marker = "*" + key + ": ";
  size_t at = text.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  size_t end = text.find_first_of("\r\n", at);
  std::string value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

struct Driver {
  fs::path path;
  std::string nickName, shortNickName, product;
};

std::vector<Driver> InstalledDrivers() {
  std::vector<Driver> drivers;
  std::error_code ec;
  fs::path folder = paths::MapPath("/Library/Printers/PPDs/Contents/Resources");
  for (const auto& language : fs::directory_iterator(folder, ec)) {
    if (!language.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(language.path(), ec)) {
      if (!file.is_regular_file()) continue;
      std::ifstream in(file.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      std::string ppd = text.str();
      if (Keyword(ppd, "APDialogExtension").find("/PDEs/ZU") == std::string::npos) continue;
      drivers.push_back({file.path(), Keyword(ppd, "NickName"), Keyword(ppd, "ShortNickName"),
                         Keyword(ppd, "Product")});
    }
  }
  std::sort(drivers.begin(), drivers.end(),
            [](const Driver& a, const Driver& b) { return a.path < b.path; });
  return drivers;
}

bool Canned(std::string& out) {
  const char* file = std::getenv("TAVRO_UNINSTALLER_CANNED");
  if (file == nullptr || *file == '\0') return false;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  out += text.str();
  return true;
}

// The calls of libcups the queue report makes. The library is loaded only by that form:
// the other two (each run in every installer update) start without it and the thirty
// libraries it brings, which cost more than all their own work.
struct CupsCalls {
  decltype(&cupsGetPPD) getPPD = nullptr;
  decltype(&ppdOpenFile) openFile = nullptr;
  decltype(&ppdClose) close = nullptr;
};

bool LoadCups(CupsCalls* calls, std::string& err) {
  void* library = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) {
    auto find = [library](auto* slot, const char* name) {
      *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(::dlsym(library, name));
      return *slot != nullptr;
    };
    if (find(&calls->getPPD, "cupsGetPPD") && find(&calls->openFile, "ppdOpenFile") &&
        find(&calls->close, "ppdClose")) {
      return true;  // kept loaded for the rest of the run
    }
  }
  const char* why = ::dlerror();
  err +=
      std::string("Tavro Software Uninstaller: cannot load libcups: ") + (why ? why : "?") + "\n";
  return false;
}

// The *ShortNickName of every queue the scheduler holds, by queue name (queues without a PPD
// left out). The queues come from the scheduler alone: a user's lpoptions names no queue.
bool QueueShortNickNames(const CupsCalls& cups, std::map<std::string, std::string>* queues,
                         std::string& err) {
  std::vector<cups_queues::Queue> held;
  std::string error;
  if (!cups_queues::ReadSchedulerQueues(&held, &error)) {
    err += "Tavro Software Uninstaller: " + error + "\n";
    return false;
  }
  for (const cups_queues::Queue& queue : held) {
    const char* file = cups.getPPD(queue.name.c_str());
    if (file == nullptr) continue;
    ppd_file_t* ppd = cups.openFile(file);
    if (ppd != nullptr) {
      if (ppd->shortnickname != nullptr) (*queues)[queue.name] = ppd->shortnickname;
      cups.close(ppd);
    }
    ::unlink(file);
  }
  return true;
}

}  // namespace

int RunDriverForms(const std::vector<std::string>& args, std::string& out, std::string& err) {
  if (args.size() < 3 || args[0] != "-S") {
    err +=
        "usage: Tavro Software Uninstaller -S USER -getInstalledDrivers | -getInstalledPrinters | "
        "-d PRODUCT\n";
    return 2;
  }
  const std::string& command = args[2];
  if (command == "-getInstalledDrivers" && args.size() == 3) {
    if (Canned(out)) return 0;
    std::set<std::string> seen;
    for (const Driver& driver : InstalledDrivers()) {
      if (seen.insert(driver.nickName).second) out += driver.nickName + "\n";
    }
    return 0;
  }
  if (command == "-getInstalledPrinters" && args.size() == 3) {
    if (Canned(out)) return 0;
    std::vector<std::string> shortNickNames;
    for (const Driver& driver : InstalledDrivers()) {
      if (std::find(shortNickNames.begin(), shortNickNames.end(), driver.shortNickName) ==
          shortNickNames.end()) {
        shortNickNames.push_back(driver.shortNickName);
      }
    }
    CupsCalls cups;
    if (!LoadCups(&cups, err)) return 1;
    std::map<std::string, std::string> queues;
    // Without the scheduler's list the drivers are still reported, each without queues, and
    // the status says that the list is missing.
    const int status = QueueShortNickNames(cups, &queues, err) ? 0 : 1;
    for (const std::string& shortNickName : shortNickNames) {
      std::string line = shortNickName + ":";
      bool first = true;
      for (const auto& [queue, name] : queues) {
        if (name != shortNickName) continue;
        line += (first ? "" : ",") + queue;
        first = false;
      }
      out += line + "\n";
    }
    return status;
  }
  if (command == "-d" && args.size() == 4) {
    const std::string& product = args[3];
    std::vector<Driver> drivers = InstalledDrivers();
    std::set<std::string> products;
    for (const Driver& driver : drivers) {
      if (driver.path.filename() == product) products.insert(driver.product);
    }
    int status = 0;
    for (const Driver& driver : drivers) {
      if (driver.path.filename() != product && products.count(driver.product) == 0) continue;
      std::error_code ec;
      if (!fs::remove(driver.path, ec)) {
        err += "Tavro Software Uninstaller: cannot remove " + driver.path.string() + "\n";
        status = 1;
      }
    }
    return status;
  }
  err += "Tavro Software Uninstaller: unknown command line\n";
  return 2;
}

}  // namespace tavro::uninstaller
