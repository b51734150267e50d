// The server and printer selection windows: the tables, choosing a discovered server and its
// queues, the server's picture, the language and model menu, adding another printer, and the
// reading of a server line.
#include "installer/server_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/installer_text.h"
#include "wizard_fixture.h"

namespace tavro::installer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Fixture on the wizard fixture. Its tests share the controller, selection, view and the scripted
// discovery and query answers. ChooseOffice takes a server from a discovered row to its data
// window, so a test can start from a chosen server and its queues.
class ServerSelectionTest : public testing::WizardTest {
 protected:
  // Discovers "Office" (found by SLP) and chooses it with Next.
  void ChooseOffice(std::vector<std::string> queues = {"print", "hold"}) {
    // The queues default to "print" then "hold". The address here must be the key used on the next
    // line, because the query made on Next is answered by address.
    Discover({testing::ServerLine("Office", "Tavro X", "10.0.0.7")}, queues);
    // Scripting an answer makes the query on Next succeed. Without one the query fails and the
    // action aborts, as FailedQueryMarksTheServerUnusable checks.
    answers["10.0.0.7"] = Server("Tavro X", queues);
    // Row 0 is the only discovered row. Choosing it while no discovery runs enables Next, so the
    // cell must be hit before Next.
    hitDiscServerCell(controller, selection, 0);
    hitDiscNext(controller, selection);
  }
};

TEST_F(ServerSelectionTest, ChangingTheQueueProposesServerAndQueueNames) {
  // With the default queues, the first proposal pairs the server name with the "print" queue.
  ChooseOffice();
  // Next queries the chosen address exactly once.
  EXPECT_THAT(queried, ElementsAre("10.0.0.7"));
  EXPECT_THAT(collected, ElementsAre(false));
  EXPECT_EQ(view.flips.back(), WindowId::kDiscvrServersData);
  EXPECT_TRUE(selection.instOpsFromNetPrinter);
  // The proposed name is the server name and the queue name joined by an underscore: "Office" +
  // "print" gives "Office_print".
  EXPECT_EQ(selection.dataWindow.printerNameText, "Office_print");

  // The steps go to queue 1, back to 0 and to 1 again, so the proposal has to follow every change,
  // not only the first.
  const struct {
    int queue;
    const char* proposed;
  } steps[] = {{1, "Office_hold"}, {0, "Office_print"}, {1, "Office_hold"}};
  for (const auto& step : steps) {
    hitDiscChooseQueue(controller, selection, step.queue);
    EXPECT_EQ(selection.dataWindow.printerNameText, step.proposed);
    // The proposal stays selected each time, so typing replaces it whole.
    EXPECT_TRUE(selection.dataWindow.printerNameSelected);
  }
  // A typed name stays through a change of queue.
  controller.usersPrinterNameChanged = true;
  // With usersPrinterNameChanged set, the typed name outlives the queue change. Choosing queue 0
  // would otherwise propose "Office_print".
  controller.usersPrinterName = std::string("Mine");
  hitDiscChooseQueue(controller, selection, 0);
  EXPECT_EQ(selection.dataWindow.printerNameText, "Mine");
  // A typed name is not selected, unlike a proposal.
  EXPECT_FALSE(selection.dataWindow.printerNameSelected);

  // Going back to the server list drops the typed name, so the next server chosen gets a fresh
  // proposal.
  hitDiscGoBackToDisc(controller);
  EXPECT_FALSE(controller.usersPrinterName.has_value());
  EXPECT_EQ(view.flips.back(), WindowId::kDiscvrServers);
}

TEST_F(ServerSelectionTest, ServerWithoutPrintQueueSelectsTheFirst) {
  // Neither "hold" nor "direct" is "print". Next logs the index as -1 and falls back to queue 0,
  // keeping both queues in their order.
  ChooseOffice({"hold", "direct"});
  EXPECT_THAT(Log(), HasSubstr("hitDiscNext: !!! index == -1 !!!"));
  EXPECT_EQ(selection.dataWindow.queueSelected, 0);
  EXPECT_THAT(selection.dataWindow.queueItems, ElementsAre("hold", "direct"));
  // The queue pop-up is the last one refreshed, so the fallback is what the window shows.
  ASSERT_FALSE(view.popUps.empty());
  EXPECT_EQ(view.popUps.back().first, ControlId::kDiscvrServerPrinterQueue);
}

TEST_F(ServerSelectionTest, FailedQueryMarksTheServerUnusable) {
  Discover({testing::ServerLine("Office", "Tavro X", "10.0.0.7")});
  hitDiscServerCell(controller, selection, 0);
  hitDiscNext(controller, selection);  // no answer scripted: the query fails
  EXPECT_TRUE(controller.abortingAction);
  // A server whose query failed keeps the default picture.
  EXPECT_EQ(selection.dataWindow.picture, kDefaultPrinterPicture);

  // Clearing the flag means the next check sees only what doChosenPrinter does.
  controller.abortingAction = false;
  // Row 5 lies past the single discovered row, so doChosenPrinter aborts instead of reading it.
  selection.chosenRow = 5;  // no such row
  doChosenPrinter(controller, selection);
  EXPECT_TRUE(controller.abortingAction);
}

TEST_F(ServerSelectionTest, PictureIsShownOnlyPast1023BytesAndWhenItDecodes) {
  PictureFolder folder;
  const std::string path = folder.PicturePath();
  // The picture lives in a directory of its own. lstat reports that directory itself, and its mode
  // must give access to the owner alone.
  ASSERT_THAT(path, HasSubstr("/img_printer.gif"));
  const std::string dir = path.substr(0, path.rfind('/'));
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The threshold lies between 1023 bytes (default shown) and 1024 bytes (picture shown). 4096
  // bytes that are no image fail to decode, and a missing fetch gives the default.
  const struct {
    std::optional<std::string> bytes;
    bool shown;
  } cases[] = {
      {testing::GifBytes(1023), false},
      {testing::GifBytes(1024), true},
      {std::string(4096, 'x'), false},  // not an image
      {std::nullopt, false},            // the fetch failed
  };
  for (const auto& c : cases) {
    picture = c.bytes;
    // The file exists exactly when the picture is shown. After the 1024-byte case has written it,
    // the 4096-byte case must leave no file behind.
    const std::string shown = FetchServerPicture(selection.services, folder, "10.0.0.7");
    EXPECT_EQ(shown, c.shown ? path : std::string(kDefaultPrinterPicture));
    EXPECT_EQ(std::filesystem::exists(path), c.shown);
  }
  // A link planted under the picture's name is replaced, never followed.
  const std::string target = dir + "/elsewhere";
  // The link points at a path that does not exist yet, so its later absence proves the write did
  // not go through the link.
  std::filesystem::create_symlink(target, path);
  picture = testing::GifBytes(2000);
  EXPECT_EQ(FetchServerPicture(selection.services, folder, "10.0.0.7"), path);
  EXPECT_FALSE(std::filesystem::exists(target));
}

// The picture's directory lives only as long as its PictureFolder.
TEST_F(ServerSelectionTest, PictureFolderIsRemovedWithItsOwner) {
  std::string dir;
  {
    PictureFolder folder;
    dir = folder.PicturePath();
    dir = dir.substr(0, dir.rfind('/'));
    ASSERT_TRUE(std::filesystem::is_directory(dir));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(ServerSelectionTest, RowClickedDuringDiscoveryIsRefused) {
  Discover({testing::ServerLine("Office", "Tavro X", "10.0.0.7")});
  globals.gNetDiscoverActive = true;
  // While gNetDiscoverActive is set, even the existing row 0 is refused.
  EXPECT_FALSE(shouldSelectRow(controller, SelectionTable::kDiscovered, 0));
  // Clicking anyway leaves Next off. The last update to the Next button is disabled with state 0.
  hitDiscServerCell(controller, selection, 0);
  EXPECT_FALSE(selection.nextEnabled);
  ASSERT_FALSE(view.controls.empty());
  EXPECT_EQ(view.controls.back().first, ControlId::kDiscvrServersNextButton);
  EXPECT_EQ(view.controls.back().second.enabled, false);
  EXPECT_EQ(view.controls.back().second.state, 0);

  globals.gNetDiscoverActive = false;
  // Once discovery ends, only rows that exist in the discovered table are accepted. Row 1 is past
  // the single row, and kOther is never selectable.
  EXPECT_TRUE(shouldSelectRow(controller, SelectionTable::kDiscovered, 0));
  EXPECT_FALSE(shouldSelectRow(controller, SelectionTable::kDiscovered, 1));
  EXPECT_FALSE(shouldSelectRow(controller, SelectionTable::kOther, 0));
  hitDiscServerCell(controller, selection, 0);
  EXPECT_TRUE(selection.nextEnabled);
  // An enabled Next is also highlighted.
  EXPECT_EQ(view.controls.back().second.highlighted, true);
}

TEST_F(ServerSelectionTest, TablesAnswerTheirColumnsAndRefuseOthers) {
  controller.viewServerNameOne = {"Office"};
  controller.viewIPAddressOne = {"10.0.0.7"};
  controller.viewDeviceName = {"Press"};
  controller.viewPrinterLanguage = {"en"};
  controller.viewServerNameTwo = {"Lab"};
  controller.viewIPAddressTwo = {"10.0.0.8"};
  const struct {
    SelectionTable table;
    int columns, column, row;
    std::optional<std::string> value;
  } cases[] = {
      {SelectionTable::kDiscovered, 4, 0, 0, "Office"},
      {SelectionTable::kDiscovered, 4, 1, 0, "10.0.0.7"},
      {SelectionTable::kDiscovered, 4, 2, 0, "Press"},
      {SelectionTable::kDiscovered, 4, 3, 0, "en"},
      {SelectionTable::kDiscovered, 4, 0, 1, std::nullopt},
      {SelectionTable::kDiscovered, 4, 4, 0, "!NotFound!"},
      {SelectionTable::kAddByAddress, 2, 0, 0, "Lab  10.0.0.8"},
      {SelectionTable::kAddByAddress, 2, 1, 0, "10.0.0.8  10.0.0.8"},
      {SelectionTable::kAddByAddress, 2, 2, 0, "!NotFound!"},
      {SelectionTable::kAddByAddress, 2, 0, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(objectValueForTableColumn(controller, c.table, c.columns, c.column, c.row), c.value)
        << c.column << "," << c.row;
  }
  // An unknown table has no rows, and the refusal is logged.
  EXPECT_EQ(numberOfRowsInTableView(controller, SelectionTable::kOther), 0);
  EXPECT_THAT(Log(), HasSubstr("numberOfRowsInTableView: illegal  NSTableView"));
}

TEST_F(ServerSelectionTest, OneLanguageItemHoldsItsModelsAndTheCheckFollowsTheProduct) {
  // Both Japanese entries share the text before " - ", so they become one item whose submenu holds
  // ABC and DEF. "English" has no dash and stays a plain item.
  controller.availableLangAndPPD = {"Japanese - ABC", "Japanese - DEF", "English"};
  controller.productNames = {"Tavro A", "Tavro D"};
  controller.shtNickNames = {"ABC", "DEF"};
  LangMenu menu;
  BuildLangModelMenu(controller, "Tavro D", std::nullopt, &menu);
  ASSERT_EQ(menu.items.size(), 2u);
  // The language item carries the NativeMenuTitle form, not the raw text.
  EXPECT_EQ(menu.items[0].title, NativeMenuTitle("Japanese"));
  EXPECT_NE(menu.items[0].title, "Japanese");
  EXPECT_EQ(menu.items[1].title, "English");
  ASSERT_EQ(menu.items[0].submenu.size(), 2u);
  EXPECT_EQ(menu.items[0].submenu[0].title, "ABC");
  EXPECT_EQ(menu.items[0].submenu[1].title, "DEF");
  EXPECT_FALSE(menu.items[0].submenu[0].checked);
  // "Tavro D" is productNames[1]. Its short nickname DEF gets the check, the language item is
  // checked with it, and chosenPPDIndex becomes 1.
  EXPECT_TRUE(menu.items[0].submenu[1].checked);
  EXPECT_TRUE(menu.items[0].checked);
  EXPECT_EQ(controller.chosenPPDIndex, 1);
  EXPECT_EQ(menu.selectedItem, -1);  // later entries change nothing

  // The same menu is rebuilt, so the check has to move: ABC is set and DEF cleared, with index 0.
  BuildLangModelMenu(controller, "Tavro A", std::nullopt, &menu);
  EXPECT_TRUE(menu.items[0].submenu[0].checked);
  EXPECT_FALSE(menu.items[0].submenu[1].checked);
  EXPECT_EQ(controller.chosenPPDIndex, 0);

  // A plain item stands for the product whose short nickname is the first product's name,
  // else for the last product.
  controller.availableLangAndPPD = {"English", "Deutsch"};
  // "Tavro X" selects plain item 0 and index 0. No language is checked, since no submenu exists.
  controller.productNames = {"Tavro X"};
  controller.shtNickNames = {"Tavro X PS"};
  BuildLangModelMenu(controller, "Tavro X", std::nullopt, &menu);
  EXPECT_EQ(menu.selectedItem, 0);
  EXPECT_EQ(controller.chosenPPDIndex, 0);
  EXPECT_EQ(menu.checkedLanguage, -1);
  // A product matching nothing selects no item.
  BuildLangModelMenu(controller, "Other", std::nullopt, &menu);
  EXPECT_EQ(menu.selectedItem, -1);
}

// PPD files named otherwise than their short nicknames: each entry stands for the product of
// its own PPD, so a server selects its own driver, never the first entry for the last product.
TEST_F(ServerSelectionTest, EachEntryStandsForTheProductOfItsOwnPpd) {
  // The PPD names differ from the short nicknames: "Press PS US" is not "Press PS".
  controller.availableLangAndPPD = {"English - Press PS US", "English - Press PS eu", "Deutsch"};
  controller.availablePPDNames = {"Press PS US", "Press PS eu", "Office PS"};
  controller.productsToDiscover = {"Press PS US", "Press PS eu", "Office PS"};
  controller.productNames = {"Tavro Press", "Tavro Press", "Tavro Office"};
  controller.shtNickNames = {"Press PS", "Press PS", "Office PS"};
  struct Case {
    const char* serverProduct;
    int chosenPPDIndex;  // -1: nothing selected
    int selectedItem;
    int checkedLanguage;
  };
  // "Tavro Press" matches entries 0 and 1, so the first, index 0, checks language 0. "Tavro
  // Office" matches entry 2, "Deutsch", which is plain item 1 of the menu.
  const Case cases[] = {
      {"Tavro Press", 0, -1, 0},
      {"Tavro Office", 2, 1, -1},
      {"Tavro Other", -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverProduct);
    // Resetting the index means a previous case cannot satisfy the -1 expectation.
    controller.chosenPPDIndex = -1;
    LangMenu menu;
    BuildLangModelMenu(controller, c.serverProduct, std::nullopt, &menu);
    EXPECT_EQ(controller.chosenPPDIndex, c.chosenPPDIndex);
    EXPECT_EQ(menu.selectedItem, c.selectedItem);
    EXPECT_EQ(menu.checkedLanguage, c.checkedLanguage);
  }
}

TEST_F(ServerSelectionTest, AddAnotherPrinterRetitlesOnlyForAWholeLanguageCode) {
  // Only whole codes are retitled: "en" is, "en-US" and "de-AT" are not. "zh-Hant" and "pt-BR"
  // count as whole codes, and an empty code gets no title.
  const struct {
    const char* language;
    std::optional<std::string> title;
  } cases[] = {
      {"en-US", std::nullopt}, {"en", "Create"},        {"de", "Erstellen"}, {"zh-Hant", "建立"},
      {"pt-BR", "Criar"},      {"de-AT", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CreateButtonTitle(c.language), c.title) << c.language;

  int setups = 0;
  // The hook counts how many times discovery is set up.
  controller.discoverySetupHook = [&] { ++setups; };
  controller.usersPrinterName = std::string("Office_print");
  globals.gDoingUpdate = true;
  // With "en-US" there is no title, so the install button's title stays empty.
  hitAddAnotherPrinter(controller, selection);  // the context's language is en-US
  EXPECT_THAT(selection.installButtonTitle, IsEmpty());
  // Adding another printer ends update mode, clears the typed name, returns to the server list and
  // sets up discovery once.
  EXPECT_TRUE(controller.addingAnotherPrinter);
  EXPECT_FALSE(globals.gDoingUpdate);
  EXPECT_FALSE(controller.usersPrinterName.has_value());
  EXPECT_EQ(view.flips.back(), WindowId::kDiscvrServers);
  EXPECT_EQ(setups, 1);

  // After a fatal abort, the call sets up nothing and only logs "CFA".
  globals.gFatalAbort = true;
  hitAddAnotherPrinter(controller, selection);
  EXPECT_EQ(setups, 1);
  EXPECT_THAT(Log(), HasSubstr("CFA"));
}

TEST(ReadChosenServerLine, ReadsAddressDevicesAndName) {
  const auto full = ReadChosenServerLine(testing::ServerLine("Office", "Tavro X", "10.0.0.7"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->ipv4, "10.0.0.7");
  EXPECT_EQ(full->devices, "print");
  EXPECT_EQ(full->serverName, "Office");

  // A line without an IPv4 field, an unclosed one, and an empty one are all unreadable.
  EXPECT_FALSE(ReadChosenServerLine("(x-zuv-ServerName=a),(x-zuv-Devices=print)"));
  EXPECT_FALSE(ReadChosenServerLine("(x-zuv-IPv4=10.0.0.7"));
  EXPECT_FALSE(ReadChosenServerLine(""));
  // The devices value "?" is kept as is. A missing server name leaves serverName empty while the
  // line still reads.
  const auto noName = ReadChosenServerLine("(x-zuv-Devices=?),(x-zuv-IPv4=1.2.3.4)");
  ASSERT_TRUE(noName);
  EXPECT_EQ(noName->devices, "?");
  EXPECT_FALSE(noName->serverName);
  // An address in last place was read above, yet a server name in last place is not, so the line
  // reads without a name.
  const auto lastName = ReadChosenServerLine("(x-zuv-IPv4=1.2.3.4),(x-zuv-ServerName=tail)");
  ASSERT_TRUE(lastName);
  EXPECT_FALSE(lastName->serverName);  // no "),(" closes it
}

}  // namespace
}  // namespace tavro::installer
