// The filter tests' fixture and readers of what the filter wrote.
#include "filter_test_support.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "serverdata/testing/chunked_reader.h"

namespace fs = std::filesystem;

// lstat does not follow symbolic links, so a link counts as existing even when its target is
// missing.
bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The first pass takes each keyword of the form "ZU<name>0000", the first piece of an entry, and
// strips the prefix and the four digits: ZUPopupJnData0000 gives PopupJnData. The size check keeps
// the name non-empty. A failed reassembly fails the test, but the entry is still stored with
// whatever payload came back.
std::map<std::string, std::string> EntriesOf(const std::string& stderrText) {
  std::map<std::string, std::string> items = tavro::chunked::ParsePpdMessages(stderrText);
  std::set<std::string> names;
  for (const auto& [keyword, value] : items) {
    if (keyword.size() > 6 && keyword.compare(0, 2, "ZU") == 0 &&
        keyword.compare(keyword.size() - 4, 4, "0000") == 0)
      names.insert(keyword.substr(2, keyword.size() - 6));
  }
  std::map<std::string, std::string> entries;
  for (const auto& name : names) {
    std::string payload;
    EXPECT_TRUE(tavro::chunked::ReassembleEntry(items, "ZU" + name, payload)) << name;
    entries[name] = payload;
  }
  return entries;
}

std::string Wide(const std::wstring& text) { return tavro::chunked::PayloadFromWide(text); }

std::string CurrentUserName() {
  const passwd* entry = getpwuid(geteuid());
  // An empty name when the user has no passwd entry.
  return entry != nullptr ? entry->pw_name : "";
}

// The system-root variable points at a folder inside the temporary directory, so the cache path
// computed from it is inside that directory too.
void FilterTest::SetUp() {
  base_.emplace("tavro-cffilter");
  root_ = base_->mkdir("root");
  outside_ = base_->mkdir("outside");
  rootEnv_.emplace("TAVRO_SYSTEM_ROOT", root_.c_str());
  cache_ = root_ + "/Library/Caches/ZUV";
  services_.resolveHostName = [](const std::string& host) { return host == "printserver.example"; };
  user_ = CurrentUserName();
}

// Undoes SetUp in reverse order: the variable is restored first, then the temporary directory is
// removed.
void FilterTest::TearDown() {
  rootEnv_.reset();
  base_.reset();
}

std::string FilterTest::WriteJob(const std::vector<std::string>& dataLines,
                                 const std::string& header) {
  std::string text = header + "\n";
  for (const auto& l : dataLines) text += l + "\n";
  // The counter gives every job of a test its own file: job1, job2, and so on.
  std::string path = base_->file("job" + std::to_string(++jobCount_));
  EXPECT_TRUE(tavro::testing::WriteFile(path, text));
  return path;
}

void FilterTest::PutCacheFile(const std::string& name, const std::string& content) {
  fs::create_directories(cache_);
  ASSERT_TRUE(tavro::testing::WriteFile(CachePath(name), content));
}

std::string FilterTest::RunFilter(const std::string& title, const std::string& jobFile,
                                  int* exitStatus) {
  // The argument order follows a CUPS filter's: program, job id, user, title, copies, options,
  // file. argc 7 does not count the closing null.
  std::vector<std::string> args = {"TavroCFFilter", "12", user_, title, "1", "", jobFile};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = 0;
  std::string err = CaptureStderr([&] { status = RunCFFilter(7, argv.data(), services_); });
  if (exitStatus != nullptr) *exitStatus = status;
  return err;
}
