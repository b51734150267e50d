/*
 * Helpers behind the filter's unit tests. FilterTest gives each test its own mkdtemp folder
 * holding a system root and a sibling outside folder, and points TAVRO_SYSTEM_ROOT at the root.
 * WriteJob writes numbered job files beside the root. RunFilter calls RunCFFilter with CUPS-style
 * arguments while a StderrCapture redirects fd 2 into a temporary file. EntriesOf then rebuilds
 * whole entries from that text, so tests compare payloads instead of single pieces.
 */
#include "FilterTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChunkedReader.h"
#include "CommandDispatch.h"

namespace fs = std::filesystem;

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat, not stat, so a link whose target is gone still reports true and a link is never looked
  // through.
  return lstat(path.c_str(), &st) == 0;
}

StderrCapture::StderrCapture() {
  // Flushing first keeps output buffered before the capture out of the file; Finish flushes again
  // so the call's own output does land in it.
  std::fflush(stderr);
  file_ = std::tmpfile();
  saved_ = dup(2);
  dup2(fileno(file_), 2);
}

StderrCapture::~StderrCapture() {
  // Finish sets file_ to null, so an explicit Finish followed by destruction restores fd 2 only
  // once.
  if (file_ != nullptr) Finish();
}

std::string StderrCapture::Finish() {
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  std::rewind(file_);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
  std::fclose(file_);
  file_ = nullptr;
  return text;
}

std::map<std::string, std::string> EntriesOf(const std::string& stderrText) {
  std::map<std::string, std::string> items = chunked::ParsePpdMessages(stderrText);
  std::set<std::string> names;
  for (const auto& [keyword, value] : items) {
    // Names are found from each entry's first piece only. For example, "ZUBidiData0000" (14
    // characters) gives substr(2, 8), which is "BidiData". The set drops duplicates before
    // reassembly.
    if (keyword.size() > 6 && keyword.compare(0, 2, "ZU") == 0 &&
        keyword.compare(keyword.size() - 4, 4, "0000") == 0)
      names.insert(keyword.substr(2, keyword.size() - 6));
  }
  std::map<std::string, std::string> entries;
  for (const auto& name : names) {
    std::string payload;
    EXPECT_TRUE(chunked::ReassembleEntry(items, "ZU" + name, payload)) << name;
    entries[name] = payload;
  }
  return entries;
}

std::string Wide(const std::wstring& text) { return chunked::PayloadFromWide(text); }

void FilterTest::SetUp() {
  char tmpl[] = "/tmp/tavro-cffilter-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string base = tmpl;
  root_ = base + "/root";
  outside_ = base + "/outside";
  fs::create_directories(root_);
  fs::create_directories(outside_);
  rootEnv_.emplace("TAVRO_SYSTEM_ROOT", root_.c_str());
  cache_ = root_ + "/Library/Caches/ZUV";
}

void FilterTest::TearDown() {
  rootEnv_.reset();
  std::error_code ec;
  // root_'s parent is the mkdtemp folder, so the root, the outside folder and the job files all
  // go; errors are swallowed through ec.
  fs::remove_all(fs::path(root_).parent_path(), ec);
}

std::string FilterTest::WriteJob(const std::vector<std::string>& dataLines,
                                 const std::string& header) {
  std::string path = fs::path(root_).parent_path().string() + "/job" +
                     std::to_string(++jobCount_);
  std::ofstream out(path, std::ios::binary);
  out << header << "\n";
  for (const auto& l : dataLines) out << l << "\n";
  return path;
}

void FilterTest::PutCacheFile(const std::string& name, const std::string& content) {
  fs::create_directories(cache_);
  std::ofstream(CachePath(name), std::ios::binary) << content;
}

std::string FilterTest::RunFilter(const std::string& title, const std::string& jobFile,
                                  int* exitStatus) {
  // Arguments follow CUPS filter order (job id, user, title, copies, options, file). argv points
  // into these strings, so args must outlive the call, and argc is their count of seven.
  std::vector<std::string> args = {"TavroCFFilter", "12", "user", title, "1", "", jobFile};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = 0;
  std::string err = CaptureStderr([&] { status = RunCFFilter(7, argv.data()); });
  if (exitStatus != nullptr) *exitStatus = status;
  return err;
}
