/*
 * Tests the insertion side of the filter: octal escaping of high bytes, the special insertions
 * built from job options, the user name and the product version a SystemRoot is made with, and the
 * reading of insertion lists from transfer files. The file tests create plists inside a SystemRoot
 * folder and read them through ExtractDataArray with a fresh FilterState, as one filter run would.
 * Pairs then flattens each list into code and text pairs. They also check which files are deleted
 * after reading, and which paths are refused before anything is read.
 */
#include "insertions.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filter_harness.h"
#include "filter_state.h"

namespace {

using namespace psfilter_test;
using tavro::psfilter::InsertionItem;
using tavro::psfilter::InsertionList;

TEST(Insertions, OctalizeTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain (text)\n", "plain (text)\n"},
      {"caf\xc3\xa9", "caf\\303\\251"},
      {"\x80\xff", "\\200\\377"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::psfilter::OctalizeString(c.in), c.out);
    // The buffer is filled with 'Q' and sized at four output bytes per input byte, the length of
    // one escape, plus a terminator. Reading it back through c_str() also checks that the function
    // wrote its own terminating NUL.
    std::string buf(4 * c.in.size() + 1, 'Q');
    tavro::psfilter::OctalizeString(c.in.c_str(), buf.data());
    EXPECT_EQ(std::string(buf.c_str()), c.out);
  }
}

// One transfer file read as one run of the filter reads it.
InsertionList& Extract(const char* path, InsertionList& list, uid_t jobUser = geteuid()) {
  tavro::psfilter::FilterState state;
  return tavro::psfilter::ExtractDataArray(state, path, list, jobUser);
}

std::vector<std::pair<int, std::string>> Pairs(const InsertionList& list) {
  std::vector<std::pair<int, std::string>> out;
  // Items come as pairs of a code element and a text element. An odd trailing element is dropped
  // by the i + 1 bound.
  for (size_t i = 0; i + 1 < list.size(); i += 2)
    out.emplace_back(tavro::psfilter::InsertionCode(list, i), list[i + 1].bytes);
  return out;
}

struct SpecialCase {
  const char* name;
  std::string options;
  const char* user;
  const char* productVersion;
  std::vector<std::pair<int, std::string>> want;
};

TEST(Insertions, SpecialInsertionsTable) {
  const std::string resources[] = {"%%ZU1Resource: (1Resource)\n", "%%ZU2Resource: (2Resource)\n",
                                   "%%ZU3Resource: (3Resource)\n"};
  // Every expected list ends with the same tail: the three resource comments under codes 104 to
  // 106, then the For and Application text under 504, then the source OS under 30.
  auto with = [&](std::vector<std::pair<int, std::string>> head, std::string forApp,
                  std::string os) {
    std::vector<std::pair<int, std::string>> v = std::move(head);
    for (int i = 0; i < 3; ++i) v.emplace_back(104 + i, resources[i]);
    v.emplace_back(504, forApp);
    v.emplace_back(30, os);
    return v;
  };
  const SpecialCase cases[] = {
      {"all options",
       "com.apple.print.JobInfo.PMJobName=Report com.apple.print.JobInfo.PMJobOwner=bob "
       "com.apple.print.JobInfo.PMApplicationName=Writer",
       "ann", "10.15.7",
       with({{502, "%%ZUTitle: (Report)\n"}}, "%%ZUFor: (bob)\n%%ZUApplication: (Writer)\n",
            "%%ZUSourceOS: (Macintosh OSX 10.15.7)\n")},
      {"fallbacks and no title", "", "ann", "11.3",
       with({}, "%%ZUFor: (ann)\n%%ZUApplication: (unknown)\n",
            "%%ZUSourceOS: (Macintosh OSX 10.16.3)\n")},
      {"empty job name", "com.apple.print.JobInfo.PMJobName=''", "ann", nullptr,
       with({}, "%%ZUFor: (ann)\n%%ZUApplication: (unknown)\n",
            "%%ZUSourceOS: (Macintosh OSX 10.6.0)\n")},
      // decomposed e + acute becomes the composed character, then octal
      {"unicode title", "com.apple.print.JobInfo.PMJobName='Re\xcc\x81sume\xcc\x81'", "ann",
       "10.13.6",
       with({{502, "%%ZUTitle: (R\\303\\251sum\\303\\251)\n"}},
            "%%ZUFor: (ann)\n%%ZUApplication: (unknown)\n",
            "%%ZUSourceOS: (Macintosh OSX 10.13.6)\n")},
      // newlines in option text cannot start a comment line of their own
      {"line breaks",
       "com.apple.print.JobInfo.PMJobName='a\n%%EOF\nb' "
       "com.apple.print.JobInfo.PMApplicationName='x\r\n%%Page: 9 9'",
       "u\nv", "10.15.7",
       with({{502, "%%ZUTitle: (a %%EOF b)\n"}},
            "%%ZUFor: (u v)\n%%ZUApplication: (x  %%Page: 9 9)\n",
            "%%ZUSourceOS: (Macintosh OSX 10.15.7)\n")},
  };
  for (const auto& c : cases) {
    // The product version given to SystemRoot, or null, feeds the source OS line. By the table,
    // 11.3 is written as 10.16.3 and a missing version as 10.6.0.
    SystemRoot root(c.productVersion);
    cups_option_t* options = nullptr;
    // The options are parsed by CUPS itself, so this table tests CreateSpecialInsertions alone and
    // not the filter's own option reader.
    int count = cupsParseOptions(c.options.c_str(), 0, &options);
    InsertionList list;
    tavro::psfilter::CreateSpecialInsertions(list, options, count, c.user);
    cupsFreeOptions(count, options);
    EXPECT_EQ(Pairs(list), c.want) << c.name;
  }
}

TEST(Insertions, LongTitleIsCutAtACharacterBoundary) {
  SystemRoot root;
  std::string name;
  for (int i = 0; i < 300; ++i) name += "\xc3\xa9";  // 600 bytes
  cups_option_t* options = nullptr;
  int count = cupsAddOption("com.apple.print.JobInfo.PMJobName", name.c_str(), 0, &options);
  InsertionList list;
  tavro::psfilter::CreateSpecialInsertions(list, options, count, "ann");
  cupsFreeOptions(count, options);
  // With only the job name set, the title under code 502 is the first pair, and its text is at
  // index 1.
  ASSERT_EQ(tavro::psfilter::InsertionCode(list, 0), 502);
  // 255 characters (510 bytes) fit into 511 bytes; each becomes two octal escapes.
  EXPECT_EQ(CountOf(list[1].bytes, "\\303\\251"), 255u);
}

TEST(Insertions, TransferFilesAreReadInOrderAndDeleted) {
  SystemRoot root;
  std::string first = root.TransferFile("a.plist", {{-9, "*Duplex"}, {100, "%%ZUPage\n"}});
  std::string second = root.TransferFile("b.plist", {{1, "%%ZUFirst\n"}});
  InsertionList list;
  // Both calls share one list, so the second file's items follow the first file's rather than
  // replacing them.
  Extract(first.c_str(), list);
  Extract(second.c_str(), list);
  EXPECT_EQ(Pairs(list), (std::vector<std::pair<int, std::string>>{
                             {-9, "*Duplex"}, {100, "%%ZUPage\n"}, {1, "%%ZUFirst\n"}}));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

// The option names the file in Mac OS Roman: an ASCII name is read as it is, a
// byte of the upper half is the character it stands for there (0x8E is "é").
TEST(Insertions, TransferFileNamesAreReadInMacRoman) {
  SystemRoot root;
  struct Case {
    std::string optionName;
    std::string fileName;
  };
  const Case cases[] = {
      {"plain.plist", "plain.plist"},
      {"caf\x8e.plist", "caf\xc3\xa9.plist"},
  };
  for (const Case& c : cases) {
    // The file is created under fileName but named to Extract through optionName. Its items arrive
    // only if Extract maps one name to the other.
    const std::string path = root.TransferFile(c.fileName, {{100, "%%ZUPage\n"}});
    const std::string option = (root.cache() / c.optionName).string();
    InsertionList list;
    Extract(option.c_str(), list);
    EXPECT_EQ(Pairs(list), (std::vector<std::pair<int, std::string>>{{100, "%%ZUPage\n"}}))
        << c.fileName;
    EXPECT_FALSE(fs::exists(path)) << c.fileName;
  }
}

// A job names its transfer file by path; it may read any plain file of the shared
// folder, but deletes only one that belongs to the job's user (or root).
TEST(Insertions, OnlyTheJobUsersOwnTransferFileIsDeleted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // JobUserId returns (uid_t)-1 for a name with no account. The table uses that value as a job
  // user who owns no file.
  const uid_t unknownUser = tavro::psfilter::JobUserId("no-such-user-here");
  EXPECT_EQ(unknownUser, static_cast<uid_t>(-1));
  EXPECT_EQ(tavro::psfilter::JobUserId("nobody"), nobody->pw_uid);
  struct Case {
    const char* what;
    uid_t fileOwner;
    uid_t jobUser;
    bool deleted;
  };
  // By this table, root's file is deleted for any job user, even an unknown one. A user's file is
  // deleted only when that same user runs the job.
  const Case cases[] = {
      {"the job user's own file", nobody->pw_uid, nobody->pw_uid, true},
      {"root's file", 0, nobody->pw_uid, true},
      {"another user's file", nobody->pw_uid, nobody->pw_uid + 1, false},
      {"an unknown job user and a user's file", nobody->pw_uid, unknownUser, false},
      {"an unknown job user and root's file", 0, unknownUser, true},
  };
  for (const Case& c : cases) {
    SystemRoot root;
    std::string path = root.TransferFile("t.plist", {{1, "%%ZUFirst\n"}});
    // A group of -1 leaves the file's group unchanged, so only the owner varies between cases.
    ASSERT_EQ(chown(path.c_str(), c.fileOwner, static_cast<gid_t>(-1)), 0) << c.what;
    InsertionList list;
    Extract(path.c_str(), list, c.jobUser);
    // The items are read either way; only the deletion depends on the owner.
    EXPECT_EQ(Pairs(list), (std::vector<std::pair<int, std::string>>{{1, "%%ZUFirst\n"}}))
        << c.what;
    EXPECT_EQ(!fs::exists(path), c.deleted) << c.what;
  }
}

TEST(Insertions, TransferFileNamesThatLeaveTheFolderAreRefused) {
  SystemRoot root;
  // A file outside the transfer folder that must survive untouched.
  fs::path victim = root.root() / "victim.plist";
  // The victim holds a valid one-item array, so any path that reached it would add two list
  // entries and could delete it. An empty list shows the path was refused.
  std::string arrayXml = tavro::plist::ToXml([] {
    auto a = tavro::plist::Value::MakeArray();
    a.array.push_back(tavro::plist::Value::MakeInteger(1));
    a.array.push_back(tavro::plist::Value::MakeData("%%X\n"));
    return a;
  }());
  WriteFile(victim, arrayXml);
  // The mode is set to 0600 so the stat below can show that the refused paths left the victim's
  // permissions as they were.
  chmod(victim.c_str(), 0600);
  fs::create_directories(root.cache() / "sub");
  WriteFile(root.cache() / "sub/inner.plist", arrayXml);
  fs::create_symlink(victim, root.cache() / "link.plist");

  const std::string cache = root.cache().string();
  // The refused paths are an absolute path outside the folder, ".." escapes through both spellings
  // of the folder, a symlink pointing outside, a file in a subfolder, the folder itself and a
  // relative name.
  const std::string cases[] = {
      victim.string(),
      cache + "/../../../victim.plist",
      cache + "/link.plist",
      cache + "/sub/inner.plist",
      std::string(tavro::paths::kCacheFolderMacPath) + "/../../../victim.plist",
      cache + "/",
      "relative.plist",
  };
  for (const auto& path : cases) {
    InsertionList list;
    Extract(path.c_str(), list);
    EXPECT_TRUE(list.empty()) << path;
  }
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(fs::is_symlink(root.cache() / "link.plist"));
  EXPECT_TRUE(fs::exists(root.cache() / "sub/inner.plist"));
  struct stat st {};
  stat(victim.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The macOS form of a path inside the folder is accepted as well.
  WriteFile(root.cache() / "mac.plist", arrayXml);
  InsertionList list;
  Extract((std::string(tavro::paths::kCacheFolderMacPath) + "/mac.plist").c_str(), list);
  // Two entries, the code and its text, show the file was read through the folder's other
  // spelling.
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(fs::exists(root.cache() / "mac.plist"));
}

TEST(Insertions, BrokenOrNonArrayTransferFilesAddNothingButAreDeleted) {
  SystemRoot root;
  // Unparsable text and a plist whose root is a string both yield no items. The missing file at
  // the end must also leave the list empty without stopping the test.
  const std::string cases[] = {"not a plist at all",
                               tavro::plist::ToXml(tavro::plist::Value::MakeString("just text"))};
  for (const auto& content : cases) {
    fs::path p = root.cache() / "t.plist";
    WriteFile(p, content);
    InsertionList list;
    Extract(p.c_str(), list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(fs::exists(p));
  }
  InsertionList list;
  Extract((root.cache() / "missing.plist").c_str(), list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
