// Zip extraction: what lands in the destination, the progress it reports, and archives that
// try to write elsewhere, carry set-id bits, or are damaged.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/zip.h"
#include "platform/process.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_base_environment.h"
#include "testsupport/wx_log_recorder.h"
#include "testsupport/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using tavro::pipeline::ExtractZipArchive;
using tavro::testing::BuildZip;
using tavro::testing::ReadFile;
using tavro::testing::TempDir;
using tavro::testing::WriteFile;
using tavro::testing::ZipItem;

auto* const kWx = ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

struct Bed {
  TempDir dir{"tavro-zip"};
  std::string archive = dir.file("patch.zip");
  // The destination sits one level down so that anything escaping it is seen beside it.
  std::string destination = dir.file("work/out");
  std::vector<int> progress;
  tavro::testing::WxLogRecorder log;

  bool Extract(const std::vector<ZipItem>& items) {
    WriteFile(archive, BuildZip(items));
    return Run();
  }
  bool Run() {
    return ExtractZipArchive(archive, destination, [this](int p) { progress.push_back(p); });
  }
  bool Logged(const std::string& text) const {
    for (const wxString& m : log.messages)
      if (m.ToStdString().find(text) != std::string::npos) return true;
    return false;
  }
  // Every path below the bed, relative to it, except the archive itself.
  std::vector<std::string> Tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      std::string rel = fs::relative(e.path(), dir.path()).string();
      if (rel != "patch.zip") out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string Fixture(const std::string& name) { return std::string(ZIP_FIXTURES) + "/" + name; }

// Runs a python3 program with the archive's path as its argument.
void Python(const std::string& program, const std::string& archive) {
  tavro::process::Result r = tavro::process::Run({"python3", "-c", program, archive});
  ASSERT_TRUE(r.succeeded()) << r.error;
}

void PutLe(std::string* bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(ZipExtraction, ExtractsFilesAndFoldersAndReportsProgressPerFile) {
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    std::vector<int> progress;
  };
  const std::vector<Case> cases = {
      {"four files", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, {10, 25, 40, 55}},
      {"folders count among the entries but post nothing",
       {{"dir/", "", 040755}, {"dir/x.txt", "x"}, {"y.txt", "y"}},
       {10, 30}},
      {"a file whose folders have no entries of their own", {{"p/q/r.txt", "deep"}}, {10}},
      {"more entries than the progress span: the step rounds down to 0",
       std::vector<ZipItem>(61, ZipItem{"same", "z"}), std::vector<int>(61, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed;
    ASSERT_TRUE(bed.Extract(c.items));
    EXPECT_EQ(bed.progress, c.progress);
    for (const ZipItem& item : c.items) {
      std::string path = bed.destination + "/" + item.name;
      if (item.name.back() == '/')
        EXPECT_TRUE(fs::is_directory(path)) << path;
      else
        EXPECT_EQ(ReadFile(path), item.data) << path;
    }
  }
}

TEST(ZipExtraction, AnArchiveWithoutEntriesExtractsNothingAndDividesNothing) {
  Bed bed;
  EXPECT_TRUE(bed.Extract({}));
  EXPECT_TRUE(bed.progress.empty());
  EXPECT_TRUE(fs::is_directory(bed.destination));
  EXPECT_TRUE(fs::is_empty(bed.destination));
}

TEST(ZipExtraction, NamesThatLeaveTheDestinationRefuseTheWholeArchive) {
  const std::vector<std::string> names = {
      "../x", "/x", "/etc/x", "a/../../x", "..", "a/..", "a/../b", "", "./../x", "a//..//x",
  };
  for (const std::string& bad : names) {
    SCOPED_TRACE("entry '" + bad + "'");
    Bed bed;
    // A harmless entry first: nothing at all is written when any name is bad.
    EXPECT_FALSE(bed.Extract({{"first.txt", "first"}, {bad, "evil"}}));
    EXPECT_TRUE(bed.Logged("Refusing zip entry")) << bed.log.messages.size();
    EXPECT_TRUE(bed.progress.empty());
    EXPECT_EQ(bed.Tree(), std::vector<std::string>{}) << "written: " << bed.Tree().front();
  }
}

// Stored modes keep the owner's bits and the read and run bits of the others; set-id and
// sticky bits and the group's and others' write never come out of an archive, whatever the
// umask (extracted patches are installed later).
TEST(ZipExtraction, ModesLoseSetIdBitsAndWriteForOthersTable) {
  struct Case {
    const char* name;
    unsigned stored;
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"tool", 0104755, 0755},          {"shared", 0102775, 0755},
      {"sticky", 0101777, 0755},        {"plain", 0100640, 0640},
      {"open", 0100666, 0644},          {"folder/", 046775, 0755},
      {"open folder/", 040777, 0755},   {"private folder/", 040700, 0700},
      {"closed folder/", 040555, 0755},
  };
  Bed bed;
  std::vector<ZipItem> items;
  for (const Case& c : cases) items.push_back({c.name, "data", c.stored});
  const mode_t old = ::umask(0);
  const bool ok = bed.Extract(items);
  ::umask(old);
  ASSERT_TRUE(ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mode_t mode = ModeOf(bed.destination + "/" + c.name);
    EXPECT_EQ(mode & 07000, 0u);
    EXPECT_EQ(mode & 0777, c.expected);
  }
}

// What `zip` stores for files and a folder made under umask 000, extracted under umask 000:
// nothing that comes out, nor a folder made on the way to an entry, is writable by others.
TEST(ZipExtraction, NothingExtractedUnderUmask000IsWritableByOthers) {
  Bed bed;
  fs::copy_file(Fixture("writable.zip"), bed.archive);
  const mode_t old = ::umask(0);
  const bool ok = bed.Run();
  const bool deep = ok && bed.Extract({{"p/q/r.txt", "deep"}});
  ::umask(old);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(deep);
  EXPECT_EQ(ReadFile(bed.destination + "/open/run.sh"), "tool\n");
  const std::vector<std::pair<std::string, mode_t>> expected = {
      {"open", 040755}, {"open/run.sh", 0100755}, {"open/notes.txt", 0100644},
      {"p", 040755},    {"p/q", 040755},          {"p/q/r.txt", 0100644},
  };
  for (const auto& [name, mode] : expected)
    EXPECT_EQ(ModeOf(bed.destination + "/" + name), mode) << name;
  for (const auto& e : fs::recursive_directory_iterator(bed.dir.path()))
    EXPECT_EQ(ModeOf(e.path()) & 022, 0u) << e.path();
}

TEST(ZipExtraction, LinksNeverCarryTheExtractionElsewhere) {
  Bed bed;
  std::string outside = bed.dir.mkdir("outside");
  WriteFile(outside + "/victim", "keep");
  fs::create_directories(bed.destination);
  // Planted in the destination before the extraction.
  fs::create_directory_symlink(outside, bed.destination + "/linkdir");
  fs::create_symlink(outside + "/victim", bed.destination + "/linkfile");

  // Through a linked folder: refused.
  EXPECT_FALSE(bed.Extract({{"linkdir/victim", "evil"}}));
  EXPECT_TRUE(bed.Logged("Can not create file '" + bed.destination + "/linkdir/victim'."));
  EXPECT_EQ(ReadFile(outside + "/victim"), "keep");

  // Onto a linked file: the link is replaced by the entry, its target stays.
  EXPECT_TRUE(bed.Extract({{"linkfile", "new"}}));
  EXPECT_FALSE(fs::is_symlink(bed.destination + "/linkfile"));
  EXPECT_EQ(ReadFile(bed.destination + "/linkfile"), "new");
  EXPECT_EQ(ReadFile(outside + "/victim"), "keep");
}

// A stored link is made as a link only when it leads to a plain relative name inside the
// destination; one that could lead out refuses the whole archive before anything is written.
TEST(ZipExtraction, StoredLinksStayInsideOrRefuseTheArchiveTable) {
  struct Case {
    const char* what;
    std::string target;
    bool made;
  };
  const std::vector<Case> cases = {
      {"a sibling", "A", true},
      {"a folder below", "Versions/A/Headers", true},
      {"absolute", "/etc/passwd", false},
      {"up and out", "../outside/victim", false},
      {"up and back in", "Versions/../A", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed;
    const bool ok = bed.Extract({{"first.txt", "first"}, {"Current", c.target, 0120777}});
    EXPECT_EQ(ok, c.made);
    const std::string link = bed.destination + "/Current";
    if (c.made) {
      ASSERT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link).string(), c.target);
      EXPECT_EQ(bed.progress, (std::vector<int>{10, 40}));
    } else {
      EXPECT_TRUE(bed.Logged("Refusing zip entry 'Current'")) << bed.log.messages.size();
      EXPECT_EQ(bed.Tree(), std::vector<std::string>{}) << "nothing written";
    }
  }
  // A later entry is never written through a link the archive made.
  Bed bed;
  std::string outside = bed.dir.mkdir("work/out/A");
  EXPECT_FALSE(bed.Extract({{"Current", "A", 0120777}, {"Current/x", "evil"}}));
  EXPECT_TRUE(fs::is_empty(outside));
}

// Entries are written under a hidden name and put in place only once whole and checked:
// an archive cut short or damaged inside an entry leaves neither half an entry nor a hidden
// file, and an earlier file of that name stays as it was.
TEST(ZipExtraction, ACutOrDamagedEntryLeavesNoHalfWrittenFileTable) {
  const std::string big(300000, 'b');
  struct Case {
    const char* what;
    ZipItem item;
  };
  const std::vector<Case> cases = {
      {"stored, cut short", {"big", big, 0100644, false, false, 0, -1, 150000}},
      {"deflated, cut short",
       {"big", big + std::string(300000, 'c'), 0100644, false, true, 0, -1, 40}},
      {"stored, bad checksum", {"big", big, 0100644, true}},
      {"deflated, claims less than it holds", {"big", big, 0100644, false, true, 0, 1000}},
      {"deflated, claims more than it holds", {"big", big, 0100644, false, true, 0, 400000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed;
    fs::create_directories(bed.destination);
    WriteFile(bed.destination + "/big", "earlier");
    EXPECT_FALSE(bed.Extract({{"first.txt", "first"}, c.item}));
    EXPECT_TRUE(bed.Logged("Can not read zip entry 'big'.") || bed.Logged("Can not open file"));
    EXPECT_EQ(ReadFile(bed.destination + "/big"), "earlier");
    for (const auto& e : fs::directory_iterator(bed.destination)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "big" || name == "first.txt") << name;
    }
  }
}

// What an archive extracts to is bounded by its own size: a bomb is refused before
// anything is written, and an entry that inflates past the size it claims stops there.
TEST(ZipExtraction, BombsAreRefusedBeforeAnythingLargeIsWritten) {
  const std::uint64_t huge = 300ull << 20;
  {
    Bed bed;
    ZipItem bomb{"zeros", "", 0100644, false, true, huge};
    WriteFile(bed.archive, BuildZip({{"first.txt", "first"}, bomb}));
    ASSERT_LT(fs::file_size(bed.archive), 2u << 20) << "a small archive";
    EXPECT_FALSE(bed.Run());
    EXPECT_TRUE(bed.Logged("Refusing zip archive"));
    EXPECT_EQ(bed.Tree(), std::vector<std::string>{}) << "nothing written";
  }
  {
    Bed bed;
    ZipItem liar{"zeros", "", 0100644, false, true, huge, 1000};
    EXPECT_FALSE(bed.Extract({{"first.txt", "first"}, liar}));
    EXPECT_TRUE(bed.Logged("Can not read zip entry 'zeros'."));
    EXPECT_FALSE(fs::exists(bed.destination + "/zeros"));
    std::uint64_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(bed.dir.path()))
      if (e.is_regular_file()) written += e.file_size();
    EXPECT_LT(written, 4u << 20);
  }
}

// Names without the UTF-8 flag are code page 437, as zip writers of DOS stored them; with
// the flag they are UTF-8, and a flagged name that is not UTF-8 refuses the archive.
TEST(ZipExtraction, EntryNamesAreCodePage437UnlessFlaggedUtf8Table) {
  struct Case {
    const char* what;
    std::string stored;
    bool utf8Flag;
    std::string file;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"cp437", "\x80\x94\xe1 \xab.txt", false, "\xc3\x87\xc3\xb6\xc3\x9f \xc2\xbd.txt"},
      {"cp437 box drawing", "\xc9\xcd\xbb", false, "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
      {"ascii either way", "plain.txt", false, "plain.txt"},
      {"utf-8 flagged", "\xc3\xbc.txt", true, "\xc3\xbc.txt"},
      {"flagged but not utf-8", "\xfc.txt", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed;
    ZipItem item{c.stored, "data"};
    item.utf8Flag = c.utf8Flag;
    const bool ok = bed.Extract({item});
    EXPECT_EQ(ok, !c.file.empty());
    if (!c.file.empty()) {
      EXPECT_EQ(ReadFile(bed.destination + "/" + c.file), "data");
    } else {
      EXPECT_EQ(bed.Tree(), std::vector<std::string>{});
    }
  }
}

// Data in front of an archive (a self-extractor) shifts every offset it stores; 32-bit and
// 64-bit archives are read all the same, deflated or stored.
TEST(ZipExtraction, ArchivesWithDataInFrontAndZip64Table) {
  for (bool zip64 : {false, true}) {
    for (const std::string& prefix : {std::string(), std::string(4099, 'S')}) {
      SCOPED_TRACE(std::string(zip64 ? "zip64" : "zip") + " prefix " +
                   std::to_string(prefix.size()));
      Bed bed;
      tavro::testing::ZipOptions options;
      options.zip64 = zip64;
      options.prefix = prefix;
      ZipItem packed{"dir/packed.txt", std::string(5000, 'p')};
      packed.deflate = true;
      WriteFile(bed.archive,
                BuildZip({{"dir/", "", 040755}, packed, {"stored.txt", "s"}}, options));
      ASSERT_TRUE(bed.Run()) << (bed.log.messages.empty() ? std::string()
                                                          : bed.log.messages.back().ToStdString());
      EXPECT_EQ(ReadFile(bed.destination + "/dir/packed.txt"), std::string(5000, 'p'));
      EXPECT_EQ(ReadFile(bed.destination + "/stored.txt"), "s");
    }
  }
}

// Archives as other writers make them: `zip` writing a stream puts 64-bit end records in
// front of an end record that holds the real values, and a self-extractor made by putting a
// script in front of a 64-bit archive leaves every stored offset short by the script's length.
TEST(ZipExtraction, ArchivesOfOtherWritersAreReadTable) {
  const std::string stream = ReadFile(Fixture("stream.zip"));
  const std::string script = "#!/bin/sh\necho self-extractor\nexit 0\n";
  // The self-extractor's 64-bit end record carrying data of its own, which its size counts:
  // the record then no longer ends a fixed length before the locator's place.
  std::string carrying = ReadFile(Fixture("exe_with_zip64.zip"));
  const std::size_t locator = carrying.size() - 22 - 20;
  carrying.insert(locator, std::string(16, 'E'));
  PutLe(&carrying, locator - 56 + 4, 44 + 16, 8);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const std::vector<Case> cases = {
      {"zip of a stream", stream, {{"-", "x\n"}}},
      {"zip of a stream behind a script", script + stream, {{"-", "x\n"}}},
      {"64-bit self-extractor",
       ReadFile(Fixture("exe_with_zip64.zip")),
       {{"a.txt", "hello\n"}, {"sub/b.txt", "inner\n"}}},
      {"64-bit self-extractor whose end record carries data",
       carrying,
       {{"a.txt", "hello\n"}, {"sub/b.txt", "inner\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    Bed bed;
    WriteFile(bed.archive, c.bytes);
    EXPECT_TRUE(bed.Run()) << (bed.log.messages.empty() ? std::string()
                                                        : bed.log.messages.back().ToStdString());
    for (const auto& [name, data] : c.files)
      EXPECT_EQ(ReadFile(bed.destination + "/" + name), data);
  }
}

// 65,535 entries fit the end record's count without 64-bit records (Python writes them so);
// one more needs them, and Python then leaves the count all ones but the rest as it is.
TEST(ZipExtraction, CountsAtTheEndRecordsLimitTable) {
  Bed bed;
  const std::string more = bed.dir.file("more.zip");
  // Both archives from one run (a Python start is slow on a loaded machine), each written
  // whole at its end rather than in two small writes per entry. The second is the first with
  // one entry appended: Python reads the first's directory and writes it again with the new
  // end records, as it would have written them for all 65,536 at once, for half the entries'
  // cost.
  Python(
      "import io, sys, zipfile\n"
      "buffer = io.BytesIO()\n"
      "with zipfile.ZipFile(buffer, 'w') as z:\n"
      "    for i in range(65535):\n"
      "        z.writestr(zipfile.ZipInfo('d%d/f%d' % (i % 16, i)), b'%d' % i)\n"
      "with open(sys.argv[1], 'wb') as f:\n"
      "    f.write(buffer.getbuffer())\n"
      "with zipfile.ZipFile(buffer, 'a') as z:\n"
      "    z.writestr(zipfile.ZipInfo('d15/f65535'), b'65535')\n"
      "with open(sys.argv[1] + '.more', 'wb') as f:\n"
      "    f.write(buffer.getbuffer())\n",
      bed.archive);
  fs::rename(bed.archive + ".more", more);
  for (const auto& [path, entries] :
       {std::make_pair(bed.archive, 65535), std::make_pair(more, 65536)}) {
    SCOPED_TRACE(entries);
    std::vector<std::string> names;
    // Only the pieces the reader asks for are read: the end records and the directory.
    std::ifstream file(path, std::ios::binary);
    const std::uint64_t size = fs::file_size(path);
    auto read = [&](std::uint64_t offset, std::size_t length, std::string* out) {
      if (offset > size || size - offset < length) return false;
      out->assign(length, '\0');
      file.clear();
      return static_cast<bool>(file.seekg(static_cast<std::streamoff>(offset)) &&
                               file.read(out->data(), static_cast<std::streamsize>(length)));
    };
    ASSERT_TRUE(tavro::pipeline::ReadZipEntryNames(size, read, &names));
    ASSERT_EQ(names.size(), static_cast<std::size_t>(entries));
    EXPECT_EQ(names.back(),
              "d" + std::to_string((entries - 1) % 16) + "/f" + std::to_string(entries - 1));
  }
  // The one that was refused, extracted whole.
  ASSERT_TRUE(bed.Run());
  EXPECT_EQ(ReadFile(bed.destination + "/d14/f65534"), "65534");
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(bed.destination))
    files += e.is_regular_file();
  EXPECT_EQ(files, 65535u);
}

// The end records' counts must agree with the directory: a count below it would extract
// part of the archive as if it were all of it, a count above it reads past the directory.
TEST(ZipExtraction, ACountThatDisagreesWithTheDirectoryIsADamagedArchiveTable) {
  const std::vector<ZipItem> items = {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}};
  tavro::testing::ZipOptions wide;
  wide.zip64 = true;
  const std::string plain = BuildZip(items);
  const std::string zip64 = BuildZip(items, wide);
  const std::size_t end = plain.size() - 22;
  const std::size_t end64 = zip64.size() - 22 - 20 - 56;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<std::size_t, std::uint64_t>> counts;  // offset, 16 or 64 bits
    int width;
  };
  const std::vector<Case> cases = {
      {"2 over 3", plain, {{end + 8, 2}, {end + 10, 2}}, 2},
      {"4 over 3", plain, {{end + 8, 4}, {end + 10, 4}}, 2},
      {"this disk's count differs from the total", plain, {{end + 8, 2}}, 2},
      {"64-bit: 2 over 3", zip64, {{end64 + 24, 2}, {end64 + 32, 2}}, 8},
      {"64-bit: 4 over 3", zip64, {{end64 + 24, 4}, {end64 + 32, 4}}, 8},
      {"64-bit record disagrees with the end record",
       zip64,
       {{zip64.size() - 22 + 8, 2}, {zip64.size() - 22 + 10, 2}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.bytes;
    for (const auto& [at, value] : c.counts) PutLe(&bytes, at, value, c.width);
    Bed bed;
    WriteFile(bed.archive, bytes);
    EXPECT_FALSE(bed.Run());
    EXPECT_TRUE(bed.Logged("Can not open file '" + bed.archive + "'."));
    EXPECT_TRUE(bed.progress.empty());
    EXPECT_EQ(bed.Tree(), std::vector<std::string>{}) << "nothing written";
  }
}

TEST(ZipExtraction, DamagedOrMissingArchivesFailWithTheirReport) {
  struct Case {
    const char* what;
    std::string bytes;   // empty: no archive file at all
    std::string report;  // empty: "Can not open file '<archive>'."
  };
  const std::string good = BuildZip({{"a.txt", "abc"}});
  const std::vector<Case> cases = {
      {"missing", "", ""},
      {"not a zip", "just some text that is not an archive at all", ""},
      {"end record cut off", good.substr(0, good.size() - 10), ""},
      {"directory pointing past the end", good.substr(0, 20) + good.substr(good.size() - 22), ""},
      {"a checksum that does not match", BuildZip({{"a.txt", "abc", 0100644, true}}),
       "Can not read zip entry 'a.txt'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bed bed;
    if (!c.bytes.empty()) WriteFile(bed.archive, c.bytes);
    EXPECT_FALSE(bed.Run());
    const std::string report =
        c.report.empty() ? "Can not open file '" + bed.archive + "'." : c.report;
    EXPECT_TRUE(bed.Logged(report))
        << (bed.log.messages.empty() ? std::string("(nothing logged)")
                                     : bed.log.messages.back().ToStdString());
    EXPECT_TRUE(bed.progress.empty());
  }
}

TEST(ZipExtraction, AnEntryWhoseTargetIsAFolderCannotBeCreated) {
  Bed bed;
  fs::create_directories(bed.destination + "/taken/inner");
  EXPECT_FALSE(bed.Extract({{"ok.txt", "ok"}, {"taken", "file"}}));
  EXPECT_TRUE(bed.Logged("Can not create file '" + bed.destination + "/taken'."));
  // The entries before the failure stay, as extracted.
  EXPECT_EQ(ReadFile(bed.destination + "/ok.txt"), "ok");
  EXPECT_EQ(bed.progress, std::vector<int>{10});
  EXPECT_TRUE(fs::is_directory(bed.destination + "/taken/inner"));
}

TEST(ZipEntryNames, StoredNamesAreReadAsWrittenWithAComment) {
  std::string bytes = BuildZip({{"/abs", "1"}, {"../up", "2"}, {"fine/name", "3"}}, "a comment");
  std::vector<std::string> names;
  auto read = [&](std::uint64_t offset, std::size_t length, std::string* out) {
    if (offset > bytes.size() || bytes.size() - offset < length) return false;
    *out = bytes.substr(offset, length);
    return true;
  };
  ASSERT_TRUE(tavro::pipeline::ReadZipEntryNames(bytes.size(), read, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"/abs", "../up", "fine/name"}));
  // Data in front of the archive shifts every offset; the names are still found.
  bytes = std::string(100, 'P') + bytes;
  ASSERT_TRUE(tavro::pipeline::ReadZipEntryNames(bytes.size(), read, &names));
  EXPECT_EQ(names.size(), 3u);
}

}  // namespace
