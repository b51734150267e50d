// Fuzz target for zip extraction: any bytes as an archive extract without a crash, and
// nothing ever appears beside the destination folder, whatever the names inside claim.
#include <wx/init.h>
#include <wx/log.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "pipeline/zip.h"
#include "scratch_folder.h"

namespace {

// One folder for the whole run, <folder>/archive.zip and <folder>/out, gone with the run.
const char* const g_folder = tavro::fuzz::ScratchFolder("zip-fuzz");

std::string Folder() { return g_folder; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wxInitializer toolkit;
  static wxLogNull quiet;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The directory reader alone, over the bytes in memory.
  std::vector<std::string> names;
  auto read = [&](std::uint64_t offset, std::size_t length, std::string* out) {
    if (offset > bytes.size() || bytes.size() - offset < length) return false;
    *out = bytes.substr(static_cast<std::size_t>(offset), length);
    return true;
  };
  tavro::pipeline::ReadZipEntryNames(bytes.size(), read, &names);

  // The whole extraction, from a file.
  const std::string archive = Folder() + "/archive.zip";
  const std::string out = Folder() + "/out";
  if (!tavro::fuzz::WriteScratchFile(archive.c_str(), bytes.data(), bytes.size())) std::abort();
  tavro::pipeline::ExtractZipArchive(archive, out, nullptr);
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
    const std::string name = entry.path().filename().string();
    if (name != "archive.zip" && name != "out") std::abort();
  }
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  return 0;
}
