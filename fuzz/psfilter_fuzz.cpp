// Fuzz target for tavrocupsfilter: the job's bytes, its options and the items of a
// print-dialog transfer file.
//
// Input layout: one byte of flags, the options line up to "\n", transfer items as
// lines "<code> <text>" ("\n" in the text written as \n) up to an empty line, then
// the job. Flag bit 0 runs the job through a buffer of two kilobytes, else of sixteen,
// so that the fuzzer's short inputs cross buffer boundaries.
//
// A filter run is one process per job; here one process runs a job per input, so what a run
// pays once must not be paid per input: the small buffer settings keep the job's buffers in
// heap memory (no huge-page mapping made and unmapped per input, and the sanitizer sees their
// ends) and the transfer file is written without flushing it to the disk.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/shared_folder.h"
#include "psfilter/tavrocupsfilter.h"
#include "scratch_folder.h"

namespace {

// The run's folder is the system root of the transfer files.
const char* const gRoot = tavro::fuzz::ScratchFolder("psfilter-fuzz");

// The cache folder beneath the private root, made on first use.
const std::string& CacheFolder() {
  static std::string cache;
  if (cache.empty()) {
    setenv("TAVRO_SYSTEM_ROOT", gRoot, 1);
    cache = tavro::paths::CacheFolderDirectory();
    if (!tavro::shared_folder::EnsureSharedFolder(cache)) {
      // The failed mkdir's errno is left as it was: no inode left beneath the scratch folder
      // is TMPDIR's fault, not the filter's.
      tavro::fuzz::FailWhenFull(errno);
      abort();
    }
  }
  return cache;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

// Each input allocates afresh what a filter run allocates once; with the sanitizer's default
// quarantine (256 MB of freed memory held back) every allocation faults in new pages. The
// fill of fresh blocks stays: it is what makes a read of memory never written show. The
// environment's ASAN_OPTIONS still overrides this.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& cache = CacheFolder();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  size_t nl = rest.find('\n');
  std::string options = rest.substr(0, nl);
  rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
  if (options.size() > 4096) options.resize(4096);

  tavro::plist::Value items = tavro::plist::Value::MakeArray();
  while (!rest.empty()) {
    nl = rest.find('\n');
    std::string line = rest.substr(0, nl);
    rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    if (line.empty()) break;
    char* end = nullptr;
    long code = std::strtol(line.c_str(), &end, 10);
    size_t textAt = static_cast<size_t>(end - line.c_str());
    if (textAt < line.size() && line[textAt] == ' ') ++textAt;
    if (code == 900) continue;  // an output file would hide the output from the check below
    items.array.push_back(tavro::plist::Value::MakeInteger(code));
    items.array.push_back(tavro::plist::Value::MakeData(Unescape(line.substr(textAt))));
  }
  const std::string transfer = cache + "/fuzz.plist";
  if (!items.array.empty()) {
    const std::string text = tavro::plist::ToXml(items);
    if (!tavro::fuzz::WriteScratchFile(transfer.c_str(), text.data(), text.size())) abort();
    options += " ZUV.PSData=" + transfer;
  }

  FILE* in = rest.empty() ? fopen("/dev/null", "rb") : fmemopen(rest.data(), rest.size(), "rb");
  char* outBuf = nullptr;
  size_t outLen = 0;
  FILE* out = open_memstream(&outBuf, &outLen);
  const char* argv[] = {"tavrocupsfilter", "1", "fuzzer", "job", "1", options.c_str()};
  long capacity = (flags & 1) ? 2048 : 16384;
  int status = tavro::psfilter::RunTavroCupsFilter(6, argv, in, out, capacity);
  fclose(out);
  fclose(in);
  unlink(transfer.c_str());

  if (status != 0) abort();
  // A job without any '%' has no DSC comment and no page-setup sequence: every
  // byte must come out as it went in.
  if (items.array.empty() && memchr(rest.data(), '%', rest.size()) == nullptr &&
      (outLen != rest.size() || memcmp(outBuf, rest.data(), outLen) != 0))
    abort();
  // Nothing is lost: only deletions and the viewing-orientation rule shorten a job.
  bool deletes = false;
  for (size_t i = 0; i + 1 < items.array.size(); i += 2)
    deletes = deletes || items.array[i].integer == -9;
  if (!deletes && outLen < rest.size() && rest.find("%%ViewingOrientation: ") == std::string::npos)
    abort();
  free(outBuf);
  return 0;
}
