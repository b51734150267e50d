// Fuzz target for the lenient reader of the usage switch file: any input is read or
// refused without crashing, what it accepts is strict JSON afterwards, and the switch
// record reads from it without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analytics/jsonserializer.h"
#include "analytics/structure.h"
#include "tolerant_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json value = "unchanged";
  int errors = -1;
  const bool ok = tavro::analytics::ReadTolerantJson(text, &value, &errors);
  if (errors < 0 || errors > tavro::analytics::kMaxTolerantErrors + 1) std::abort();
  if (!ok) {
    if (value != "unchanged") std::abort();
    return 0;
  }
  if (errors != 0) std::abort();
  // What was accepted writes out and reads back strictly as the same value.
  const std::string written = value.dump(3, ' ', false, nlohmann::json::error_handler_t::replace);
  nlohmann::json again;
  if (!tavro::analytics::ReadTolerantJson(written, &again) || again != value) std::abort();
  ZUV::Analytic::JSONSerializer reader;
  reader.value() = std::move(value);
  ZUV::Analytic::tracker_element sw;
  sw.serialize(reader);
  std::tm when{};
  reader.read(L"sessionStartTime", when);
  return 0;
}
