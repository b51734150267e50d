// The server language a session reads from the shared cache folder's locale file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <string>

#include "platform/shared_folder.h"
#include "serverdata/jp_module_session.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;
using tavro::serverdata::JPModuleSession;
using tavro::serverdata::kServerLanguageFileName;

namespace {

// Each case puts one kind of entry at the locale file path, in its own cache folder: nothing, a
// plain file with given text, a FIFO, a symbolic link, a second hard link, or a directory. It then
// checks what ReadServerLanguageFile returns and the language it leaves in the session.
TEST(JPModuleSession, ServerLanguageComesOnlyFromAPlainLocaleFile) {
  enum Kind { kNone, kPlain, kFifo, kLink, kSecondName, kFolder };
  struct Case {
    const char* name;
    Kind kind;
    std::string content;
    // Every case that expects false also expects "en", so a rejected file must reset the language,
    // not keep the earlier value.
    bool read;
    std::string language;
  };
  const Case cases[] = {
      {"NoFile", kNone, "", false, "en"},
      {"German", kPlain, "de", true, "de"},
      {"KoreanWithRegion", kPlain, "ko_KR", true, "ko_KR"},
      {"ChineseWithScript", kPlain, "zh-Hant", true, "zh-Hant"},
      {"LongestCode", kPlain, std::string(63, 'x'), true, std::string(63, 'x')},
      // Text that is no language code is not used, neither whole nor cut.
      {"Empty", kPlain, "", false, "en"},
      {"LongerThanACode", kPlain, std::string(64, 'x'), false, "en"},
      {"AttributeInjection", kPlain, "de\" ControlScope=\"Evil", false, "en"},
      {"Markup", kPlain, "de><Evil/", false, "en"},
      {"LineEnd", kPlain, "de\n", false, "en"},
      {"Blank", kPlain, "de DE", false, "en"},
      {"NotAscii", kPlain, "d\xc3\xa9", false, "en"},
      {"ZeroByte", kPlain, std::string("de\0x", 4), false, "en"},
      {"FarTooLongIsNoLocaleFile", kPlain, std::string(5000, 'x'), false, "en"},
      {"Fifo", kFifo, "", false, "en"},
      {"LinkToAFileElsewhere", kLink, "", false, "en"},
      {"SecondNameOfAFileElsewhere", kSecondName, "", false, "en"},
      {"Folder", kFolder, "", false, "en"},
  };
  tavro::testing::TempDir temp("tavro-session");
  // The link cases point at this file outside the cache folders, so finding "fr" afterwards would
  // show that a link was followed.
  const std::string elsewhere = temp.file("elsewhere.txt");
  ASSERT_TRUE(tavro::testing::WriteFile(elsewhere, "fr"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so entries made for one case cannot affect the next.
    const std::string folderPath = temp.file(std::string("cache-") + c.name);
    ASSERT_TRUE(tavro::shared_folder::EnsureSharedFolder(folderPath));
    const std::string file = folderPath + "/" + kServerLanguageFileName;
    switch (c.kind) {
      case kNone:
        break;
      case kPlain:
        ASSERT_TRUE(tavro::testing::WriteFile(file, c.content));
        break;
      case kFifo:
        ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
        break;
      case kLink:
        fs::create_symlink(elsewhere, file);
        break;
      case kSecondName:
        fs::create_hard_link(elsewhere, file);
        break;
      case kFolder:
        fs::create_directory(file);
        break;
    }
    tavro::shared_folder::SharedFolder folder(folderPath);
    JPModuleSession session;
    // Seeding "xx" shows whether the call writes the language on every path, since no case expects
    // "xx".
    std::strcpy(session.gServerLanguage, "xx");
    // Starting from the opposite of the expected result makes the check fail if the lambda never
    // assigns it.
    bool read = !c.read;
    // The read runs inside the watchdog helper, so the FIFO case is checked for returning rather
    // than waiting on the pipe.
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
        file, [&] { read = session.ReadServerLanguageFile(folder); }));
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(std::string(session.gServerLanguage), c.language);
  }
}

// Three unusable folders are tried: one anyone may write into, a symbolic link to a real folder,
// and a path that does not exist. Both existing ones hold a valid "de" file, yet each must give
// false and "en".
TEST(JPModuleSession, UnusableCacheFolderMeansEnglish) {
  tavro::testing::TempDir temp("tavro-session");
  // A folder others may write into without the sticky bit is not trusted.
  const std::string open = temp.mkdir("open");
  chmod(open.c_str(), 0777);
  ASSERT_TRUE(tavro::testing::WriteFile(open + "/" + kServerLanguageFileName, "de"));
  // The link's target holds a valid file, so only the link itself can make this folder unusable.
  fs::create_directory_symlink(temp.mkdir("real"), temp.file("link"));
  ASSERT_TRUE(tavro::testing::WriteFile(temp.file("real/") + kServerLanguageFileName, "de"));
  for (const std::string& path : {open, temp.file("link"), temp.file("missing")}) {
    SCOPED_TRACE(path);
    JPModuleSession session;
    EXPECT_FALSE(session.ReadServerLanguageFile(tavro::shared_folder::SharedFolder(path)));
    EXPECT_STREQ(session.gServerLanguage, "en");
  }
}

}  // namespace
