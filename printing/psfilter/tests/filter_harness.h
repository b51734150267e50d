// Runs the filter core the way CUPS runs the program, inside a private system root.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/plist.h"
#include "psfilter/tavrocupsfilter.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace psfilter_test {

namespace fs = std::filesystem;

using tavro::testing::ReadFile;
using tavro::testing::WriteFile;

inline std::string Fixture(const std::string& name) {
  return ReadFile(std::string(PSFILTER_FIXTURES) + "/" + name);
}

// Everything a stream holds, read from its start.
inline std::string DrainStream(FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stream)) > 0) bytes.append(buf, n);
  return bytes;
}

// A stream to read `bytes` from, from its start; the caller closes it.
inline FILE* StreamOf(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// A private system root with the shared cache folder and a system version file,
// so the filter never looks at the machine's own folders.
class SystemRoot {
 public:
  explicit SystemRoot(const char* productVersion = "10.15.7")
      : dir_("psfilterroot"), root_(dir_.path()) {
    env_.emplace("TAVRO_SYSTEM_ROOT", root_.c_str());
    fs::create_directories(cache());
    fs::create_directories(versionFile().parent_path());
    if (productVersion != nullptr) {
      tavro::plist::Value v = tavro::plist::Value::MakeDict();
      v.dict.emplace_back("ProductVersion", tavro::plist::Value::MakeString(productVersion));
      tavro::plist::WriteFileAtomic(versionFile().string(), v);
    }
  }
  const fs::path& root() const { return root_; }
  // The shared cache folder, as the platform layer maps it beneath this root.
  fs::path cache() const { return tavro::paths::CacheFolderDirectory(); }
  fs::path versionFile() const { return tavro::paths::SystemVersionFilePath(); }

  // Writes a transfer file of (code, text) pairs into the cache folder and
  // returns the option value that names it.
  std::string TransferFile(const std::string& name,
                           const std::vector<std::pair<int, std::string>>& items) {
    std::vector<std::pair<int, tavro::plist::Value>> values;
    for (const auto& [code, text] : items)
      values.emplace_back(code, tavro::plist::Value::MakeData(text));
    return TransferFileOf(name, values);
  }
  // The same with items of any kind, as a dialog may write them (an empty data item,
  // a number or a flag where a text belongs).
  std::string TransferFileOf(const std::string& name,
                             const std::vector<std::pair<int, tavro::plist::Value>>& items) {
    tavro::plist::Value arr = tavro::plist::Value::MakeArray();
    for (const auto& [code, item] : items) {
      arr.array.push_back(tavro::plist::Value::MakeInteger(code));
      arr.array.push_back(item);
    }
    fs::path p = cache() / name;
    tavro::plist::WriteFileAtomic(p.string(), arr);
    return p.string();
  }

 private:
  tavro::testing::TempDir dir_;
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
                           const std::string& title = "job",
                           long capacity = tavro::psfilter::kFilterBufferCapacity) {
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  std::vector<const char*> argv = {"tavrocupsfilter", "42", user.c_str(),
                                   title.c_str(),     "1",  options.c_str()};
  if (extraArg) argv.push_back(extraArg);
  FilterRun r;
  r.status = tavro::psfilter::RunTavroCupsFilter(static_cast<int>(argv.size()), argv.data(), in,
                                                 out, capacity);
  r.out = DrainStream(out);
  std::fclose(in);
  std::fclose(out);
  return r;
}

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

}  // namespace psfilter_test
