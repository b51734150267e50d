// Fuzz target for the TXT reader of the Bonjour discovery: any bytes give a host and a
// product that lie inside the text before its first NUL, and a value that passes the line
// check can neither end its item nor forge another one in the line built from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installer/bonjour_discovery.h"

using namespace tavro::installer;

namespace {

// The line's items, read as the table's readers read them, must be the ones it was built
// from.
void CheckLine(const std::string& name, const std::string& product) {
  const std::string line = BonjourServerLine(name, product, "10.0.0.7");
  const std::string nameKey = "x-zuv-ServerName=";
  const size_t at = line.find(nameKey);
  const size_t end = line.find("),(", at);
  if (line.substr(at + nameKey.size(), end - at - nameKey.size()) != name) std::abort();
  const std::string ipKey = "x-zuv-IPv4=";
  const size_t ip = line.find(ipKey);
  if (line.compare(ip + ipKey.size(), 9, "10.0.0.7)") != 0) std::abort();
  if (line.size() < 3 || line.compare(line.size() - 2, 2, ",B") != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  const BonjourTxt txt = ReadBonjourTxt(bytes);
  if (txt.host && text.find(*txt.host) == std::string_view::npos) std::abort();
  if (txt.product && text.find(*txt.product) == std::string_view::npos) std::abort();
  if (txt.product && txt.productUnclosed) std::abort();
  const std::string name = txt.host ? *txt.host : std::string(text.substr(0, 63));
  const std::string product = txt.product ? *txt.product : std::string();
  if (SafeLineValue(name) && SafeLineValue(product)) CheckLine(name, product);
  return 0;
}
