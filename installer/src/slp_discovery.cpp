// slptool, its result slots and callbacks, and the SLP pass of the discovery.
#include "installer/slp_discovery.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

#include "installer/installer_state.h"
#include "installer/installer_text.h"
#include "installer/options_text.h"
#include "server_line.h"

namespace tavro::installer {

// Holds the URLs that mySrvUrlCallback copies with strdup, always followed by a null. The extra
// slot keeps that terminating null even when all kMaxSlpServerNames slots are filled.
// FreeServerNames empties the array at the start of each findsrvs request.
char* sServerNames[kMaxSlpServerNames + 1] = {nullptr};
int sNumServerNames = 0;
// Holds the one attribute reply kept by myAttrCallback, allocated with strdup. The caller reaches
// it through the pointer that slptool returns, and must free it and set it to null, as discoverSLP
// does. Otherwise the next reply logs "previous response not retrieved".
char* sFindAttrs = nullptr;

// Receives the tool's diagnostic lines. By default it writes to stdout and flushes after each
// line, so the lines appear at once. It can be replaced to send the lines elsewhere.
std::function<void(const std::string& line)> slptoolConsole = [](const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
};

namespace {

// The service type that every findsrvs request of the SLP pass asks for.
constexpr char kServiceType[] = "service:printer.zuv";

// The slots are the process's; one request at a time fills them.
std::mutex& ToolMutex() {
  // Guards the result slots and sSessionHandle. The session's constructor and destructor take it,
  // and so does each slptool request for its whole length, callbacks included.
  static std::mutex m;
  return m;
}

// Stops at the first null slot, so it relies on the callback keeping a null after the last URL.
void FreeServerNames() {
  for (int i = 0; i <= kMaxSlpServerNames && sServerNames[i] != nullptr; ++i) {
    std::free(sServerNames[i]);
    sServerNames[i] = nullptr;
  }
  sNumServerNames = 0;
}

// The handle of the open SlptoolSession, or null (under ToolMutex).
slp::SLPHandle sSessionHandle = nullptr;

// Reading past argc yields null, so optional parameters that were not passed read as absent.
const char* Arg(int argc, const char* const* argv, int i) { return i < argc ? argv[i] : nullptr; }

// Counts up to the first null or up to kMaxSlpServerNames; a null list counts as zero.
int CountUrls(char** list) {
  int n = 0;
  while (list != nullptr && n < kMaxSlpServerNames && list[n] != nullptr) ++n;
  return n;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// Only the first session opens the shared handle. A session made while one is open has owns_ false
// and leaves the handle alone. If the open fails, the handle stays null and each slptool request
// opens its own.
SlptoolSession::SlptoolSession() {
  std::lock_guard<std::mutex> lock(ToolMutex());
  if (sSessionHandle != nullptr) return;
  owns_ = slp::SLPOpen(nullptr, slp::SLP_FALSE, &sSessionHandle) == slp::SLP_OK;
  if (!owns_) sSessionHandle = nullptr;
}

// Only the owning session closes the handle. The lock keeps a running slptool request from using
// the handle while it is closed.
SlptoolSession::~SlptoolSession() {
  if (!owns_) return;
  std::lock_guard<std::mutex> lock(ToolMutex());
  slp::SLPClose(sSessionHandle);
  sSessionHandle = nullptr;
}

// Returning SLP_TRUE asks the library for further URLs. URLs beyond kMaxSlpServerNames are dropped
// with a console line.
slp::SLPBoolean mySrvUrlCallback(slp::SLPHandle, const char* url, unsigned short,
                                 slp::SLPError error, void*) {
  if (error != slp::SLP_OK || url == nullptr) return slp::SLP_TRUE;
  if (sNumServerNames < kMaxSlpServerNames) {
    sServerNames[sNumServerNames++] = ::strdup(url);
    sServerNames[sNumServerNames] = nullptr;
  } else {
    slptoolConsole("mySrvUrlCallback too many servers \n");
  }
  return slp::SLP_TRUE;
}

slp::SLPBoolean myAttrCallback(slp::SLPHandle, const char* attributes, slp::SLPError error, void*) {
  // SLP_LAST_CALL marks the end of the replies, so only other error codes are logged.
  if (error != slp::SLP_OK || attributes == nullptr) {
    if (error != slp::SLP_LAST_CALL) slptoolConsole(Format("myAttrCallback: errcode %d \n", error));
    return slp::SLP_TRUE;
  }
  // A repeat of the kept reply is ignored. A different reply left unretrieved is logged and
  // replaced.
  if (sFindAttrs != nullptr) {
    if (std::strcmp(sFindAttrs, attributes) == 0) {
      slptoolConsole("myAttrCallback: duplicate \n");
      return slp::SLP_TRUE;
    }
    slptoolConsole(
        Format("myAttrCallback: previous response not retrieved: \n'%s' \n", sFindAttrs));
    std::free(sFindAttrs);
  }
  sFindAttrs = ::strdup(attributes);
  return slp::SLP_FALSE;  // the first reply is the one kept
}

// Parses argv like the command line: options come first, each with a value, and an unknown option
// or a missing value returns null. Then comes the command with one to three parameters. For
// example, {"slptool","findsrvs",kServiceType} gives i=1 and params=3-1-1=1, with second and mode
// null.
char** slptool(int argc, const char* const* argv) {
  if (argv == nullptr || argc < 2) return nullptr;
  const char* lang = nullptr;
  const char* scopes = nullptr;
  int i = 1;
  while (i < argc && argv[i] != nullptr && argv[i][0] == '-') {
    const std::string option = argv[i];
    const char* value = Arg(argc, argv, i + 1);
    if (value == nullptr) return nullptr;
    if (option == "-l" || option == "--lang") {
      lang = value;
    } else if (option == "-s" || option == "--scopes") {
      scopes = value;
    } else {
      return nullptr;
    }
    i += 2;
  }
  if (i >= argc || argv[i] == nullptr) return nullptr;
  const std::string command = argv[i];
  const int params = argc - i - 1;
  if (params < 1 || params > 3 || argv[i + 1] == nullptr) return nullptr;
  const char* first = argv[i + 1];
  const char* second = Arg(argc, argv, i + 2);
  const char* mode = Arg(argc, argv, i + 3);
  if (command != "findsrvs" && command != "findattrs") return nullptr;

  // Held through the library call, so the callbacks write the slots without locking on their own.
  std::lock_guard<std::mutex> lock(ToolMutex());
  // The session's handle serves requests in the library's locale; a request with its own
  // language gets a handle of its own.
  const bool shared = sSessionHandle != nullptr && lang == nullptr;
  slp::SLPHandle handle = shared ? sSessionHandle : nullptr;
  // Closes only a handle opened for this request, never the session's handle.
  auto close = [&] {
    if (!shared) slp::SLPClose(handle);
  };
  if (command == "findsrvs") {
    // Emptied before the request so the list holds only this search's URLs. If the open fails, the
    // empty list is returned.
    FreeServerNames();
    if (!shared && slp::SLPOpen(lang, slp::SLP_FALSE, &handle) != slp::SLP_OK) return sServerNames;
    const slp::SLPError rc =
        slp::SLPFindSrvs(handle, first, scopes, second, mySrvUrlCallback, nullptr, mode);
    if (rc != slp::SLP_OK) slptoolConsole(Format("errorcode: %i\n", rc));
    close();
    return sServerNames;
  }
  // findattrs does not clear sFindAttrs: myAttrCallback compares each new reply with it.
  if (!shared && slp::SLPOpen(lang, slp::SLP_FALSE, &handle) != slp::SLP_OK) return &sFindAttrs;
  const slp::SLPError rc =
      slp::SLPFindAttrs(handle, first, scopes, second, myAttrCallback, nullptr, mode);
  if (rc != slp::SLP_OK) slptoolConsole(Format("FindAttrs: errorcode %i \n", rc));
  close();
  return &sFindAttrs;
}

// Separates "item present" from "value read", so the caller can tell a missing item from one cut
// off before its end mark.
SlpReplyItems ReadSlpReply(const std::string& line) {
  SlpReplyItems items;
  size_t at = line.find(server_line::kProductItem);
  if (at != std::string::npos) {
    items.productItem = true;
    // A product carries its parentheses inside "(...)": it ends only at ')"'.
    if (line.compare(at, server_line::kProductStart.size(), server_line::kProductStart) == 0) {
      const size_t from = at + server_line::kProductStart.size();
      const size_t to = line.find(server_line::kProductQuoteEnd, from);
      if (to != std::string::npos) {
        items.productRead = true;
        items.product = line.substr(from, to - from);
      }
    }
  }
  at = line.find(server_line::kAddressTag);
  if (at != std::string::npos) {
    items.addressItem = true;
    const size_t from = at + server_line::kAddressTag.size();
    // The address ends at the first ')' after the tag.
    const size_t to = line.find(')', from);
    if (to != std::string::npos) {
      items.addressRead = true;
      items.address = line.substr(from, to - from);
    }
  }
  return items;
}

int discoverSLP(const SlpPass& pass) {
  const std::string& sought = pass.productSought;
  auto log = [&](const std::string& line) {
    if (pass.log) pass.log(line);
  };
  auto move = [&](double v) {
    if (pass.moveBar) pass.moveBar(v);
  };
  auto activity = [&] {
    if (pass.noteNetworkActivity) pass.noteNetworkActivity();
  };
  log(Format("Searching for Tavro servers '%s' via SLP… ", sought.c_str()));
  const double mid = pass.start + (pass.end - pass.start) / 2;
  const double p1 = pass.start + (mid - pass.start) / 5;
  move(p1);

  auto searchStart = std::chrono::steady_clock::now();
  const char* const findsrvs[] = {"slptool", "findsrvs", kServiceType};
  char** list = pass.tool(3, findsrvs);
  activity();
  log(Format("SLP searched %f seconds for devices", Seconds(searchStart)));
  int count = CountUrls(list);
  bool ignoreDAs = false;
  // When no URL comes back, the search is repeated with kIgnoreDAs, and every attribute request
  // below then skips the agents too.
  if (count > 0) {
    log(Format("%d '%s' devices were found, getting SLP attributes… ", count, kServiceType));
  } else {
    log("Server was an SLP DA, search again for Tavros… ");
    const char* const again[] = {"slptool", "findsrvs", kServiceType, nullptr, slp::kIgnoreDAs};
    list = pass.tool(5, again);
    ignoreDAs = true;
    activity();
    log("Tavro server names found, getting SLP attributes… ");
    count = CountUrls(list);
  }
  // Cancellation is checked only here, after the URL search.
  if (pass.cancelled && pass.cancelled()) return 0;

  // These properties are set for the whole process and stay in force after this pass.
  slp::SLPPropertySet("net.slp.multicastMaximumWait", "1000");
  slp::SLPPropertySet("net.slp.multicastTimeouts", "1,1,10,100,1000");

  // The attribute requests below do not touch the URL list, but a copy keeps the pass
  // independent of the tool's slots.
  const std::vector<std::string> urls(list, list + count);
  const auto attrStart = std::chrono::steady_clock::now();
  int added = 0;
  for (int k = 0; k < count; ++k) {
    move(p1 + k * (mid - p1) / count);
    const char* const plain[] = {"slptool", "findattrs", urls[k].c_str()};
    const char* const skipAgents[] = {"slptool", "findattrs", urls[k].c_str(), nullptr,
                                      slp::kIgnoreDAs};
    // The slot is &sFindAttrs. Freeing it and setting it to null takes the reply and leaves the
    // slot empty for the next request.
    char** slot = ignoreDAs ? pass.tool(5, skipAgents) : pass.tool(3, plain);
    if (slot == nullptr || *slot == nullptr) continue;
    std::string reply = *slot;
    std::free(*slot);
    *slot = nullptr;
    // Every reply kept gets ",S" appended before it is checked and stored.
    reply += ",S";
    if (!IsValidUtf8(reply)) {
      // Its server name would be listed and written into CUPS as a description.
      log(Format("SLP reply #%d is not UTF-8 text, ignored: '%s'", k,
                 PrintableForLog(reply).c_str()));
      continue;
    }

    const SlpReplyItems items = ReadSlpReply(reply);
    if (!items.addressItem) log(Format("No IPv4 key returned by #%d: \n'%s'", k, reply.c_str()));
    if (items.productRead && !items.product.empty()) activity();
    // A product without its ')"' or an address without its ')' has no value: such a
    // reply is dropped.
    const bool usable = items.productRead && (!items.addressItem || items.addressRead);
    // Only a reply whose product equals the sought one exactly becomes an entry, marked
    // kFoundBySlp.
    if (usable && items.product == sought) {
      pass.addEntry(reply, kFoundBySlp, sought);
      ++added;
      if (!items.product.empty())
        log(Format("SLP found #%d, '%s' at '%s' <--- HIT", k, items.product.c_str(),
                   items.address.c_str()));
    } else if (usable) {
      log(Format("SLP found #%d, '%s' at '%s' ", k, items.product.c_str(), items.address.c_str()));
    } else {
      log(Format("SLP found #%d, no ZUV product name key at '%s'", k, items.address.c_str()));
    }
  }
  log(Format("SLP attributes obtained in %f seconds", Seconds(attrStart)));
  // The total adds this pass's hits to pass.numServersSLP, the count from earlier passes.
  log(Format("Got SLP attributes for a total of %d matching Tavros; this SLP search completed. ",
             pass.numServersSLP + added));
  // Returns only this pass's count.
  return added;
}

}  // namespace tavro::installer
