#ifndef TAVRO_PSFILTER_TESTS_FILTER_HARNESS_H
#define TAVRO_PSFILTER_TESTS_FILTER_HARNESS_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/plist.h"
#include "testsupport/scoped_env.h"
#include "psfilter/tavrocupsfilter.h"

namespace psfilter_test {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string Fixture(const std::string& name) {
  return ReadAll(fs::path(PSFILTER_FIXTURES) / name);
}

// A private system root with the shared cache folder and a system version file,
// so the filter never looks at the real /Library.
class SystemRoot {
 public:
  explicit SystemRoot(const char* productVersion = "10.15.7") {
    char tmpl[] = "/tmp/psfilterrootXXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(cache());
    fs::create_directories(root_ / "System/Library/CoreServices");
    if (productVersion != nullptr) {
      tavro::plist::Value v = tavro::plist::Value::MakeDict();
      v.dict.emplace_back("ProductVersion", tavro::plist::Value::MakeString(productVersion));
      tavro::plist::WriteFileAtomic((root_ / "System/Library/CoreServices/SystemVersion.plist").string(), v);
    }
    env_.emplace("TAVRO_SYSTEM_ROOT", root_.c_str());
  }
  ~SystemRoot() {
    env_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path cache() const { return root_ / "Library/Caches/ZUV"; }

  // Writes a transfer file of (code, text) pairs into the cache folder and
  // returns the option value that names it.
  std::string TransferFile(const std::string& name, const std::vector<std::pair<int, std::string>>& items) {
    tavro::plist::Value arr = tavro::plist::Value::MakeArray();
    for (const auto& [code, text] : items) {
      arr.array.push_back(tavro::plist::Value::MakeInteger(code));
      arr.array.push_back(tavro::plist::Value::MakeData(text));
    }
    fs::path p = cache() / name;
    tavro::plist::WriteFileAtomic(p.string(), arr);
    return p.string();
  }

 private:
  fs::path root_;
  std::optional<tavro::testing::ScopedEnv> env_;
};

struct FilterRun {
  int status = -1;
  std::string out;
};

// Runs the filter core like CUPS would run the program, with `input` as its
// standard input.
inline FilterRun RunFilter(const std::string& input, const std::string& options,
                           const std::string& user = "ann", const char* extraArg = nullptr,
                           const std::string& title = "job") {
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  std::vector<const char*> argv = {"tavrocupsfilter", "42", user.c_str(), title.c_str(), "1",
                                   options.c_str()};
  if (extraArg) argv.push_back(extraArg);
  FilterRun r;
  r.status = tavro::psfilter::RunTavroCupsFilter(static_cast<int>(argv.size()), argv.data(), in, out);
  std::fflush(out);
  std::rewind(out);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) r.out.append(buf, n);
  std::fclose(in);
  std::fclose(out);
  return r;
}

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace psfilter_test

#endif
