// The package format (folder or tar archive) and the pkgutil stand-in that lists it.
#include "platform/package_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace {

namespace pf = tavro::package_format;
using tavro::testing::WriteFile;

// Builds the folder form of a package in `dir` and returns the path that mkdir gave. Its
// PackageInfo has a comment line, spaces around one "=" and none around the other. Its Payload
// includes folder names with spaces, and it has a Scripts folder.
std::string MakePackageFolder(const tavro::testing::TempDir& dir, const std::string& name) {
  std::string pkg = dir.mkdir(name);
  WriteFile(pkg + "/PackageInfo", "# driver\nidentifier = com.zuv.driver\nversion=6.3.1\n");
  dir.mkdir(name + "/Payload/Applications/Tavro/zuv_pkg_version");
  WriteFile(pkg + "/Payload/Applications/Tavro/zuv_pkg_version/6.3.1", "");
  dir.mkdir(name + "/Payload/Library/Printers/Tavro Maker/M 1");
  WriteFile(pkg + "/Payload/Library/Printers/Tavro Maker/M 1/file", "x");
  dir.mkdir(name + "/Scripts");
  WriteFile(pkg + "/Scripts/postinstall", "#!/bin/sh\n");
  return pkg;
}

// The expected payload listing: "./"-relative paths with folders included, in plain string order,
// where each folder comes before what it holds. PackageInfo and Scripts are absent, because only
// what lies under Payload is listed.
const std::vector<std::string> kPayload = {
    ".",
    "./Applications",
    "./Applications/Tavro",
    "./Applications/Tavro/zuv_pkg_version",
    "./Applications/Tavro/zuv_pkg_version/6.3.1",
    "./Library",
    "./Library/Printers",
    "./Library/Printers/Tavro Maker",
    "./Library/Printers/Tavro Maker/M 1",
    "./Library/Printers/Tavro Maker/M 1/file",
};

// Ends every line with a newline, the form in which pkgutil prints its listing.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Makes an archive with python3's tarfile, so that names are exactly as given.
void MakeTar(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& files) {
  // Each file's content is placed inside a Python b'...' literal. The callers' "\\n" therefore
  // reaches Python as the escape \n and becomes a newline in the archived bytes.
  std::string script = "import io,sys,tarfile\nt=tarfile.open(sys.argv[1],'w')\n";
  for (const auto& f : files) {
    script += "d=" + std::string("b'") + f.second + "'\ni=tarfile.TarInfo('" + f.first +
              "')\ni.size=len(d)\nt.addfile(i,io.BytesIO(d))\n";
  }
  script += "t.close()\n";
  ASSERT_TRUE(tavro::process::Run({"python3", "-c", script, path}).succeeded());
}

// These are four forms of one package. The folder itself; a tar whose top entry is "." so names
// start with "./"; a gzipped tar of the top entries named bare; and a tar of files only, with no
// folder entries. All four must give the same payload, info and unpacked file. So Open has to drop
// "./", read gzip, and infer folders from file paths.
TEST(PackageFormat, FolderAndArchiveFormsTable) {
  tavro::testing::TempDir dir;
  std::string folder = MakePackageFolder(dir, "Driver.pkg");
  ASSERT_TRUE(
      tavro::process::Run({"tar", "-cf", dir.file("dot.tar"), "-C", folder, "."}).succeeded());
  ASSERT_TRUE(tavro::process::Run({"tar", "-czf", dir.file("plain.tgz"), "-C", folder,
                                   "PackageInfo", "Payload", "Scripts"})
                  .succeeded());
  MakeTar(dir.file("files-only.tar"),
          {{"PackageInfo", "identifier=com.zuv.driver\\nversion=6.3.1\\n"},
           {"Payload/Applications/Tavro/zuv_pkg_version/6.3.1", ""},
           {"Payload/Library/Printers/Tavro Maker/M 1/file", "x"}});
  for (const std::string& path :
       {folder, dir.file("dot.tar"), dir.file("plain.tgz"), dir.file("files-only.tar")}) {
    pf::Package package;
    std::string error;
    ASSERT_TRUE(package.Open(path, &error)) << path << ": " << error;
    // isArchive is expected true for exactly the three archive forms and false for the folder.
    EXPECT_EQ(package.isArchive(), path != folder) << path;
    EXPECT_EQ(package.PayloadFiles(), kPayload) << path;
    pf::PackageInfo info;
    ASSERT_TRUE(package.ReadInfo(&info, &error)) << path << ": " << error;
    EXPECT_EQ(info.identifier, "com.zuv.driver") << path;
    EXPECT_EQ(info.version, "6.3.1") << path;
    tavro::testing::TempDir work;
    // Unpack answers the unpacked package's folder, or an empty string with the reason in `error`.
    std::string unpacked = package.Unpack(work.path(), &error);
    ASSERT_FALSE(unpacked.empty()) << path << ": " << error;
    EXPECT_EQ(tavro::testing::ReadFile(unpacked + "/Payload/Library/Printers/Tavro Maker/M 1/file"),
              "x")
        << path;
  }
}

// Each bad input must fail Open with a non-empty reason: a missing path, an empty path, an entry
// climbing out with "..", an absolute entry, text that is no archive, and a character device.
TEST(PackageFormat, BadPackagesTable) {
  tavro::testing::TempDir dir;
  MakeTar(dir.file("dotdot.tar"),
          {{"PackageInfo", "identifier=a\\nversion=1\\n"}, {"Payload/../../escape", "x"}});
  MakeTar(dir.file("absolute.tar"), {{"/etc/escape", "x"}});
  WriteFile(dir.file("garbage.tar"), "not an archive at all, not even close");
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"missing", dir.file("none.pkg")},           {"empty path", ""},
      {"climbs out", dir.file("dotdot.tar")},      {"absolute", dir.file("absolute.tar")},
      {"not an archive", dir.file("garbage.tar")}, {"device", "/dev/null"},
  };
  for (const auto& c : cases) {
    pf::Package package;
    std::string error;
    EXPECT_FALSE(package.Open(c.path, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // Shows that the refused "../../escape" entry was not written into the test folder.
  EXPECT_FALSE(std::filesystem::exists(dir.file("escape")));
}

TEST(PackageFormat, PackageInfoTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* identifier;
    const char* version;
  };
  // Keys may carry spaces around them and lines may end in CRLF. Lines starting with "#" and lines
  // without "=" are skipped, so the commented "version=9" does not replace "2". A text lacking
  // either key, or an empty one, fails.
  const Case cases[] = {
      {"identifier=a.b\nversion=1.2\n", true, "a.b", "1.2"},
      {"  version = 2 \r\n identifier =x\n# version=9\nnoise\n", true, "x", "2"},
      {"identifier=a.b\n", false, "", ""},
      {"version=1\n", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    pf::PackageInfo info;
    // A null error pointer must be accepted.
    EXPECT_EQ(pf::ParsePackageInfo(c.text, &info, nullptr), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(info.identifier, c.identifier);
      EXPECT_EQ(info.version, c.version);
    }
  }
}

// For a folder and its tar, "--payload-files" prints kPayload one path per line, exits 0 and
// writes nothing to standard error. The space in "Driver Package.pkg" checks that the path arrives
// as one argument.
TEST(Pkgutil, PayloadFilesRoad) {
  tavro::testing::TempDir dir;
  std::string folder = MakePackageFolder(dir, "Driver Package.pkg");
  ASSERT_TRUE(
      tavro::process::Run({"tar", "-cf", dir.file("d.tar"), "-C", folder, "."}).succeeded());
  const std::string tool = std::string(TAVRO_TOOLS_DIR) + "/pkgutil";
  for (const std::string& pkg : {folder, dir.file("d.tar")}) {
    tavro::process::Options options;
    // Standard error is captured apart from the output, so the test can require it empty on
    // success and non-empty on failure.
    options.captureError = true;
    auto r = tavro::process::Run({tool, "--payload-files", pkg}, options);
    EXPECT_EQ(r.exitCode(), 0) << pkg;
    EXPECT_EQ(r.output, Lines(kPayload)) << pkg;
    EXPECT_EQ(r.error, "");
  }
  struct Case {
    std::vector<std::string> args;
  };
  // A missing package, the option without its operand, "--pkgs" alone and no arguments must each
  // exit 1, print nothing and explain on standard error.
  const Case bad[] = {
      {{"--payload-files", dir.file("missing.pkg")}},
      {{"--payload-files"}},
      {{"--pkgs"}},
      {{}},
  };
  for (const auto& c : bad) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    tavro::process::Options options;
    options.captureError = true;
    auto r = tavro::process::Run(argv, options);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(r.error.empty());
  }
}

}  // namespace
