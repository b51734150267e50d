#include "bidi_test_support.h"

#include <cstdlib>

#include "platform/shared_folder.h"
#include "serverdata/testing/chunked_reader.h"

namespace tavro::bidi::testing {

std::string OfficePpd() {
  // Mixes \n, \r\n and lone \r line ends, and the last line has no ending.
  return "*PPD-Adobe: \"4.3\"\n"
         "*PCFileName: \"ZUOFFICE.PPD\"\n"
         "*ZUDynamic: *PageSize \"on\"\r\n"
         "*ZUDynamic: *ZUColorMode \"on\"\r"
         "*OpenUI *PageSize/Page Size: PickOne\n"
         "*CloseUI: *PageSize";
}

BidiFixture::BidiFixture(const std::string& fixtures)
    : root_("TAVRO_SYSTEM_ROOT", dir_.path().c_str()),
      fixtures_("TAVRO_PRINTSERVER_FIXTURES", fixtures.c_str()),
      language_("LANGUAGE", "en_US"),
      lcAll_("LC_ALL", nullptr),
      version_(tavro::sysinfo::SystemVersion{"macOS", "10.15.7", "19H2", 10, 15}) {
  folder_ = dir_.mkdir("Library/Printers/Tavro/PDEs/ZU731406");
  dir_.mkdir("Library/Caches");
  tavro::shared_folder::EnsureSharedFolder(cacheFolder());
  env_.programFolder = folder_;
}

std::string BidiFixture::cacheFolder() const { return dir_.file("Library/Caches/ZUV"); }

std::string BidiFixture::Run(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tavrobidi"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  // Output goes to a temporary file that is rewound and read back, then env_.out returns to stdout
  // so the environment no longer points at the closed file.
  std::FILE* out = std::tmpfile();
  env_.out = out;
  TavroBidiMain(static_cast<int>(argv.size()), argv.data(), env_);
  std::string text;
  std::rewind(out);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
  std::fclose(out);
  env_.out = stdout;
  return text;
}

bool DecodeDataFile(const std::string& fileText, std::map<std::string, std::wstring>& entries) {
  entries.clear();
  for (const std::string& name : tavro::chunked::DataFileEntryNames(fileText)) {
    std::wstring text;
    // One entry that fails to read makes the whole decode false, leaving entries partly filled.
    if (!tavro::chunked::ReadDataFileEntry(fileText, name, text)) return false;
    entries[name] = text;
  }
  return true;
}

}  // namespace tavro::bidi::testing
