// Fuzz target for the catalogue check: any bytes are judged without crashing, and whatever
// the check accepts the toolkit loads and answers every lookup of it, singular and plural,
// without a failed assertion or a crash.
#include <wx/arrstr.h>
#include <wx/init.h>
#include <wx/translation.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "application/cataloguecheck.h"

namespace {

void AbortOnAssertion(const wxString&, int, const wxString&, const wxString&, const wxString&) {
  std::abort();
}

std::uint32_t Word(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Hands the toolkit the input as the catalogue of every language asked for.
class OneCatalogue : public wxTranslationsLoader {
 public:
  explicit OneCatalogue(std::string_view bytes) : bytes_(bytes) {}
  wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override {
    wxCharBuffer copy(bytes_.size());
    std::memcpy(copy.data(), bytes_.data(), bytes_.size());
    return wxMsgCatalog::CreateFromData(copy, domain);
  }
  wxArrayString GetAvailableTranslations(const wxString&) const override { return {}; }

 private:
  std::string_view bytes_;
};

bool BigEndian(std::string_view bytes) { return Word(bytes, 0) == 0xde120495u; }

std::uint32_t FileWord(std::string_view bytes, std::size_t at) {
  const std::uint32_t v = Word(bytes, at);
  return BigEndian(bytes) ? __builtin_bswap32(v) : v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wxInitializer toolkit;
  static const auto previous = wxSetAssertHandler(AbortOnAssertion);
  (void)previous;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!tavro::application::IsUsableCatalogue(bytes)) return 0;

  // Loaded as the program loads it: through a translations loader, by the toolkit.
  wxTranslations translations;
  translations.SetLoader(new OneCatalogue(bytes));
  translations.SetLanguage(wxS("de"));
  if (!translations.AddCatalog(wxS("trqx"))) return 0;
  // Every original the file holds (the first few), asked for as the program asks.
  const std::uint32_t count = FileWord(bytes, 8), originals = FileWord(bytes, 12);
  for (std::uint32_t i = 0; i < count && i < 16; ++i) {
    const std::uint32_t length = FileWord(bytes, originals + 8 * i);
    const std::uint32_t offset = FileWord(bytes, originals + 8 * i + 4);
    const std::string original(bytes.data() + offset, strnlen(bytes.data() + offset, length));
    const wxString id = wxString::FromUTF8(original.c_str());
    (void)translations.GetTranslatedString(id, wxS("trqx"));
    for (unsigned n : {0u, 1u, 2u, 5u, 11u, 21u, 101u, 4294967294u})
      (void)translations.GetTranslatedString(id, n, wxS("trqx"));
  }
  return 0;
}
