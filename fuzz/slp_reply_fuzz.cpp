// Fuzz target for the texts the SLP side reads from outside: an attribute list as the
// discovery pass reads it (product and address), and an slp.conf text. Whatever the pass
// reads is a piece of the reply; the configuration reader yields trimmed, non-empty names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/slp_discovery.h"
#include "slp_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const tavro::installer::SlpReplyItems items = tavro::installer::ReadSlpReply(text);
  if (items.productRead && (!items.productItem || text.find(items.product) == std::string::npos))
    std::abort();
  if (items.addressRead && (!items.addressItem || items.address.find(')') != std::string::npos ||
                            text.find(items.address) == std::string::npos))
    std::abort();
  if (items.product.find(")\"") != std::string::npos) std::abort();
  tavro::slp::internal::ParseConfig(text, [](const std::string& name, const std::string& value) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ' ||
        name.find('=') != std::string::npos)
      std::abort();
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) std::abort();
  });
  return 0;
}
