// The command line decides the launch mode: every switch alone, the combinations whose
// order matters, and command lines the parser must refuse.
#include "application/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/wx_base_environment.h"

namespace {

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

struct Parsed {
  int status;  // wxCmdLineParser::Parse: 0 accepted, anything else refused
  tavro::application::LaunchChoice choice;
};

// Builds a real argv for wxCmdLineParser. A fixed program name goes into slot 0, and the caller's
// arguments follow. The char pointers point into storage, so storage must stay unchanged while the
// parser runs. A null pointer ends the array but is not counted in argc.
Parsed Parse(const std::vector<std::string>& arguments) {
  std::vector<std::string> storage = {"Tavro Driver Updater"};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // data() gives a writable char* into each string, which the parser's argv parameter needs.
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  wxCmdLineParser parser(static_cast<int>(storage.size()), argv.data());
  tavro::application::InstallCommandLineTable(parser);
  Parsed parsed;
  // Passing false means a refused line prints no usage text. The choice is read only after a zero
  // status, so a refused parse leaves it default-built.
  parsed.status = parser.Parse(false);
  if (parsed.status == 0) parsed.choice = tavro::application::ReadLaunchChoice(parser);
  return parsed;
}

// A first switch such as -kdq decides the flag, and -silentcheck after it raises 2 to 3. In the
// other order the result is the same. -oldtrqx only fills the previous version under -selfupdate.
TEST(CommandLine, LaunchModeOfEachCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int launchFlag;
    std::string previousVersion;
  } cases[] = {
      {{}, 0, ""},
      {{"-startup"}, 1, ""},
      {{"-kdq"}, 2, ""},
      {{"-kdq", "-silentcheck"}, 3, ""},
      {{"-silentcheck", "-kdq"}, 3, ""},
      {{"-selfupdate"}, 4, ""},
      {{"-selfupdate", "-oldtrqx", "1.0.5"}, 4, "1.0.5"},
      {{"-showonupdate"}, 5, ""},
      // the first present switch of kdq, startup, showonupdate, selfupdate decides
      {{"-startup", "-kdq"}, 2, ""},
      {{"-kdq", "-startup", "-silentcheck"}, 3, ""},
      {{"-startup", "-showonupdate"}, 1, ""},
      {{"-showonupdate", "-selfupdate", "-oldtrqx", "1.0"}, 5, ""},
      {{"-startup", "-selfupdate", "-oldtrqx", "1.0"}, 1, ""},
      // accepted and ignored on their own
      {{"-silentcheck"}, 0, ""},
      {{"-lang", "fr"}, 0, ""},
      {{"-oldtrqx", "1.0.9"}, 0, ""},
      // the long names
      {{"--STARTUP"}, 1, ""},
      {{"--SELFUPDATE", "--OLDTRQX", "0.9"}, 4, "0.9"},
      // a version from outside is only text
      {{"-selfupdate", "-oldtrqx", "1.0'; rm -rf ~ #"}, 4, "1.0'; rm -rf ~ #"},
      {{"-selfupdate", "-oldtrqx", ""}, 4, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    // Joins the arguments with trailing spaces so a failed expectation shows which command line
    // broke.
    for (const std::string& a : c.arguments) line += a + " ";
    const Parsed parsed = Parse(c.arguments);
    // An ASSERT here ends the whole test on the first refused line, because reading the choice of
    // a refused parse would mean nothing.
    ASSERT_EQ(parsed.status, 0) << line;
    EXPECT_EQ(parsed.choice.launchFlag, c.launchFlag) << line;
    EXPECT_EQ(parsed.choice.previousVersion.utf8_string(), c.previousVersion) << line;
  }
}

// The update tool starts the installed copy again with -selfupdatefailed when it could not
// replace it: the start says so only on that road.
TEST(CommandLine, SelfUpdateFailedIsOnlyKeptWithSelfUpdate) {
  // The failed flag lives only under a -selfupdate start. Alone, or under -startup, it reads back
  // false.
  struct Case {
    std::vector<std::string> arguments;
    int launchFlag;
    bool failed;
  } cases[] = {
      {{"-selfupdate", "-oldtrqx", "1.0.5", "-selfupdatefailed"}, 4, true},
      {{"-selfupdatefailed", "-selfupdate"}, 4, true},
      {{"-selfupdate", "-oldtrqx", "1.0.5"}, 4, false},
      {{"-selfupdatefailed"}, 0, false},
      {{"-startup", "-selfupdate", "-selfupdatefailed"}, 1, false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    const Parsed parsed = Parse(c.arguments);
    ASSERT_EQ(parsed.status, 0) << line;
    EXPECT_EQ(parsed.choice.launchFlag, c.launchFlag) << line;
    EXPECT_EQ(parsed.choice.selfUpdateFailed, c.failed) << line;
  }
}

// Captures stdout because the parser prints the locale it got with -kdq. Without -kdq the locale
// stays empty even though -lang parsed.
TEST(CommandLine, WorkstationLocaleIsOnlyKeptWithKdq) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Parse({"-kdq", "-lang", "ja_JP"}).choice.workstationLocale, "ja_JP");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Got locale from KDQ:ja_JP"),
            std::string::npos);
  EXPECT_EQ(Parse({"-lang", "ja_JP"}).choice.workstationLocale, "");
}

// Every line here must give a nonzero status. The help switches count too, so any refusal value
// passes. Short names are lowercase only, while --STARTUP in the first test is accepted.
TEST(CommandLine, RefusedCommandLines) {
  const std::vector<std::vector<std::string>> refused = {
      {"-unknown"}, {"-oldtrqx"},     {"-lang"},          {"-h"},
      {"--help"},   {"-startup=yes"}, {"/startup"},       {"stray"},
      {"-STARTUP"}, {"-kdq", "-x"},   {"--selfupdate=1"},
  };
  for (const auto& arguments : refused) {
    std::string line;
    for (const std::string& a : arguments) line += a + " ";
    EXPECT_NE(Parse(arguments).status, 0) << line;
  }
}

}  // namespace
