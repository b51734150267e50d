// Fuzz target for the discovery's attribute-line readers and the server table's sort. The
// input is cut at line feeds into attribute lines: each is read by every reader, and the
// lines are sorted as a table. A value read must lie inside its line between its tag and
// its end mark, and the sorted table must be in key order with every entry kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/discovery_run.h"

using namespace tavro::installer;

namespace {

void CheckRead(const std::string& line, LineRead result, const std::string& value,
               const std::string& tag, const std::string& end) {
  if (result != LineRead::kOk) return;
  const size_t at = line.find(tag);
  if (at == std::string::npos) std::abort();
  if (line.compare(at + tag.size(), value.size(), value) != 0) std::abort();
  if (line.compare(at + tag.size() + value.size(), end.size(), end) != 0) std::abort();
  if (value.find(end) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (size_t from = 0; from <= input.size() && lines.size() < kMaxServers;) {
    size_t at = input.find('\n', from);
    if (at == std::string::npos) at = input.size();
    lines.push_back(input.substr(from, at - from));
    from = at + 1;
  }

  InstallerGlobals g;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string name, address, product;
    CheckRead(line, ReadServerName(line, &name), name, "x-zuv-ServerName=", "),(");
    CheckRead(line, ReadServerAddress(line, &address), address, "x-zuv-IPv4=", "),(");
    CheckRead(line, ReadServerProduct(line, &product), product, "(x-zuv-ProductName=\"(", ")\")");
    ReadDevicesItem(line);
    const std::string key = SortKey(line);
    if (key.size() > line.size()) std::abort();
    if (strcmpQs(line, line) != 0) std::abort();
    g.gAllServers.push_back(
        ServerEntry{line, static_cast<uint8_t>(i % 3 + 1), std::nullopt, std::to_string(i)});
  }

  const int count = static_cast<int>(g.gAllServers.size());
  sortQs(g, 0, count - 1);
  std::vector<bool> seen(lines.size(), false);
  for (int i = 0; i < count; ++i) {
    const ServerEntry& entry = g.gAllServers[static_cast<size_t>(i)];
    if (i > 0 && strcmpQs(g.gAllServers[static_cast<size_t>(i) - 1].line, entry.line) > 0) {
      std::abort();
    }
    const size_t original = std::stoul(*entry.product);
    if (seen[original] || lines[original] != entry.line) std::abort();
    if (entry.soB != original % 3 + 1) std::abort();
    seen[original] = true;
  }
  return 0;
}
