/*
 * Runs one print job through the filter. It takes the job's user from argv[2], the options from
 * argv[5] and an optional input file from argv[6], and parses the options itself. It builds the
 * insertion list from the transfer files named by matching options, followed by the special
 * insertions. Each code/text pair in that list registers search records with the injector, and a
 * pair may switch the output to a file in the shared cache folder or set the landscape and Acrobat
 * flags. The input then passes through a FilterIOBuffer in cycles: fill the buffer, apply fixups,
 * deletions and injections, then write out all but a kept tail.
 */
#include "psfilter/tavrocupsfilter.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "boyer_moore.h"
#include "filter_io_buffer.h"
#include "filter_state.h"
#include "injector.h"
#include "insertions.h"
#include "job_options.h"
#include "platform/shared_folder.h"

namespace tavro::psfilter {

namespace {

constexpr char kVersionLine[] = "tavrocupsfilter version 1.8.01 (turbo, PowerPC)\n";
// 1 MiB, the pipe size EnlargePipe asks for.
constexpr int kPipeBytes = 1024 * 1024;
constexpr char kOrientationOption[] =
    "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.";

// The output file named by the dialog: a plain name in the shared cache folder, made
// there new or, when the name is an earlier plain file with a single link, emptied;
// never reached through a link.
FILE* OpenOutputFile(FilterState& state, const std::string& text) {
  // Rebuilding from c_str() drops everything from the first NUL byte on, so the checks below see
  // only the C string.
  std::string path(text.c_str());  // the dialog hands over a C string
  if (path.size() > 1023) {
    state.Log("Output file path too long (%zu bytes), writing to standard output", path.size());
    return nullptr;
  }
  std::string name;
  // Preset so that the log shows EACCES when NameInCacheFolder refuses the path and no open is
  // tried.
  errno = EACCES;
  FILE* f = nullptr;
  if (NameInCacheFolder(path, &name))
    f = RewriteStream(state.CacheFolder(), name, shared_folder::SharedFolder::IfMissing::kCreate,
                      0600);
  if (f == nullptr)
    state.Log("Output file \"%s\" refused or not opened (%d), writing to standard output",
              path.c_str(), errno);
  return f;
}

}  // namespace

namespace {

// A pipe between two filters holds 64 KiB by default, so a 128 KiB cycle would
// take several reads, writes and wake-ups of the other side; a larger pipe lets
// each go in one. Other descriptors (files, terminals, sockets) are left alone.
void EnlargePipe(FILE* stream) {
  const int fd = stream != nullptr ? fileno(stream) : -1;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // The pipe only grows, never shrinks. A failed F_GETPIPE_SZ returns -1, which still leads to the
  // set attempt, and a failed set is ignored.
  if (fcntl(fd, F_GETPIPE_SZ) < kPipeBytes) (void)fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

}  // namespace

void UnbufferInput(FILE* input) {
  // The buffer asks for whole blocks of about 128 KiB; through stdio's own 4 KiB
  // buffer each such fill would take two reads and a copy.
  std::setvbuf(input, nullptr, _IONBF, 0);
}

// Uses the default capacity; the overload below lets a caller choose the buffer's capacity.
int RunTavroCupsFilter(int argc, const char* const* argv, FILE* standardInput,
                       FILE* standardOutput) {
  return RunTavroCupsFilter(argc, argv, standardInput, standardOutput, kFilterBufferCapacity);
}

int RunTavroCupsFilter(int argc, const char* const* argv, FILE* standardInput, FILE* standardOutput,
                       long bufferCapacity) {
  // A missing or null argument reads as "", so the string calls below never receive null.
  auto arg = [&](int i) -> const char* { return i < argc && argv[i] != nullptr ? argv[i] : ""; };

  FILE* input = standardInput;
  bool inputIsFile = false;
  if (argc > 6) {
    input = std::fopen(argv[6], "rb");
    // An input file that cannot be opened ends the job with status 1 before anything is written.
    if (input == nullptr) return 1;
    UnbufferInput(input);
    inputIsFile = true;
  }
  // "-v" only prints the version line; the input opened above is closed again before returning.
  if (std::strcmp(arg(1), "-v") == 0) {
    std::fputs(kVersionLine, standardOutput);
    std::fflush(standardOutput);
    if (inputIsFile) std::fclose(input);
    return 0;
  }

  FilterState state;
  OpenDebuggingFiles(state);
  SetupScanners(state);
  auto injector = std::make_unique<InjectorData>(state);

  for (int i = 0; i < argc; ++i) state.Log("argv[%d] = \"%s\"", i, arg(i));

  JobOptions jobOptions(arg(5));
  cups_option_t* options = jobOptions.data();
  const int count = jobOptions.count();
  state.Log("Dumping options now");
  state.gNumberUp = 1;
  state.gPMOrientation = -1;
  state.Log("main gNumberUp inited to %d, gPMOrientation inited to %d", 1, -1);

  InsertionList insertionList;
  for (int i = 0; i < count; ++i) {
    const char* name = options[i].name ? options[i].name : "";
    const char* value = options[i].value ? options[i].value : "";
    state.Log("%d. %s = \"%s\"", i, name, value);
    // Values "1" and "3" map to 1, and "2" and "4" map to 2. Any other value keeps the earlier
    // setting, so a lone "5" leaves -1.
    if (std::strcmp(name, kOrientationOption) == 0) {
      int orientation = state.gPMOrientation;
      if (std::strcmp(value, "1") == 0 || std::strcmp(value, "3") == 0)
        orientation = 1;
      else if (std::strcmp(value, "2") == 0 || std::strcmp(value, "4") == 0)
        orientation = 2;
      state.gPMOrientation = orientation;
      state.Log("main page_format_ticket options[x].name %s, gPMOrientation set to %d", name,
                state.gPMOrientation);
    } else if (std::strcmp(name, "number-up") == 0) {
      // Only the exact texts "2", "4", "6", "9" and "16" count; "3", " 4" or "04" all give 1.
      int n = 1;
      for (int allowed : {2, 4, 6, 9, 16})
        if (std::strcmp(value, std::to_string(allowed).c_str()) == 0) n = allowed;
      state.gNumberUp = n;
      state.Log("main gNumberUp set to %d", state.gNumberUp);
    } else if (std::strstr(name, "ZURIPBooklet") != nullptr) {
      state.Log(std::strstr(value, "false") ? "ZURIPBooklet is false"
                                            : "ZURIPBooklet is not false");
    }
  }
  // An option name matches when it contains either spelling anywhere, and its value is then read
  // as a transfer file path.
  BoyerMoore dotName("ZUV.PSData", 10, nullptr, 0);
  BoyerMoore underscoreName("ZUV_PSData", 10, nullptr, 0);
  for (int i = 0; i < count; ++i) {
    const char* name = options[i].name ? options[i].name : "";
    long len = static_cast<long>(std::strlen(name));
    if (dotName.SearchIn(name, len) >= 0 || underscoreName.SearchIn(name, len) >= 0) {
      state.Log("Name Match");
      ExtractDataArray(state, options[i].value, insertionList, JobUserId(arg(2)));
    }
  }
  // The special insertions come after every transfer file's items, so their pairs are handled last
  // in the loop below.
  CreateSpecialInsertions(insertionList, options, count, arg(2));

  FILE* outputFile = nullptr;
  state.Log("Have %zu entries in insertionList.", insertionList.size());
  // Items go in pairs, a code and then its text; an odd last item has no text and is skipped.
  for (size_t i = 0; i + 1 < insertionList.size(); i += 2) {
    const int code = InsertionCode(insertionList, i);
    const InsertionItem& item = insertionList[i + 1];
    const std::string empty;
    const std::string& text = item.kind == InsertionItem::Kind::Bytes ? item.bytes : empty;
    // Each accepted output file replaces the previous one, which is closed. The first one closes
    // whatever gFileCapture held, and the file then becomes gFileCapture for the buffer.
    if (code == kOutputFileCode) {
      if (FILE* f = OpenOutputFile(state, text)) {
        if (outputFile != nullptr)
          std::fclose(outputFile);
        else if (state.gFileCapture != nullptr)
          std::fclose(state.gFileCapture);
        outputFile = f;
        state.gFileCapture = f;
      }
    }
    // Runs for every pair, including the output-file code and pairs with empty text; i + 1 is the
    // index of the text item.
    injector->BuildSearchRecordList(code, static_cast<long>(i + 1), insertionList);
    if (text.empty()) continue;
    // With n capped at 24, the length of the pattern, this matches only when the text begins with
    // the landscape comment.
    if (strnstr(text.data(), "%%Orientation: Landscape",
                static_cast<long>(text.size()) < 24 ? static_cast<long>(text.size()) : 24) >= 0) {
      state.gDidInjectLandscape = true;
      state.Log("gDidInjectLandscape = true");
    }
    // Unlike the landscape test, this searches the whole text, and it is set at most once.
    if (!state.sPtrACROBAT &&
        memmem(text.data(), text.size(), "*ZUSourceAppType ACROBAT", 24) != nullptr) {
      state.sPtrACROBAT = true;
      state.Log("Got '*ZUSourceAppType ACROBAT'");
    }
  }

  // Only pipes are enlarged: an input file named in argv[6] is left alone, and so is standard
  // output when a file takes the output.
  if (!inputIsFile) EnlargePipe(input);
  if (outputFile == nullptr) EnlargePipe(standardOutput);
  {
    // This scope ends the buffer's life before standard output is flushed and before the injector
    // and scanners are released.
    FilterIOBuffer buffer(bufferCapacity, state.gFileCapture, state.gInputFileCapture,
                          outputFile != nullptr, standardOutput);
    buffer.SetBatchedOutput(true);
    state.Log("enabled kViewOriOriStr");
    bool more = true;
    bool firstCycle = true;
    // Each cycle refills the buffer and then applies fixups, deletions and injection. The
    // viewing-orientation rule runs on the first cycle only.
    while (!std::feof(input) && !std::ferror(input) && more) {
      more = buffer.FillBuffer(input);
      ApplyPageSetupFixups(state, buffer, *injector);
      if (firstCycle) {
        ApplyViewingOrientationRule(state, buffer);
        state.Log("disabled kViewOriOriStr");
        firstCycle = false;
      }
      injector->UpdateExclusionZone(buffer);
      injector->ProcessDeletionSites(buffer);
      // New data is injected only when the scan for injection sites returns false.
      if (!injector->ScanForInjectionSites(buffer))
        injector->InjectNewData(buffer, insertionList, input);
      // The kept tail stays in the buffer and is seen again after the next fill.
      buffer.WriteButLeaveSome(kKeepBetweenCycles);
    }
    // Writes out whatever is still held once the input ends or FillBuffer reports no more.
    buffer.WriteBuffer(buffer.GetBufferSize());
  }
  std::fflush(standardOutput);

  injector.reset();
  ReleaseScanners(state);
  insertionList.clear();

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // User and system CPU times are each logged as seconds times one million plus microseconds.
  state.Log("userTime = %lld. systemtime = %lld microseconds elapsed. Exiting tavrocupsfilter",
            static_cast<long long>(usage.ru_utime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec,
            static_cast<long long>(usage.ru_stime.tv_sec) * 1000000LL + usage.ru_stime.tv_usec);
  if (inputIsFile) std::fclose(input);
  if (outputFile != nullptr) {
    std::fflush(outputFile);
    // The file was created with mode 0600 and is opened to 0666 only after all output is flushed.
    fchmod(fileno(outputFile), 0666);
  }
  CloseDebuggingFiles(state);
  return 0;
}

}  // namespace tavro::psfilter
