// Shared fixture of the filter's unit tests: a system root of its own (so that the cache
// folder lives in a temporary folder), standard error captured around a call, and the
// entries of the captured "PPD:" lines.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testsupport/scoped_env.h"

std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);  // lstat: links count

// Runs fn with fd 2 redirected into a temporary file and returns what was written.
template <class Fn>
std::string CaptureStderr(Fn&& fn);

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string Finish();

 private:
  int saved_ = -1;
  FILE* file_ = nullptr;
};

template <class Fn>
std::string CaptureStderr(Fn&& fn) {
  StderrCapture capture;
  fn();
  return capture.Finish();
}

// Every entry of the "PPD:" lines, reassembled: entry name (without "ZU") -> payload.
std::map<std::string, std::string> EntriesOf(const std::string& stderrText);
std::string Wide(const std::wstring& text);  // a wide text as its entry payload

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string root_;
  std::string cache_;  // mapped cache folder
  std::string outside_;  // a folder beside the system root that jobs must never touch

  std::string WriteJob(const std::vector<std::string>& dataLines,
                       const std::string& header = "#CUPS-COMMAND");
  std::string CachePath(const std::string& name) const { return cache_ + "/" + name; }
  void PutCacheFile(const std::string& name, const std::string& content);
  // Runs the filter's main flow with the title and a job file; stderr captured.
  std::string RunFilter(const std::string& title, const std::string& jobFile,
                        int* exitStatus = nullptr);

 private:
  std::optional<tavro::testing::ScopedEnv> rootEnv_;
  int jobCount_ = 0;
};
