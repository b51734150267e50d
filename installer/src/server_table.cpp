// The server table of a discovery run: the readers of a server's attribute line, the
// entries the passes add and merge, and the sort.
#include <chrono>

#include "installer/discovery_run.h"
#include "installer/installer_controller.h"
#include "installer/installer_text.h"
#include "server_line.h"

namespace tavro::installer {

namespace {

using server_line::kAddressTag;
using server_line::kItemSeparator;
using server_line::kServerNameTag;

// The text after `tag` up to `end`, both searched from the line's start.
LineRead ReadBetween(std::string_view line, std::string_view tag, std::string_view end,
                     std::string* out) {
  const size_t at = line.find(tag);
  if (at == std::string_view::npos) return LineRead::kNoTag;
  const size_t from = at + tag.size();
  const size_t to = line.find(end, from);
  if (to == std::string_view::npos) return LineRead::kNoEnd;
  if (out != nullptr) out->assign(line.substr(from, to - from));
  return LineRead::kOk;
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The design's partition step over cached keys, carrying the entries along.
int partitionQs(InstallerGlobals& g, std::vector<std::string>& keys, int first, int last) {
  auto swapQs = [&](int a, int b) {
    std::swap(g.gAllServers[a], g.gAllServers[b]);
    std::swap(keys[a], keys[b]);
  };
  const std::string pivot = keys[last];
  int i = first;
  int j = last - 1;
  while (i <= j) {
    while (keys[i] < pivot) ++i;  // stops at `last` at the latest: the pivot is not below itself
    while (j >= first && !(keys[j] < pivot)) --j;
    if (i < j) {
      swapQs(i, j);
      ++i;
    }
  }
  if (i != last) swapQs(i, last);
  return i;
}

void SortRange(InstallerGlobals& g, std::vector<std::string>& keys, int first, int last) {
  // Recurse into the smaller side only, so that a table of equal keys (each partition peels
  // one entry off) cannot grow the stack with the table.
  while (first < last) {
    const int p = partitionQs(g, keys, first, last);
    if (p - first < last - p) {
      SortRange(g, keys, first, p - 1);
      first = p + 1;
    } else {
      SortRange(g, keys, p + 1, last);
      last = p - 1;
    }
  }
}

}  // namespace

// ---- attribute lines ----

LineRead ReadServerName(std::string_view line, std::string* name) {
  return ReadBetween(line, kServerNameTag, kItemSeparator, name);
}

LineRead ReadServerAddress(std::string_view line, std::string* address) {
  return ReadBetween(line, kAddressTag, kItemSeparator, address);
}

LineRead ReadServerProduct(std::string_view line, std::string* product) {
  return ReadBetween(line, server_line::kProductStart, server_line::kProductEnd, product);
}

LineRead ReadDevicesItem(std::string_view line) {
  return ReadBetween(line, server_line::kDevicesItem, ")", nullptr);
}

std::string& to_upper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Upper(std::string_view text) {
  std::string copy(text);
  return to_upper(copy);
}

std::string SortKey(std::string_view line) {
  std::string upper = Upper(line);
  const size_t at = upper.find(server_line::kServerNameTagUpper);
  if (at == std::string::npos) return std::string();
  return upper.substr(at);
}

int strcmpQs(std::string_view lineA, std::string_view lineB) {
  const int order = SortKey(lineA).compare(SortKey(lineB));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// ---- the server table ----

double NetClockNow(const InstallerGlobals& g) {
  return g.netClock ? g.netClock() : SteadySeconds();
}

void NoteNetworkActivity(InstallerGlobals& g) { g.gNetActivityTime = NetClockNow(g); }

void discoverReset(InstallerGlobals& g) {
  g.sNumServersSLP = 0;
  g.sNumServersBon = 0;
  g.sNumServersBonTotal = 0;
  g.gAllServers.clear();
}

bool AddServerEntry(InstallerController& controller, ServerEntry entry) {
  InstallerGlobals& g = controller.globals();
  // One server, one entry: the same product sought again (two PPDs of one product) or a
  // second reply would list the server twice, and only one of its rows would carry what
  // Bonjour learnt of it.
  std::string address;
  if (ReadServerAddress(entry.line, &address) == LineRead::kOk && !address.empty()) {
    std::string known;
    for (ServerEntry& existing : g.gAllServers) {
      if (ReadServerAddress(existing.line, &known) != LineRead::kOk || known != address) continue;
      MergeServerEntry(existing, std::move(entry));
      return false;
    }
  }
  if (g.gAllServers.size() >= kMaxServers) {
    controller.Log(Format("The server table is full (%zu servers), dropped: '%s'", kMaxServers,
                          PrintableForLog(entry.line).c_str()));
    return false;
  }
  g.gAllServers.push_back(std::move(entry));
  return true;
}

void MergeServerEntry(ServerEntry& existing, ServerEntry found) {
  // The server's own SLP line wins over the one Bonjour builds.
  if ((found.soB & kFoundBySlp) && !(existing.soB & kFoundBySlp)) {
    existing.line = std::move(found.line);
    existing.product = std::move(found.product);
  }
  if (found.soB & kFoundByBonjour) {
    existing.bonjourName = std::move(found.bonjourName);
    // A Bonjour find that names no product leaves the one already known.
    if (found.product && !found.product->empty()) existing.product = std::move(found.product);
  }
  existing.soB |= found.soB;
}

void sortQs(InstallerGlobals& g, int first, int last) {
  if (first < 0 || last >= static_cast<int>(g.gAllServers.size()) || first >= last) return;
  std::vector<std::string> keys(g.gAllServers.size());
  for (int i = first; i <= last; ++i) keys[i] = SortKey(g.gAllServers[i].line);
  SortRange(g, keys, first, last);
}

}  // namespace tavro::installer
