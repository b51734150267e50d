// The rollback's own boxes in German, on a private X server with a system tray and the sample
// services: the driver's Revert answered Revert, and each outcome (rolled back, the backup
// broken, the rollback failed, the driver in use) shows its box in the program's German. The
// box's text is read from the program's own window as the desktop's accessibility service
// hands it to a screen reader; the screen is kept for a person to look at.
#include <atspi/atspi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "box_road.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace tavro::application::testing;
using namespace std::chrono_literals;
using tavro::testing::kSignBound;

// A session bus of the test's own, up before the toolkit starts here: the program, which
// inherits the test's environment, publishes its windows through it to the accessibility
// service, whose bus it starts on demand; the test reads them back the same way.
class SessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string address = "unix:path=" + folder_.path() + "/bus";
    // The accessibility service's bus puts its socket in the user's runtime folder, or the
    // user's cache folder where none is set: one for every test of the user. A test beside
    // this one ending its service would take that socket away, so the service gets a runtime
    // folder of this test's own.
    const std::string runtime = folder_.path() + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0) << "the runtime folder " << runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    tavro::process::Options options;
    options.captureOutput = false;
    ASSERT_TRUE(daemon_.Start(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, options))
        << "dbus-daemon cannot start";
    ASSERT_TRUE(tavro::testing::WaitFor(
        [this] { return ::access((folder_.path() + "/bus").c_str(), F_OK) == 0; },
        tavro::testing::kSignBound))
        << "the session bus did not come up";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    daemon_.Stop(SIGTERM);
    daemon_.Wait();
  }

 private:
  tavro::testing::TempDir folder_{"rollback-boxes-bus"};
  tavro::process::Child daemon_;
};

// Registered first: its bus is there when the toolkit's own start looks for one.
::testing::Environment* const bus = ::testing::AddGlobalTestEnvironment(new SessionBus);
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

// The texts of `node`'s labels and of those below it.
void CollectLabels(AtspiAccessible* node, int depth, std::vector<std::string>* texts) {
  if (depth > 10) return;
  if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_LABEL) {
    gchar* name = atspi_accessible_get_name(node, nullptr);
    if (name != nullptr && *name != '\0') texts->emplace_back(name);
    g_free(name);
  }
  const gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
      CollectLabels(child, depth + 1, texts);
      g_object_unref(child);
    }
  }
}

// The label texts of the message boxes (role "alert") that process `pid` shows, as the
// accessibility service reports them now.
std::vector<std::string> AlertTexts(pid_t pid) {
  static const bool started = atspi_init() <= 1;
  std::vector<std::string> texts;
  if (!started) return texts;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return texts;
  atspi_accessible_clear_cache(desktop);
  const gint applications = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint a = 0; a < applications; ++a) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, a, nullptr);
    if (application == nullptr) continue;
    if (atspi_accessible_get_process_id(application, nullptr) == static_cast<guint>(pid)) {
      const gint windows = atspi_accessible_get_child_count(application, nullptr);
      for (gint w = 0; w < windows; ++w) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(application, w, nullptr);
        if (window == nullptr) continue;
        if (atspi_accessible_get_role(window, nullptr) == ATSPI_ROLE_ALERT)
          CollectLabels(window, 0, &texts);
        g_object_unref(window);
      }
    }
    g_object_unref(application);
  }
  g_object_unref(desktop);
  return texts;
}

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
