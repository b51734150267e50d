// The add-by-address page under the toolkit: typing reaches the controller one keystroke at
// a time, the drop-down hangs where the controller's frame says, the keys walk it, and the
// language pop-up's menu carries the controller's check marks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/menu.h>

#include <cstdio>

#include "installer/add_printer.h"
#include "wizard_view_fixture.h"

namespace tavro::installer {
namespace {

using tavro::testing::WaitFor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ServerLine;
using testing::WizardViewTest;

// The toolkit's environment is registered once for the program, in wizard_pages_test.cpp.

class WizardAddressTest : public WizardViewTest {
 protected:
  void ToAddByAddress() {
    ToDiscoveredServers();
    ASSERT_TRUE(frame().Click(ControlId::kDiscvrServersAddByIpOrNameButton));
    ASSERT_TRUE(WaitForPage(WindowId::kIpAddrServer));
  }
  wxListCtrl* List() {
    return dynamic_cast<wxListCtrl*>(frame().control(ControlId::kIpAddrServerTableView));
  }
};

TEST_F(WizardAddressTest, DropDownHangsUnderTheFieldAndReturnTakesTheRow) {
  answers["127.0.0.12"] = Server("Tavro Press 7", {"hold", "print"});
  ToAddByAddress();
  EXPECT_FALSE(Shot(&frame(), "add-by-address").empty());

  ASSERT_TRUE(frame().Type(ControlId::kIpAddrServerNameOrAddress, "127.0.0.1"));
  EXPECT_EQ(controller().changingServerName, "127.0.0.1");
  EXPECT_TRUE(queried.empty());  // both servers match: a list, no query
  ASSERT_EQ(frame().tableRowCount(ControlId::kIpAddrServerTableView), 2);
  EXPECT_THAT(frame().tableCell(ControlId::kIpAddrServerTableView, 0, 0), HasSubstr("  127.0.0.1"));

  // 237 wide, two rows of the controller's row height, 6 in and 3 below the field.
  wxListCtrl* list = List();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->IsShown());
  const wxRect field = frame().control(ControlId::kIpAddrServerNameOrAddress)->GetRect();
  const wxRect drop = list->GetRect();
  EXPECT_EQ(drop.width, kDropDownWidth);
  EXPECT_EQ(drop.height, 2 * (17 + 2));
  EXPECT_EQ(drop.x, field.x + 6);
  EXPECT_EQ(drop.y, field.y + field.height + 3);
  EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 0);
  EXPECT_FALSE(Shot(&frame(), "add-by-address-dropdown").empty());

  ASSERT_TRUE(frame().Press(ControlId::kIpAddrServerNameOrAddress, FieldCommand::kMoveDown));
  EXPECT_EQ(controller().addPrinterWindow().listSelectedRow, 1);
  EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);

  ASSERT_TRUE(frame().Type(ControlId::kIpAddrServerNameOrAddress, "2"));
  ASSERT_EQ(frame().tableRowCount(ControlId::kIpAddrServerTableView), 1);
  EXPECT_EQ(list->GetRect().height, 17 + 2);
  // The selection stays on row 1 (only a row past the count moves it to 0); up takes it to
  // the one row left.
  ASSERT_TRUE(frame().Press(ControlId::kIpAddrServerNameOrAddress, FieldCommand::kMoveUp));
  EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 0);
  ASSERT_TRUE(frame().Press(ControlId::kIpAddrServerNameOrAddress, FieldCommand::kInsertNewline));

  // The row was taken: the program filled the field (no typing), queried the server and
  // filled the page.
  EXPECT_THAT(queried, ElementsAre("127.0.0.12"));
  EXPECT_FALSE(list->IsShown());
  EXPECT_EQ(frame().text(ControlId::kIpAddrServerNameOrAddress), "Studio");
  EXPECT_EQ(controller().changingServerName, "127.0.0.12");
  EXPECT_THAT(frame().popUpItems(ControlId::kIpAddrServerPrinterQueue),
              ElementsAre("hold", "print"));
  EXPECT_EQ(frame().popUpSelection(ControlId::kIpAddrServerPrinterQueue), 1);
  EXPECT_FALSE(frame().text(ControlId::kIpAddrServerPrinterName).empty());
  EXPECT_FALSE(controller().usersPrinterNameChanged);
  EXPECT_TRUE(frame().control(ControlId::kIpAddrServerInstallButton)->IsEnabled());
  EXPECT_TRUE(frame().control(ControlId::kIpAddrServerOptionsButton)->IsEnabled());
  EXPECT_FALSE(Shot(&frame(), "add-by-address-filled").empty());
}

// The search-type pop-up offers both kinds of search; choosing the network search runs it
// as the Discover button does.
TEST_F(WizardAddressTest, SearchTypePopUpOffersBothSearches) {
  ToAddByAddress();
  auto* popUp = dynamic_cast<wxChoice*>(frame().control(ControlId::kIpAddrServerSearchMenu));
  ASSERT_NE(popUp, nullptr);
  EXPECT_TRUE(popUp->IsShown());
  ASSERT_EQ(popUp->GetCount(), 2u);
  EXPECT_EQ(popUp->GetString(0), "Name or Address");
  EXPECT_EQ(popUp->GetString(1), "Network");
  EXPECT_EQ(popUp->GetSelection(), 0);
  EXPECT_FALSE(Shot(&frame(), "add-by-address-search-type").empty());
  ASSERT_TRUE(frame().ChooseItem(ControlId::kIpAddrServerSearchMenu, {"Network"}));
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServers));
  ASSERT_TRUE(WaitForDiscovery());
  EXPECT_EQ(popUp->GetSelection(), 0);
}

TEST_F(WizardAddressTest, TypedAddressIsQueriedOnlyWhenComplete) {
  lines.clear();
  ToAddByAddress();
  struct Step {
    const char* typed;
    size_t queries;
    bool labelShown;
  };
  const std::vector<Step> steps = {
      // Numbers still being typed and partial addresses are not queried; the label says
      // that nothing matches.
      {"1", 0, true}, {"0", 0, true}, {".", 0, true}, {"1", 0, true},
      {".", 0, true}, {"2", 0, true}, {".", 0, true}, {"3", 1, true},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(frame().Type(ControlId::kIpAddrServerNameOrAddress, step.typed));
    SCOPED_TRACE(controller().changingServerName);
    EXPECT_EQ(queried.size(), step.queries);
    EXPECT_EQ(frame().control(ControlId::kIpAddrServerNoPrintersFound)->IsShown(), step.labelShown);
  }
  EXPECT_THAT(queried, ElementsAre("10.1.2.3"));
  EXPECT_FALSE(Shot(&frame(), "add-by-address-not-found").empty());
}

TEST_F(WizardAddressTest, TextBeyond64BytesBeepsAndReverts) {
  lines.clear();
  ToAddByAddress();
  const std::string accepted(64, 'a');
  ASSERT_TRUE(frame().Paste(ControlId::kIpAddrServerNameOrAddress, accepted));
  const int beeps = frame().beeps();
  ASSERT_TRUE(frame().Type(ControlId::kIpAddrServerNameOrAddress, "b"));
  EXPECT_EQ(frame().beeps(), beeps + 1);
  EXPECT_EQ(frame().text(ControlId::kIpAddrServerNameOrAddress), accepted);
  EXPECT_EQ(controller().changingServerName, accepted);
}

TEST_F(WizardAddressTest, TwentyMatchesFillFourteenRowsAndTheDownKeyStopsAtTheLast) {
  lines.clear();
  for (int i = 1; i <= 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Srv%02d", i);
    lines.push_back(ServerLine(name, "Tavro Press 7", "127.0.1." + std::to_string(i)));
  }
  ToAddByAddress();
  ASSERT_TRUE(frame().Type(ControlId::kIpAddrServerNameOrAddress, "srv"));
  ASSERT_EQ(frame().tableRowCount(ControlId::kIpAddrServerTableView), 20);
  EXPECT_EQ(List()->GetRect().height, 14 * (17 + 2));
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(frame().Press(ControlId::kIpAddrServerNameOrAddress, FieldCommand::kMoveDown));
  }
  EXPECT_EQ(controller().addPrinterWindow().listSelectedRow, 19);
  EXPECT_EQ(List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 19);
  EXPECT_FALSE(Shot(&frame(), "add-by-address-twenty").empty());
}

// The language pop-up's menu as the controller's model builds it: one language item with its
// native name holding both models; the check mark follows the product and then the choice.
TEST_F(WizardAddressTest, LanguageMenuCarriesTheModelsCheckMarks) {
  Start();
  ASSERT_TRUE(WaitForPage(WindowId::kLicense));
  InstallerController& c = controller();
  c.availableLangAndPPD = {"Japanese - ABC", "Japanese - DEF", "English"};
  c.productNames = {"Tavro A", "Tavro D"};
  c.shtNickNames = {"ABC", "DEF"};
  c.Guarded([&c] {
    BuildLangModelMenu(c, "Tavro D", std::nullopt, &c.selection().dataWindow.langMenu);
    c.FlipWindow(WindowId::kDiscvrServersData);
  });
  ASSERT_TRUE(WaitForPage(WindowId::kDiscvrServersData));

  struct Expect {
    std::vector<std::string> choose;  // empty: as built
    bool english;
    bool abc;
    bool def;
    int chosenPPDIndex;
    std::string title;
  };
  const std::vector<Expect> steps = {
      {{}, false, false, true, 1, "日本語 - DEF"},
      {{"日本語", "ABC"}, false, true, false, 0, "日本語 - ABC"},
      {{"English"}, true, false, false, 2, "English"},
  };
  for (const Expect& step : steps) {
    SCOPED_TRACE(step.title);
    if (!step.choose.empty()) {
      ASSERT_TRUE(frame().ChooseItem(ControlId::kDiscvrServerLanguage, step.choose));
    }
    wxMenu* menu = frame().popUpMenu(ControlId::kDiscvrServerLanguage);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetMenuItemCount(), 2u);
    wxMenuItem* japanese = menu->FindItemByPosition(0);
    wxMenuItem* english = menu->FindItemByPosition(1);
    EXPECT_EQ(english->GetItemLabelText(), "English");
    EXPECT_EQ(japanese->GetItemLabelText(), wxString::FromUTF8("日本語"));
    ASSERT_TRUE(japanese->IsSubMenu());
    wxMenu* models = japanese->GetSubMenu();
    ASSERT_EQ(models->GetMenuItemCount(), 2u);
    EXPECT_EQ(models->FindItemByPosition(0)->GetItemLabelText(), "ABC");
    EXPECT_EQ(english->IsChecked(), step.english);
    EXPECT_EQ(models->FindItemByPosition(0)->IsChecked(), step.abc);
    EXPECT_EQ(models->FindItemByPosition(1)->IsChecked(), step.def);
    EXPECT_EQ(c.chosenPPDIndex, step.chosenPPDIndex);
    EXPECT_EQ(frame().text(ControlId::kDiscvrServerLanguage), step.title);
  }
  EXPECT_FALSE(frame().ChooseItem(ControlId::kDiscvrServerLanguage, {"日本語", "XYZ"}));
  EXPECT_FALSE(frame().ChooseItem(ControlId::kDiscvrServerLanguage, {"日本語"}));
}

}  // namespace
}  // namespace tavro::installer
