// The rollback's own boxes in German, on a private X server with a system tray and the sample
// services: the driver's Revert answered Revert, and each outcome (rolled back, the backup
// broken, the rollback failed, the driver in use) shows its box in the program's German. The
// box's text is read from the program's own window as the desktop's accessibility service
// hands it to a screen reader; the screen is kept for a person to look at.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "box_road.h"

namespace {

using namespace tavro::application::testing;
using namespace std::chrono_literals;
using tavro::testing::kSignBound;

// Registered first: its bus is there when the toolkit's own start looks for one.
::testing::Environment* const bus = ::testing::AddGlobalTestEnvironment(new SessionBus);
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

// The driver's question's caption as the X server holds a window's name (ISO 8859-1).
const std::string kConfirmGerman = "Best\xe4tigen";

enum class Before { Nothing, SpoilTheStatus, ForeignFileInTheCopy, HoldTheDriver };

struct OutcomeCase {
  const char* name;
  Before before;        // what the test does before the rollback runs
  const char* caption;  // the outcome box's title ("" for none: a box captioned "Message")
  const char* text;     // what it says
  std::string versionAfter;
  bool backupLeft;
};

class RollbackBoxes : public BoxRoad, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RollbackBoxes, OutcomeBoxInGerman) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRootForTheRights;
  const OutcomeCase& c = GetParam();
  MacDriver driver;
  ASSERT_TRUE(LayOutMacDriver(bed_, "6.3.0", "6.2.0", &driver));
  // The driver's executable held open by the test, as a program printing with it would.
  struct Held {
    int fd = -1;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  } held;
  if (c.before == Before::HoldTheDriver) {
    held.fd = ::open(driver.Executable().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held.fd, 0);
  }
  ASSERT_TRUE(Launch({}, "de")) << launchError_ << "\n" << Log();
  ASSERT_TRUE(WaitFor([&] { return RollbackButton().has_value(); }, kSignBound))
      << "the row offers Revert\n"
      << Log();
  const std::string shot = std::string("rollback/de_") + c.name;

  // "Möchten Sie Ihren Druckertreiber auf die vorherige Version 6.2.0 zurücksetzen?"
  // The row's Revert, found where the row shows it at each click.
  const std::optional<tavro::testing::TopLevel> confirm =
      ClickForBox([this] { return RollbackButton(); }, kConfirmGerman);
  ASSERT_TRUE(confirm.has_value()) << "the Revert question came";
  // While the question is open the backup changes under the row, as another program or a
  // person could change it.
  if (c.before == Before::SpoilTheStatus) {
    ASSERT_TRUE(tavro::testing::WriteFile(driver.status, "BackupStatus=0\n"));
  } else if (c.before == Before::ForeignFileInTheCopy) {
    const std::string plist =
        driver.backupCopy + "/" + driver.name + " (KP).plugin/Contents/Info.plist";
    ASSERT_EQ(::chown(plist.c_str(), 65534, 65534), 0);
  }
  tavro::testing::SaveScreenArea(kScreen, shot + "_1_question");
  ASSERT_TRUE(ActUntil([&] { AnswerWithKey(confirm->rect, WXK_RETURN); },
                       [&] { return !BoxTitled(kConfirmGerman, program_.pid()).has_value(); }))
      << "the Revert question is answered\n"
      << Log();

  const auto outcome = WaitForBox(c.caption);
  ASSERT_TRUE(outcome.has_value()) << "the rollback's box\n" << Log();
  std::vector<std::string> texts;
  EXPECT_TRUE(WaitFor(
      [&] {
        texts = AlertTexts(program_.pid());
        return !texts.empty();
      },
      kSignBound))
      << "the box's text reached the accessibility service";
  EXPECT_EQ(texts, std::vector<std::string>{c.text});
  tavro::testing::SaveScreenArea(kScreen, shot + "_2_outcome");
  EXPECT_TRUE(ActUntil([&] { AnswerTheOneButton(outcome->rect); },
                       [&] { return !BoxTitled(c.caption, program_.pid()).has_value(); }))
      << "the box closed";
  EXPECT_EQ(driver.InstalledVersion(), c.versionAfter);
  EXPECT_EQ(std::filesystem::exists(driver.backupCopy), c.backupLeft);
  EXPECT_FALSE(Ended(program_)) << "the program ended\n" << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RollbackBoxes,
    ::testing::Values(
        OutcomeCase{"rolled_back", Before::Nothing, "Tavro Driver Updater",
                    "Der Druckertreiber wurde erfolgreich zurückgesetzt.", "6.2.0", false},
        OutcomeCase{"broken", Before::SpoilTheStatus, "",
                    "Das Druckertreiberpaket ist beschädigt. Bitte installieren Sie den Treiber "
                    "erneut.",
                    "6.3.0", true},
        OutcomeCase{"failed", Before::ForeignFileInTheCopy, "",
                    "Der Druckertreiber konnte nicht zurückgesetzt werden. Bitte wenden Sie sich "
                    "an den technischen Support.",
                    "6.3.0", true},
        OutcomeCase{"in_use", Before::HoldTheDriver, "",
                    "Die Treiberdateien werden gerade verwendet. Bitte schließen Sie alle "
                    "Programme und versuchen Sie es erneut. Wenn diese Meldung weiterhin "
                    "erscheint, starten Sie Ihren Computer neu.",
                    "6.3.0", true}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

}  // namespace
