// The sw_vers, md5 and plistbuddy stand-ins, run as the system runs them.
#include <gtest/gtest.h>

#include <string>

#include "platform/md5.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

using RunResult = tavro::process::Result;
// Runs a command and waits for it, with default options unless others are given.
RunResult RunTool(const std::vector<std::string>& argv, const tavro::process::Options& o = {}) {
  return tavro::process::Run(argv, o);
}
using tavro::testing::TempDir;
using tavro::testing::WriteFile;

// Full path of a tool in the folder that TAVRO_TOOLS_DIR names.
std::string Tool(const char* name) { return std::string(TAVRO_TOOLS_DIR) + "/" + name; }

// Captures standard error into Result::error, for cases that check the error text.
tavro::process::Options WithError() {
  tavro::process::Options o;
  o.captureError = true;
  return o;
}

tavro::process::Options WithInput(const std::string& bytes) {
  tavro::process::Options o;
  o.input = bytes;
  return o;
}

TEST(SwVers, PrintsTheVersionFileOrFails) {
  TempDir root;
  // The system root points at an empty folder, so the first run finds no version file.
  tavro::testing::ScopedEnv env("TAVRO_SYSTEM_ROOT", root.path().c_str());
  auto r = RunTool({Tool("sw_vers")}, WithError());
  EXPECT_EQ(r.exitCode(), 1) << "no version file";
  EXPECT_EQ(r.output, "");

  ASSERT_TRUE(WriteFile(root.mkdir("System/Library/CoreServices") + "/SystemVersion.plist",
                        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                        "<key>ProductName</key><string>Mac OS X</string>"
                        "<key>ProductVersion</key><string>10.13.6</string>"
                        "<key>ProductBuildVersion</key><string>17G65</string></dict></plist>"));
  // Each value is printed after its label and a tab, and ProductBuildVersion is labelled
  // BuildVersion.
  r = RunTool({Tool("sw_vers")});
  EXPECT_EQ(r.exitCode(), 0);
  EXPECT_EQ(r.output, "ProductName:\tMac OS X\nProductVersion:\t10.13.6\nBuildVersion:\t17G65\n");
}

TEST(Md5Tool, OutputFormsTable) {
  TempDir tmp;
  // Spaces, "=" and parentheses in the name check that the tool prints file names verbatim inside
  // its own "MD5 (...)" form.
  const std::string file = tmp.file("a = (b).pkg");
  ASSERT_TRUE(WriteFile(file, "abc"));
  const std::string h = "900150983cd24fb0d6963f7d28e17f72";
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string output;
  };
  // The plain form is "MD5 (name) = digest", -q prints the digest alone, -r puts the digest before
  // the name, and -s hashes its argument and shows it quoted. A missing file, an unknown option or
  // -s without a string ends with status 1.
  const Case cases[] = {
      {{file}, 0, "MD5 (" + file + ") = " + h + "\n"},
      {{"-q", file}, 0, h + "\n"},
      {{"-r", file}, 0, h + " " + file + "\n"},
      {{"-s", "abc"}, 0, "MD5 (\"abc\") = " + h + "\n"},
      {{"-q", "-s", ""}, 0, "d41d8cd98f00b204e9800998ecf8427e\n"},
      {{"-r", "-s", "abc"}, 0, h + " \"abc\"\n"},
      {{tmp.file("missing")}, 1, ""},
      {{"-x"}, 1, ""},
      {{"-s"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{Tool("md5")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunTool(argv, WithError());
    EXPECT_EQ(r.exitCode(), c.exit) << argv.back();
    EXPECT_EQ(r.output, c.output) << argv.back();
    // Every failure must also explain itself on standard error.
    if (c.exit != 0) {
      EXPECT_NE(r.error, "") << argv.back();
    }
  }
  // With no file and no -s, the tool hashes its standard input.
  const auto r = RunTool({Tool("md5")}, WithInput("abc"));
  EXPECT_EQ(r.output, h + "\n") << "standard input";
}

TEST(Md5Tool, AgreesWithMd5sumAndTheModule) {
  TempDir tmp;
  std::string bytes;
  // Some hundred thousand lines make the input span many hash blocks, not just one.
  for (int i = 0; i < 100000; ++i) bytes += std::to_string(i * 7919) + "\n";
  ASSERT_TRUE(WriteFile(tmp.file("x=y"), bytes));
  const auto tool = RunTool({Tool("md5"), "-q", tmp.file("x=y")});
  const auto peer = RunTool({"md5sum", tmp.file("x=y")});
  ASSERT_TRUE(tool.succeeded());
  ASSERT_TRUE(peer.succeeded());
  // md5sum prints the digest first, so its first 32 characters are the hex digest.
  EXPECT_EQ(tool.output, peer.output.substr(0, 32) + "\n");
  // value_or("?") turns a failed read into a mismatch instead of an exception.
  EXPECT_EQ(tool.output, tavro::md5::OfFile(tmp.file("x=y")).value_or("?") + "\n");
}

class PlistBuddy : public ::testing::Test {
 protected:
  // Writes an XML plist with a string, a negative integer, a boolean, a nested dict holding a
  // UTF-8 name and a two-item array. It also writes a binary plist holding two of the same keys
  // with other values.
  void SetUp() override {
    xml_ = tmp_.file("Info.plist");
    ASSERT_TRUE(
        WriteFile(xml_,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleVersion</key><string>5.1.0.1234</string>"
                  "<key>Count</key><integer>-3</integer>"
                  "<key>On</key><true/>"
                  "<key>Inner</key><dict><key>Name</key><string>Caf\xc3\xa9</string></dict>"
                  "<key>List</key><array><string>a</string><string>b</string></array>"
                  "</dict></plist>\n"));
    // The binary form, as the system's own plists often are.
    binary_ = tmp_.file("binary.plist");
    // python3's plistlib writes the binary form, so python3 must be on the path; the assertion
    // fails the test otherwise.
    const auto r = RunTool({"python3", "-c",
                            "import plistlib,sys; plistlib.dump({'CFBundleVersion': '6.3.0.001', "
                            "'Inner': {'Name': 'bin'}}, open(sys.argv[1], 'wb'), "
                            "fmt=plistlib.FMT_BINARY)",
                            binary_});
    ASSERT_TRUE(r.succeeded());
  }
  TempDir tmp_;
  std::string xml_, binary_;
};

TEST_F(PlistBuddy, PrintTable) {
  struct Case {
    std::string command;
    std::string file;
    int exit;
    std::string output;
    std::string error;
  };
  const std::string missing = tmp_.file("missing.plist");
  // Key paths join with ":", and array indexes count from 0, so ":List:1" is "b". A dict prints as
  // "Dict {" with four-space indented entries. An absent key, an index past the end, a path
  // through a string and a missing file all give the same message and status 1.
  const Case cases[] = {
      {"Print :CFBundleVersion", xml_, 0, "5.1.0.1234\n", ""},
      {"Print :Count", xml_, 0, "-3\n", ""},
      {"Print :On", xml_, 0, "true\n", ""},
      {"Print :Inner:Name", xml_, 0, "Caf\xc3\xa9\n", ""},
      {"Print :List:1", xml_, 0, "b\n", ""},
      {"Print :Inner", xml_, 0, "Dict {\n    Name = Caf\xc3\xa9\n}\n", ""},
      {"Print :CFBundleVersion", binary_, 0, "6.3.0.001\n", ""},
      {"Print :Inner:Name", binary_, 0, "bin\n", ""},
      {"Print :Nope", xml_, 1, "", "Print: Entry, \":Nope\", Does Not Exist\n"},
      {"Print :List:2", xml_, 1, "", "Print: Entry, \":List:2\", Does Not Exist\n"},
      {"Print :CFBundleVersion:x", xml_, 1, "",
       "Print: Entry, \":CFBundleVersion:x\", Does Not Exist\n"},
      {"Print :CFBundleVersion", missing, 1, "",
       "Print: Entry, \":CFBundleVersion\", Does Not Exist\n"},
  };
  for (const auto& c : cases) {
    const auto r = RunTool({Tool("plistbuddy"), "-c", c.command, c.file}, WithError());
    EXPECT_EQ(r.exitCode(), c.exit) << c.command;
    EXPECT_EQ(r.output, c.output) << c.command;
    EXPECT_EQ(r.error, c.error) << c.command;
  }
}

TEST_F(PlistBuddy, RefusesOtherCommands) {
  // Commands that would change the file, and a misspelt Print, must all end with status 1.
  for (const char* command : {"Set :CFBundleVersion 1", "Delete :On", "Printx"}) {
    const auto r = RunTool({Tool("plistbuddy"), "-c", command, xml_}, WithError());
    EXPECT_EQ(r.exitCode(), 1) << command;
  }
  // The file still holds its original version after the refused commands.
  EXPECT_NE(tavro::testing::ReadFile(xml_).find("5.1.0.1234"), std::string::npos);
}

}  // namespace
