// A translation catalogue for the toolkit, for tests that show texts in another language.
#pragma once

#include <wx/log.h>
#include <wx/string.h>
#include <wx/translation.h>

#include <string>
#include <utility>

namespace tavro::testing {

// While alive, the toolkit translates through the catalogue file `moFile` (a .mo file; the
// domain "trqx" unless told) as the language `language`; no catalogue at all when `moFile`
// is empty or cannot be read. Afterwards the toolkit translates nothing.
class ScopedCatalogue {
 public:
  ScopedCatalogue(const std::string& moFile, const wxString& language,
                  const wxString& domain = wxS("trqx")) {
    auto* translations = new wxTranslations;
    translations->SetLoader(new FileLoader(moFile));
    translations->SetLanguage(language);
    // A damaged file is a case tests make: the toolkit's complaint would become a dialog.
    wxLogNull quiet;
    if (!moFile.empty()) loaded_ = translations->AddCatalog(domain);
    wxTranslations::Set(translations);
  }
  ~ScopedCatalogue() { wxTranslations::Set(nullptr); }
  ScopedCatalogue(const ScopedCatalogue&) = delete;
  ScopedCatalogue& operator=(const ScopedCatalogue&) = delete;

  bool loaded() const { return loaded_; }

 private:
  class FileLoader : public wxTranslationsLoader {
   public:
    explicit FileLoader(std::string path) : path_(std::move(path)) {}
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override {
      return path_.empty() ? nullptr : wxMsgCatalog::CreateFromFile(path_, domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override { return {}; }

   private:
    std::string path_;
  };
  bool loaded_ = false;
};

}  // namespace tavro::testing
