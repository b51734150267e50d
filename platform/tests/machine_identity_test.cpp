// The machine identifier and the default browser.
#include "platform/machine_identity.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

namespace mi = tavro::machine_identity;
using tavro::testing::ScopedEnv;

// Each case writes etc/machine-id under a temporary root that TAVRO_SYSTEM_ROOT points at.
// Thirty-two hex digits, in either case and with or without a final newline, come back uppercased
// and grouped 8-4-4-4-12. Thirty-one or thirty-four digits, a non-hex letter, a path-like text, an
// empty file or no file all give an empty string.
TEST(MachineIdentity, MachineUuidTable) {
  tavro::testing::TempDir root;
  root.mkdir("etc");
  ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
  struct Case {
    const char* content;  // null: no file
    const char* want;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789ABCDEF\n", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"0123456789abcdef0123456789abcdef", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {nullptr, ""},
      {"", ""},
      {"0123456789abcdef0123456789abcde\n", ""},
      {"0123456789abcdef0123456789abcdefff\n", ""},
      {"0123456789abcdef0123456789abcdeg\n", ""},
      {"../../etc/passwd", ""},
  };
  for (const auto& c : cases) {
    std::string path = root.file("etc/machine-id");
    // Removing the file first makes the null-content case really have no file, instead of the
    // previous case's file.
    std::remove(path.c_str());
    if (c.content) tavro::testing::WriteFile(path, c.content);
    EXPECT_EQ(mi::MachineUuid(), c.want) << (c.content ? c.content : "(none)");
  }
}

// Each case writes a shell script as xdg-settings. A trailing ".desktop" and spaces are stripped,
// and a bare name is kept. Empty output, a non-zero exit even after printing, or no tool at all
// give an empty string.
TEST(MachineIdentity, DefaultBrowserTable) {
  tavro::testing::TempDir bin;
  std::string tool = bin.file("xdg-settings");
  // Only the test's folder: a real xdg-settings must not answer.
  ScopedEnv env("PATH", bin.path().c_str());
  struct Case {
    const char* script;  // null: no tool
    const char* want;
  };
  const Case cases[] = {
      {"[ \"$1 $2\" = \"get default-web-browser\" ] && echo firefox-esr.desktop", "firefox-esr"},
      {"echo 'chromium.desktop  '", "chromium"},
      {"echo plain-name", "plain-name"},
      {"echo", ""},
      {"echo firefox.desktop; exit 2", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    std::remove(tool.c_str());
    if (c.script) {
      tavro::testing::WriteFile(tool, std::string("#!/bin/sh\n") + c.script + "\n");
      ::chmod(tool.c_str(), 0755);
    }
    EXPECT_EQ(mi::DefaultBrowserName(), c.want) << (c.script ? c.script : "(none)");
  }
}

}  // namespace
