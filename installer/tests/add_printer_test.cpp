// The add-by-address window: the address test, typing a name or address with and without
// matching discovered servers, the drop-down and its keys, the typed lengths, the printer
// name, and servers that are not usable.
#include "installer/add_printer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wizard_fixture.h"

namespace tavro::installer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Leading zeros are allowed ("010", "0001"), while a part above 255, an empty part, a sign,
// letters, trailing characters or a fifth part make the text invalid.
TEST(IsValidIp4, AcceptsOnlyFourDottedPartsBelow256) {
  const struct {
    const char* text;
    int valid;
  } cases[] = {
      {"10.1.2.3", 1},  {"010.000.1.255", 1}, {"0.0.0.0", 1},    {"255.255.255.255", 1},
      {"1.2.3.256", 0}, {"1..2.3", 0},        {"1.2.3", 0},      {"1.2.3.4.5", 0},
      {".1.2.3", 0},    {"1.2.3.", 0},        {"", 0},           {"1.2.3.4 ", 0},
      {"a.b.c.d", 0},   {"-1.2.3.4", 0},      {"0001.2.3.4", 1}, {"1.2.3.99999999999", 0},
      {"printsrv", 0},  {"10.1.2.3/", 0},
  };
  // Streaming the text names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(isValidIp4(c.text), c.valid) << c.text;
  // A null pointer gives 0 like any other invalid text.
  EXPECT_EQ(isValidIp4(nullptr), 0);
}

class AddPrinterTest : public testing::WizardTest {
 protected:
  // Types `text` one character at a time, as the field's text events arrive.
  void TypeEachCharacter(const std::string& text) {
    // Each prefix is passed in turn, so "10.1" arrives as "1", "10", "10." and "10.1".
    for (size_t i = 1; i <= text.size(); ++i) {
      nameOrAddressTextDidChange(controller, window, selection, text.substr(0, i));
    }
  }
  AddPrinterWindow window;
};

TEST_F(AddPrinterTest, TypedAddressIsQueriedOnlyWhenComplete) {
  // The prefixes "1" to "10.1.2." are never queried; only the complete address is.
  TypeEachCharacter("10.1.2.3");
  EXPECT_THAT(queried, ElementsAre("10.1.2.3"));
  // queriedPrinters records the queue name asked for alongside each address.
  EXPECT_THAT(queriedPrinters, ElementsAre("print"));
  EXPECT_THAT(collected, ElementsAre(true));
  // No answer is registered for this address in `answers`, so the query finds nothing.
  EXPECT_TRUE(window.noPrintersFoundShown);  // the address does not answer
}

// Names without a dot are queried on every keystroke, while "print.lan" stops being queried from
// "print." on. Of the numbers, "300" is queried, but "1", "255" and their prefixes "2" and "25"
// are not.
TEST_F(AddPrinterTest, SingleLabelNamesAndOutOfRangeNumbersAreQueried) {
  const struct {
    const char* typed;
    std::vector<std::string> queried;
  } cases[] = {
      {"printsrv", {"p", "pr", "pri", "prin", "print", "prints", "printsr", "printsrv"}},
      {"print.lan", {"p", "pr", "pri", "prin", "print"}},  // a dotted name is never queried
      {"300", {"300"}},                                    // its rendering is 255
      {"255", {}},
      {"1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The fixture is shared by all cases, so each case starts with an empty query record.
    queried.clear();
    TypeEachCharacter(c.typed);
    EXPECT_EQ(queried, c.queried);
  }
}

TEST_F(AddPrinterTest, TypedServerThatAnswersFillsTheWindow) {
  // `answers` supplies the server's reply by address: its product, queues and locale. The tray
  // option below is expected to show as "Tray: Tray4".
  answers["10.1.2.3"] = Server("Tavro X", {"hold", "print", "direct"}, "de");
  answers["10.1.2.3"].options =
      std::vector<InstallableOption>{{"Tray", {"Tray3", "Tray4"}, {0, 1}}};
  picture = testing::GifBytes(2000);
  TypeEachCharacter("10.1.2.3");

  EXPECT_FALSE(window.noPrintersFoundShown);
  EXPECT_EQ(window.languageText, "de");
  EXPECT_THAT(window.queueItems, ElementsAre("hold", "print", "direct"));
  EXPECT_EQ(window.queueSelected, 1);
  EXPECT_EQ(controller.chosenQueueTitle, "print");
  EXPECT_EQ(controller.ipv4NS, "10.1.2.3");
  EXPECT_EQ(window.ipAddServerProdName, "Tavro X");
  EXPECT_EQ(window.printerNameText, "10.1.2.3_print");
  EXPECT_THAT(controller.installableOptionsString, HasSubstr("Tray: Tray4"));
  EXPECT_THAT(window.picture, HasSubstr("/img_printer.gif"));
  EXPECT_TRUE(window.installEnabled);
  EXPECT_TRUE(window.popUpsEnabled);
  EXPECT_THAT(Log(), HasSubstr("For '10.1.2.3' need 'Tavro X' and got it!"));

  // Another queue proposes its name; editing the address text empties what the query filled.
  hitIPaddrChooseQueue(controller, window, 2);
  EXPECT_EQ(window.printerNameText, "10.1.2.3_direct");
  // One character removed from the address clears the queues and picture and disables Install
  // again.
  nameOrAddressTextDidChange(controller, window, selection, "10.1.2.");
  EXPECT_THAT(window.queueItems, IsEmpty());
  EXPECT_EQ(window.picture, kDefaultPrinterPicture);
  EXPECT_FALSE(window.installEnabled);
}

// Every case leaves the label shown, Install disabled and the printer name empty. Only the server
// without queues is accepted as the product and sets abortingAction.
TEST_F(AddPrinterTest, UnusableServersLeaveTheWindowEmptyAndShowTheLabel) {
  WizardQueryAnswer foreign = Server("Other Y");
  WizardQueryAnswer noLocale = Server("Tavro X");
  noLocale.locale.clear();
  WizardQueryAnswer noQueues = Server("Tavro X", {});
  // The product name holds a newline, an escape sequence and a quote. The log shows them as "\x0A"
  // and "\x1B" escapes rather than as raw bytes.
  WizardQueryAnswer hostile = Server("Evil\n\x1b[2J)\"");
  const struct {
    WizardQueryAnswer answer;
    const char* logged;
    bool aborting;
  } cases[] = {
      {foreign, "For 'srv' need 'Tavro X' but got 'Other Y'\n", false},
      {noLocale, "For 'srv' no *Product ", false},
      {noQueues, "For 'srv' need 'Tavro X' and got it!", true},
      {hostile, "but got 'Evil\\x0A\\x1B[2J'", false},
      {WizardQueryAnswer{}, "For 'srv' no *Product ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // The log and abortingAction are reset so that each case's expectations see only its own run.
    log.str("");
    answers["srv"] = c.answer;
    controller.abortingAction = false;
    nameOrAddressTextDidChange(controller, window, selection, "srv");
    EXPECT_THAT(Log(), HasSubstr(c.logged));
    EXPECT_TRUE(window.noPrintersFoundShown);
    EXPECT_FALSE(window.installEnabled);
    EXPECT_THAT(window.printerNameText, IsEmpty());
    EXPECT_EQ(controller.abortingAction, c.aborting);
  }
  // No case, the hostile one included, writes a raw ESC byte to the log.
  EXPECT_THAT(Log(), Not(HasSubstr("\x1b")));
}

TEST_F(AddPrinterTest, ForeignProductIsNothingFound) {
  answers["srv"] = Server("Other Y");
  nameOrAddressTextDidChange(controller, window, selection, "srv");
  // A product other than the one sought is logged as "nothing found".
  EXPECT_THAT(Log(), HasSubstr("For 'srv' nothing found"));
  EXPECT_TRUE(window.noPrintersFoundShown);
}

TEST_F(AddPrinterTest, TwentyMatchesFillAFrameOfFourteenRowsAndTheKeysWalkThem) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) {
    // The zero is added to names below 10, so every name has two digits.
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    lines.push_back(testing::ServerLine("srv" + n, "Tavro X", "10.0.0." + std::to_string(i + 1)));
  }
  Discover(lines);
  ASSERT_EQ(controller.viewServerNameOne.size(), 20u);
  queried.clear();

  nameOrAddressTextDidChange(controller, window, selection, "SRV");
  // The matches come from the discovered list, so typing alone sends no query.
  EXPECT_THAT(queried, IsEmpty());  // the list answers, no server is asked
  EXPECT_EQ(controller.numRowsInTableViewIPAd, 20);
  EXPECT_EQ(numberOfRowsInTableView(controller, SelectionTable::kAddByAddress), 20);
  EXPECT_TRUE(window.listShown);
  EXPECT_EQ(window.listSelectedRow, 0);
  // The list is only 14 rows tall even with 20 matches. It is placed 6 points right of the field
  // and its height plus 3 points below it, 237 points wide.
  const int h = static_cast<int>(14 * (window.rowHeight + window.intercellSpacing));
  EXPECT_EQ(window.listFrame.x, window.field.x + 6);
  EXPECT_EQ(window.listFrame.y, window.field.y - h - 3);
  EXPECT_EQ(window.listFrame.width, 237);
  EXPECT_EQ(window.listFrame.height, h);

  // Up on row 0 stays on row 0. The 25 Down presses stop at row 19, the last one, and each press
  // still reports that it was handled.
  nameOrAddressCommand(controller, window, selection, FieldCommand::kMoveUp);
  EXPECT_EQ(window.listSelectedRow, 0);
  for (int i = 0; i < 25; ++i) {
    EXPECT_TRUE(nameOrAddressCommand(controller, window, selection, FieldCommand::kMoveDown));
  }
  EXPECT_EQ(window.listSelectedRow, 19);
  nameOrAddressCommand(controller, window, selection, FieldCommand::kMoveUp);
  EXPECT_EQ(window.listSelectedRow, 18);

  // Return takes the row: the program fills the field (no typing), the server is asked.
  answers["10.0.0.19"] = Server("Tavro X");
  // Filling the field from the list keeps the saved options, while typing clears them (see
  // OnlyTheNameOrAddressFieldForgetsTheSavedOptions).
  globals.gExistingPpdOpts = std::string("kept");
  nameOrAddressCommand(controller, window, selection, FieldCommand::kInsertNewline);
  EXPECT_THAT(queried, ElementsAre("10.0.0.19"));
  EXPECT_EQ(window.nameOrAddressText, "srv18");
  EXPECT_EQ(globals.gExistingPpdOpts, "kept");
  // The name was not typed by the user, so it follows the server as "srv18_print".
  EXPECT_FALSE(controller.usersPrinterNameChanged);
  EXPECT_EQ(window.printerNameText, "srv18_print");
  EXPECT_FALSE(window.listShown);
  EXPECT_EQ(window.listFrame.height, 0);
  // A discovered server of the same name is the chosen one.
  ASSERT_GE(controller.chosenPrinterIndex, 0);
  EXPECT_THAT(globals.gAllServers[static_cast<size_t>(controller.chosenPrinterIndex)].line,
              HasSubstr("(x-zuv-ServerName=srv18)"));
}

// Row 2 of the three-row list does not exist in the two-row list, so the selection falls back to
// row 0, and Return then takes srv10 at 10.0.0.2.
TEST_F(AddPrinterTest, NarrowingTheListPastTheSelectedRowSelectsTheFirst) {
  // Three matches of "srv", two of "srv1": the last row selected in the longer list is one
  // past the end of the shorter one, where Return would take nothing.
  Discover({testing::ServerLine("srv0", "Tavro X", "10.0.0.1"),
            testing::ServerLine("srv10", "Tavro X", "10.0.0.2"),
            testing::ServerLine("srv11", "Tavro X", "10.0.0.3")});
  nameOrAddressTextDidChange(controller, window, selection, "srv");
  ASSERT_EQ(controller.viewServerNameTwo.size(), 3u);
  nameOrAddressCommand(controller, window, selection, FieldCommand::kMoveDown);
  nameOrAddressCommand(controller, window, selection, FieldCommand::kMoveDown);
  ASSERT_EQ(window.listSelectedRow, 2);

  nameOrAddressTextDidChange(controller, window, selection, "srv1");
  ASSERT_EQ(controller.viewServerNameTwo.size(), 2u);
  EXPECT_EQ(window.listSelectedRow, 0);
  answers["10.0.0.2"] = Server("Tavro X");
  queried.clear();
  nameOrAddressCommand(controller, window, selection, FieldCommand::kInsertNewline);
  EXPECT_THAT(queried, ElementsAre("10.0.0.2"));
  EXPECT_EQ(window.nameOrAddressText, "srv10");
}

// The limit is 64 bytes. The 65th beeps, restores the last accepted text and keeps it in
// changingServerName.
TEST_F(AddPrinterTest, TextBeyond64BytesRevertsToTheLastAcceptedText) {
  const std::string accepted(64, 'a');
  nameOrAddressTextDidChange(controller, window, selection, accepted);
  EXPECT_EQ(window.beeps, 0);
  nameOrAddressTextDidChange(controller, window, selection, accepted + "b");
  EXPECT_EQ(window.beeps, 1);
  EXPECT_EQ(window.nameOrAddressText, accepted);
  EXPECT_EQ(controller.changingServerName, accepted);

  // A 65-byte paste into an empty field keeps nothing; a cut never splits a character.
  AddPrinterWindow fresh;
  // A fresh window has no accepted text yet, so a 65-byte paste leaves the field empty.
  nameOrAddressTextDidChange(controller, fresh, selection, std::string(65, 'z'));
  EXPECT_THAT(fresh.nameOrAddressText, IsEmpty());
  // With prevRawLen1 at 3, the cut keeps "a" and the two-byte "é". At 2 it would split "é", so
  // only "a" is kept.
  fresh.prevRawLen1 = 3;
  nameOrAddressTextDidChange(controller, fresh, selection, "a\xC3\xA9" + std::string(70, 'z'));
  EXPECT_EQ(fresh.nameOrAddressText, "a\xC3\xA9");
  fresh.prevRawLen1 = 2;
  nameOrAddressTextDidChange(controller, fresh, selection, "a\xC3\xA9" + std::string(70, 'z'));
  EXPECT_EQ(fresh.nameOrAddressText, "a");
}

// A trailing "/" or "#" is dropped with a beep. A lone "/" leaves an empty name and disables
// Install. 65 bytes are cut to 64 with a beep, and Install keeps its value, which starts here as
// false.
TEST_F(AddPrinterTest, PrinterNameLosesATrailingSlashOrHashAndStaysWithin64Bytes) {
  const struct {
    std::string typed;
    std::string shown;
    bool install;
    int beeps;
  } cases[] = {
      {"Office", "Office", true, 0},
      {"Office/", "Office", true, 1},
      {"Office#", "Office", true, 1},
      {"/", "", false, 1},
      {std::string(64, 'n'), std::string(64, 'n'), true, 0},
      {std::string(65, 'n'), std::string(64, 'n'), false, 1},  // the button is left as it was
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Beeps are counted per case.
    window.beeps = 0;
    std::string shown;
    bool install = false;
    printerNameTextDidChange(controller, window, c.typed, &shown, &install);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(controller.usersPrinterName, c.shown);
    EXPECT_EQ(install, c.install);
    EXPECT_EQ(window.beeps, c.beeps);
    // Every edit marks the printer name as the user's own, the refused ones included.
    EXPECT_TRUE(controller.usersPrinterNameChanged);
  }
}

TEST_F(AddPrinterTest, OnlyTheNameOrAddressFieldForgetsTheSavedOptions) {
  // Editing the printer name leaves the saved options alone, but any edit of the name-or-address
  // field empties them.
  globals.gExistingPpdOpts = std::string("10.0.0.1: 'Tray' 'Tray3'\n");
  std::string shown;
  bool install = false;
  printerNameTextDidChange(controller, window, "My Office", &shown, &install);
  EXPECT_EQ(globals.gExistingPpdOpts, "10.0.0.1: 'Tray' 'Tray3'\n");
  nameOrAddressTextDidChange(controller, window, selection, "1");
  EXPECT_EQ(globals.gExistingPpdOpts, "");
}

TEST_F(AddPrinterTest, OpeningTheWindowClearsIt) {
  controller.viewServerNameTwo = {"old"};
  controller.ipAddrServersIPaddr = std::string("10.9.9.9");
  window.nameOrAddressText = "old";
  // Opening the window switches to kIpAddrServer and clears the match list, the stored address,
  // the field text and the chosen server (-1).
  hitDiscAddByNameOrIPAddr(controller, window);
  EXPECT_THAT(view.flips, ElementsAre(WindowId::kIpAddrServer));
  EXPECT_THAT(controller.viewServerNameTwo, IsEmpty());
  EXPECT_FALSE(controller.ipAddrServersIPaddr.has_value());
  EXPECT_THAT(window.nameOrAddressText, IsEmpty());
  EXPECT_EQ(controller.chosenPrinterIndex, -1);
}

}  // namespace
}  // namespace tavro::installer
