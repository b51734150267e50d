// The product row's decision tables, without a display: labels, action area, "Up to
// Date", status lines, row state and row action, and the installation request maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/wzmconstants.h"
#include "rowdecisions.h"

namespace tavro::controls {
namespace {

using Steps = std::vector<RowStep>;
// Each named step is built from its op alone, and Check compares whole Steps vectors, so an
// expected sequence matches only when it has the same ops in the same order with the same repeats.
const RowStep kHideInstalled{RowOp::HideInstalledLine};
const RowStep kShowInstalled{RowOp::ShowInstalledLine};
const RowStep kManageLink{RowOp::ManageModeLink};
const RowStep kAvailableLink{RowOp::AvailableVersionLink};
const RowStep kShowNotes{RowOp::ShowReleaseNotesLine};
const RowStep kHideNotes{RowOp::HideReleaseNotesLine};
const RowStep kShowArea{RowOp::ShowActionSizer};
const RowStep kHideArea{RowOp::HideActionSizer};
const RowStep kButtonOnly{RowOp::ShowActionButtonOnly};
const RowStep kHideButton{RowOp::HideActionButton};
const RowStep kShowUpToDate{RowOp::ShowUpToDateLabel};
const RowStep kHideUpToDate{RowOp::HideUpToDateLabel};
const RowStep kUpToDate{RowOp::UpToDateDisplay};
const RowStep kHideStatus{RowOp::HideStatusLines};
const RowStep kModeEmpty{RowOp::SetActionButtonModeEmpty};
const RowStep kDisable{RowOp::DisableActionButton};
// Pairs the show-button op with a button kind, the same kind numbers that DecideActionButtonLook
// takes. For example, Btn(3) is the kind that the first test expects to label the button "Update".
RowStep Btn(int kind) { return RowStep{RowOp::ShowActionButton, kind}; }

// A marker used only by Check: a case with kNone demands an empty rowAction, so it must differ
// from every real action in the tables, which run from 1 to 5.
constexpr int kNone = -99;  // the row action stays as it was

// One table row: the name shown when it fails, the facts fed in, the exact ordered steps expected,
// and the expected row action or kNone.
struct Case {
  const char* name;
  RowFacts facts;
  Steps steps;
  int rowAction;
};

// Sets only the fields most cases vary and leaves the rest at RowFacts' defaults, so callers set
// offersDownload, patch, installStatus and similar fields afterwards by hand. By the case names,
// cmp reads 1 as newer, 0 as equal and -1 as older.
RowFacts F(int type, int w, const char* installed, const char* manage = "", int cmp = 0) {
  RowFacts f;
  f.rowType = type;
  f.workflow = w;
  f.installed = installed;
  f.manageMode = manage;
  f.cmp = cmp;
  return f;
}

void Check(const Case& c, const RowDecision& d) {
  // Tags every failure below with the case name, since all cases share one test body.
  SCOPED_TRACE(c.name);
  EXPECT_EQ(d.steps, c.steps);
  if (c.rowAction == kNone) {
    EXPECT_FALSE(d.rowAction.has_value());
  } else {
    // This is fatal so that the dereference below never runs on an empty optional; it leaves only
    // Check, and the caller's loop still runs the remaining cases.
    ASSERT_TRUE(d.rowAction.has_value());
    EXPECT_EQ(*d.rowAction, c.rowAction);
  }
}

// --- Algorithms 1: the action button's kinds ---

TEST(ActionButtonLook, KindsGiveLabelsAndColours) {
  // A null label means the look must carry no label. Colours false means the colour fields are not
  // inspected at all.
  struct K {
    int kind;
    const char* installed;
    const char* available;
    const char* label;  // nullptr: the label stays
    bool colours;
    wxColour bg, text, border;
  };
  // Kinds 1 and 7 touch neither label nor colours. Kind 2 swaps to white-on-blue with a blue
  // border. For kind 4 the table fixes the Update/Upgrade split by versions: 6.2→6.3 and
  // 5.1.2→5.1.3 give Update All, while 5.1→6.0 and 5.0.2→5.1.0 give Upgrade All. An empty
  // installed version also gives Upgrade All, and the single-part pair 7→8 stays Update All.
  const K table[] = {
      {0, "", "", "Download", true, COLOR_BLUE, COLOR_WHITE, wxNullColour},
      {1, "5.1", "5.2", nullptr, false, {}, {}, {}},
      {2, "5.1", "5.2", "Install All", true, COLOR_WHITE, COLOR_BLUE, COLOR_BLUE},
      {3, "5.1", "5.2", "Update", true, COLOR_BLUE, COLOR_WHITE, wxNullColour},
      // No installed version on the owner: the label stays but the blue colours come.
      {3, "", "5.2", nullptr, true, COLOR_BLUE, COLOR_WHITE, wxNullColour},
      {4, "6.2", "6.3", "Update All", true, COLOR_BLUE, COLOR_WHITE, wxNullColour},
      {4, "5.1", "6.0", "Upgrade All", true, COLOR_BLUE, COLOR_WHITE, wxNullColour},
      {4, "7", "8", "Update All", true, COLOR_BLUE, COLOR_WHITE, wxNullColour},
      {4, "", "6.0", "Upgrade All", true, COLOR_BLUE, COLOR_WHITE, wxNullColour},
      {4, "5.1.2", "5.1.3", "Update All", true, COLOR_BLUE, COLOR_WHITE, wxNullColour},
      {4, "5.0.2", "5.1.0", "Upgrade All", true, COLOR_BLUE, COLOR_WHITE, wxNullColour},
      {7, "5.1", "5.2", nullptr, false, {}, {}, {}},
  };
  for (const K& k : table) {
    // The trace names kind and both versions because kind 3 and kind 4 repeat with different
    // versions.
    SCOPED_TRACE(std::to_string(k.kind) + " " + k.installed + " -> " + k.available);
    const ActionButtonLook look = DecideActionButtonLook(k.kind, k.installed, k.available);
    if (k.label == nullptr) {
      EXPECT_FALSE(look.label.has_value());
    } else {
      ASSERT_TRUE(look.label.has_value());
      EXPECT_EQ(*look.label, wxString(k.label));
    }
    EXPECT_EQ(look.setColours, k.colours);
    if (k.colours) {
      EXPECT_EQ(look.background, k.bg);
      EXPECT_EQ(look.text, k.text);
      // Looks that set no border are expected to hold an invalid colour, so validity is compared
      // first and the colour value only when a border is expected.
      EXPECT_EQ(look.border.IsOk(), k.border.IsOk());
      if (k.border.IsOk()) {
        EXPECT_EQ(look.border, k.border);
      }
    }
  }
}

// --- Algorithms 2: the first display decision, every row of the table ---

TEST(FirstDisplay, EveryRowOfTheTable) {
  // The facts of a row whose product offers its package for download.
  auto offering = [](RowFacts f) {
    f.offersDownload = true;
    return f;
  };
  // A newer top-level row that also has installStatus 3. The table expects Btn(1) here instead of
  // the Btn(3) a plain newer row gets, with the same action 4.
  RowFacts failed = offering(F(kTopLevelRow, 3, "5.0", "", 1));
  failed.installStatus = 3;
  RowFacts mainWithUpdates = offering(F(kMainRow, 3, "5.0"));
  mainWithUpdates.anySubProductUpdates = true;
  // Differs from mainWithUpdates only in offersDownload. With it, the row gets Btn(0) and action
  // 2; without it, kHideButton and action 1.
  RowFacts mainWithUpdatesNoPackage = mainWithUpdates;
  mainWithUpdatesNoPackage.offersDownload = false;
  // Order is part of the result. For example, "W3 main, none" expects Btn(0) followed by
  // kHideButton and then the "Up to Date" label. A W1 sub-row gets no button step at all, yet
  // still has action 3.
  const Case cases[] = {
      {"W1 top-level", offering(F(kTopLevelRow, 1, "")), {kHideInstalled, Btn(0)}, 3},
      {"W1 main", offering(F(kMainRow, 1, "")), {kHideInstalled, Btn(0)}, 3},
      {"W1 top-level, no package", F(kTopLevelRow, 1, ""), {kHideInstalled, kHideButton}, 1},
      {"W1 main, no package", F(kMainRow, 1, ""), {kHideInstalled, kHideButton}, 1},
      {"W1 sub-row: no button", F(kSubRow, 1, ""), {kHideInstalled}, 3},
      {"W3 top-level equal", F(kTopLevelRow, 3, "6.3", "", 0), {kUpToDate}, 1},
      {"W3 top-level older available", F(kTopLevelRow, 3, "6.3", "", -1), {kUpToDate}, 1},
      {"W3 top-level newer", offering(F(kTopLevelRow, 3, "6.2", "", 1)), {Btn(3)}, 4},
      {"W3 top-level newer, install failed", failed, {Btn(1)}, 4},
      // A newer version that names no package: no Update, and no "Up to Date" either.
      {"W3 top-level newer, no package",
       F(kTopLevelRow, 3, "6.2", "", 1),
       {kHideNotes, kHideButton},
       1},
      {"W3 sub, manage-mode", F(kSubRow, 3, "", "5.2"), {kHideInstalled, kManageLink, Btn(1)}, 1},
      {"W3 sub, nothing", F(kSubRow, 3, ""), {kHideInstalled}, kNone},
      {"W3 sub, installed", F(kSubRow, 3, "5.1"), {}, 2},
      {"W3 main, sub-product updates", mainWithUpdates, {Btn(0)}, 2},
      {"W3 main, sub-product updates, no package", mainWithUpdatesNoPackage, {kHideButton}, 1},
      {"W3 main, none", F(kMainRow, 3, "5.0"), {Btn(0), kHideButton, kShowUpToDate}, 1},
      {"W2 manage-mode",
       F(kSubRow, 2, "", "5.2"),
       {kHideInstalled, kManageLink, kShowNotes, Btn(1)},
       kNone},
      {"W2 nothing", F(kTopLevelRow, 2, ""), {kHideInstalled, kHideNotes, kHideButton}, kNone},
      {"W2 installed", F(kMainRow, 2, "5.1"), {kShowArea, kHideNotes, kHideButton}, kNone},
      {"W0", F(kTopLevelRow, 0, "5.1"), {}, kNone},
  };
  // The decision needs only the facts, so each case runs with no display and no state left from
  // the case before.
  for (const Case& c : cases) Check(c, DecideFirstDisplay(c.facts));
}

// --- Algorithms 3: after an installation, every row of the table ---

TEST(DisplayAfterInstallation, EveryRowOfTheTable) {
  // The three sub-row facts share one base and each adds a single fact. Either patch or
  // ownerLabelIsDownload replaces the trailing Btn(3), kDisable with kHideArea, while the action
  // stays 4.
  RowFacts subUpdate = F(kSubRow, 3, "5.1");
  RowFacts subPatched = F(kSubRow, 3, "5.1");
  subPatched.patch = "2";
  RowFacts subOwnerDownload = F(kSubRow, 3, "5.1");
  subOwnerDownload.ownerLabelIsDownload = true;
  RowFacts mainUpdates = F(kMainRow, 3, "5.1");
  mainUpdates.anySubProductUpdates = true;
  // After an installation, W3 main and top-level rows begin with kModeEmpty. A W1 top-level row
  // yields neither steps nor an action, unlike the first display, which gives it Btn(0).
  const Case cases[] = {
      {"sub W3 owner not Download",
       subUpdate,
       {kAvailableLink, kShowNotes, kShowInstalled, kShowArea, Btn(3), kDisable},
       4},
      {"sub W3 patch and installed",
       subPatched,
       {kAvailableLink, kShowNotes, kShowInstalled, kShowArea, kHideArea},
       4},
      {"sub W3 owner reads Download",
       subOwnerDownload,
       {kAvailableLink, kShowNotes, kShowInstalled, kShowArea, kHideArea},
       4},
      {"sub W2 manage-mode",
       F(kSubRow, 2, "", "5.2"),
       {kHideInstalled, kManageLink, kShowNotes, Btn(1)},
       1},
      {"sub W1 nothing", F(kSubRow, 1, ""), {kHideInstalled, kHideStatus}, 1},
      {"sub W2 installed",
       F(kSubRow, 2, "5.1"),
       {kShowArea, kHideNotes, kShowInstalled, kHideButton},
       1},
      {"main W1", F(kMainRow, 1, ""), {kHideInstalled, Btn(0)}, 3},
      {"main W3 updates", mainUpdates, {kModeEmpty}, 4},
      {"main W3 none", F(kMainRow, 3, "5.1"), {kModeEmpty, kHideButton, kShowUpToDate}, 1},
      {"main W2", F(kMainRow, 2, "5.1"), {kShowArea, kHideButton}, 1},
      {"main W0", F(kMainRow, 0, "5.1"), {}, kNone},
      {"top W3 newer", F(kTopLevelRow, 3, "5.1", "", 1), {kModeEmpty, Btn(3)}, 4},
      {"top W3 equal", F(kTopLevelRow, 3, "5.1", "", 0), {kModeEmpty, kUpToDate}, 1},
      {"top W3 older", F(kTopLevelRow, 3, "5.1", "", -1), {kModeEmpty, kUpToDate}, 1},
      {"top W1", F(kTopLevelRow, 1, ""), {}, kNone},
  };
  for (const Case& c : cases) Check(c, DecideDisplayAfterInstallation(c.facts));
}

// --- Algorithms 6: the end of a download ---

TEST(DisplayAfterDownload, ByRowTypeAndWorkflow) {
  // The patch value only has to be non-empty. With it the W3 sub-row expects no steps, though
  // still action 4; without it, Btn(3).
  RowFacts subPatch = F(kSubRow, 3, "5.1");
  subPatch.patch = "3";
  // A W3 main row gets kind 4, whose Update/Upgrade label comes from the versions in the first
  // test. W1 main and W1/W2 top-level rows get kind 2 with action 5. A W3 top-level row returns
  // nothing at all.
  const Case cases[] = {
      {"main W3: Update/Upgrade All", F(kMainRow, 3, "5.1"), {Btn(4)}, 4},
      {"main W1: Install All", F(kMainRow, 1, ""), {Btn(2)}, 5},
      {"sub not installed", F(kSubRow, 3, ""), {Btn(1)}, 1},
      {"sub W3 installed", F(kSubRow, 3, "5.1"), {Btn(3)}, 4},
      {"sub W3 installed with patch", subPatch, {}, 4},
      {"sub W2 installed", F(kSubRow, 2, "5.1"), {kShowArea, kHideButton}, 1},
      {"top W1: Install All", F(kTopLevelRow, 1, ""), {Btn(2)}, 5},
      {"top W2: Install All", F(kTopLevelRow, 2, "5.1"), {Btn(2)}, 5},
      {"top W3 keeps its display", F(kTopLevelRow, 3, "5.1"), {}, kNone},
  };
  for (const Case& c : cases) Check(c, DecideDisplayAfterDownload(c.facts));
}

// --- Algorithms 7: waiting and leaving it ---

TEST(Waiting, StateTextAndForwarding) {
  // The expected WaitingDecision is compared field by field below, so the type needs no equality
  // operator. subBusy tells the decision that the main row's sub-rows are already waiting.
  struct W {
    const char* name;
    int type, state, kind;
    bool subBusy;
    WaitingDecision want;
  };
  // A main row in state 1 keeps 1 rather than taking kind 4, while a top-level row in state 1
  // takes the kind. Forwarding happens only for main rows with kind 4, and busy sub-rows suppress
  // the waiting text.
  const W table[] = {
      {"top-level waits to install", kTopLevelRow, 0, 4, false, {true, 4, false}},
      {"sub-row waits to download", kSubRow, 0, 3, false, {true, 3, false}},
      {"main idle", kMainRow, 0, 4, false, {true, 4, true}},
      {"main, sub-rows already waiting: texts stay", kMainRow, 0, 4, true, {false, 4, true}},
      {"main in progress keeps 1", kMainRow, 1, 4, true, {false, 1, true}},
      {"main kind 3 is not forwarded", kMainRow, 0, 3, false, {true, 3, false}},
      {"top-level in progress takes the kind", kTopLevelRow, 1, 4, false, {true, 4, false}},
  };
  for (const W& w : table) {
    SCOPED_TRACE(w.name);
    // The kind is passed apart from the facts because the new state is either the kind or the
    // current state, as traced in the table.
    const WaitingDecision d = DecideWaiting(w.type, w.state, w.kind, w.subBusy);
    EXPECT_EQ(d.showWaitingText, w.want.showWaitingText);
    EXPECT_EQ(d.newState, w.want.newState);
    EXPECT_EQ(d.forwardToSubRows, w.want.forwardToSubRows);
  }
}

TEST(CancelWaiting, RestoresButtonOrUpToDate) {
  // A patch on a W3 row with an installed version is what keeps the button hidden after the "Up to
  // Date" label goes.
  RowFacts patched = F(kTopLevelRow, 3, "5.1");
  patched.patch = "2";
  RowFacts mainUpdates = F(kMainRow, 3, "5.1");
  mainUpdates.anySubProductUpdates = true;
  // Only "main nothing to do" sets an action (1); every other cancel leaves the row action
  // untouched.
  const Case cases[] = {
      {"W2 installed: up to date", F(kSubRow, 2, "5.1"), {kHideButton, kShowUpToDate}, kNone},
      {"W3: button back", F(kTopLevelRow, 3, "5.1"), {kHideUpToDate, kButtonOnly}, kNone},
      {"W3 patch and installed: no button", patched, {kHideUpToDate}, kNone},
      {"W1 without installed", F(kTopLevelRow, 1, ""), {kHideUpToDate, kButtonOnly}, kNone},
      {"main with updates", mainUpdates, {kHideUpToDate, kButtonOnly}, kNone},
      {"main W1", F(kMainRow, 1, ""), {kHideUpToDate, kButtonOnly}, kNone},
      {"main nothing to do", F(kMainRow, 2, "5.1"), {kHideButton, kShowUpToDate}, 1},
  };
  for (const Case& c : cases) Check(c, DecideCancelWaiting(c.facts));
}

TEST(InstallationInfoStrings, KindAndWorkflow) {
  // Both outputs are reused across calls, and each expectation differs from the one before, so
  // every call must overwrite both strings.
  wxString s, d;
  // Kind 1 reads as "Updating" for workflow 3 and "Installing" for workflow 1. The product name is
  // appended after a space.
  InstallationInfoStrings(1, 3, "Tavro Driver", &s, &d);
  EXPECT_EQ(s, "Updating");
  EXPECT_EQ(d, "Updating Tavro Driver");
  InstallationInfoStrings(1, 1, "Tavro Driver", &s, &d);
  EXPECT_EQ(s, "Installing");
  EXPECT_EQ(d, "Installing Tavro Driver");
  InstallationInfoStrings(2, 3, "X%sY", &s, &d);  // the name is a value, not a format
  EXPECT_EQ(s, "Uninstalling");
  EXPECT_EQ(d, "Uninstalling X%sY");
}

TEST(ActionPress, OnlyDownloadAndUpdateAskForADownload) {
  // Only these two exact strings count. The rejects below show there is no case folding or
  // trimming, and an empty label is not a download.
  EXPECT_TRUE(IsDownloadLabel("Download"));
  EXPECT_TRUE(IsDownloadLabel("Update"));
  for (const char* other : {"Install All", "Update All", "Upgrade All", "", "update", "Update "})
    EXPECT_FALSE(IsDownloadLabel(other)) << other;
}

// --- 5.102 Algorithms 2: the installation request maps ---

ZuvRequestMap Map(int mainId, int subId, int w,
                  std::initializer_list<std::pair<const char*, int>> extra = {}) {
  // Every map starts from the three keys. Extras are written with operator[], so an extra named
  // like one of the three would replace its value.
  ZuvRequestMap m{{"MAIN_PKG_ID", mainId}, {"SUB_PKG_ID", subId}, {"WORKFLOW", w}};
  for (const auto& [k, v] : extra) m[k] = v;
  return m;
}

// Sub-rows 6071 and 6072 each appear once per pass, in sub-row order. 6073, whose last value is
// false, is skipped. waitingSubRows lists the sub-row index of each map in step with maps:
// {0,1,0,1}.
TEST(InstallRequest, MainRowTwoPassesSendFourMaps) {
  InstallRequestFacts f;
  f.rowType = kMainRow;
  f.mainProductId = 6070;
  f.buttonId = 6070;
  f.workflow = 3;
  f.subRows = {{6071, 3, true}, {6072, 3, true}, {6073, 1, false}};
  const InstallRequestPlan plan = BuildInstallationRequest(f);
  const ZuvRequestMapList want{Map(6070, 6071, 3), Map(6070, 6072, 3), Map(6070, 6071, 3),
                               Map(6070, 6072, 3)};
  EXPECT_EQ(plan.maps, want);
  EXPECT_EQ(plan.waitingSubRows, (std::vector<size_t>{0, 1, 0, 1}));
}

// With a patch there is a single pass, and every map carries PATCH 1. The selection shown differs
// from the two-pass case: the W2 sub-row 6072 is dropped and 6073 is kept, so the indices are 0
// and 2.
TEST(InstallRequest, MainRowWithPatchMarksEveryMapAndSkipsSecondPass) {
  InstallRequestFacts f;
  f.rowType = kMainRow;
  f.mainProductId = 6070;
  f.workflow = 3;
  f.patchAvailable = true;
  f.subRows = {{6071, 3, true}, {6072, 2, true}, {6073, 3, false}};
  const InstallRequestPlan plan = BuildInstallationRequest(f);
  const ZuvRequestMapList want{Map(6070, 6071, 3, {{"PATCH", 1}}),
                               Map(6070, 6073, 3, {{"PATCH", 1}})};
  EXPECT_EQ(plan.maps, want);
  EXPECT_EQ(plan.waitingSubRows, (std::vector<size_t>{0, 2}));
}

// Covers both empty outcomes: a sub-row list with nothing selected, and no sub-rows at all.
TEST(InstallRequest, MainRowWithNothingToInstallSendsNothing) {
  InstallRequestFacts f;
  f.rowType = kMainRow;
  f.workflow = 2;
  f.subRows = {{6071, 3, false}};
  EXPECT_TRUE(BuildInstallationRequest(f).maps.empty());
  f.subRows.clear();
  EXPECT_TRUE(BuildInstallationRequest(f).maps.empty());
}

TEST(InstallRequest, SingleRowKeysByWorkflowAndVersions) {
  // Describes one row: its own type, workflow and patch, plus the owner's workflow, versions and
  // patch, which decide the extra keys.
  struct R {
    const char* name;
    int type, w;
    bool patch;
    int ownerW;
    const char* ownerInstalled;
    const char* ownerAvailable;
    bool ownerPatch;
    ZuvRequestMap want;
  };
  // MAJOR_UPDATE follows the same version split as Update/Upgrade All, taken from the owner's
  // versions even for a top-level row. An own patch adds PATCH, and W1 drops every extra. A W2
  // sub-row gets SHOW_WARNING_MANAGE_MODE only when the owner is W3 without a patch.
  const R table[] = {
      {"W3 5.0.2 -> 5.1.0 is major", kTopLevelRow, 3, false, 3, "5.0.2", "5.1.0", false,
       Map(7, 7, 3, {{"MAJOR_UPDATE", 1}})},
      {"W3 5.1.2 -> 5.1.3 is not", kTopLevelRow, 3, false, 3, "5.1.2", "5.1.3", false,
       Map(7, 7, 3)},
      {"W3 empty installed is major", kTopLevelRow, 3, false, 3, "", "5.1.3", false,
       Map(7, 7, 3, {{"MAJOR_UPDATE", 1}})},
      {"W3 own patch", kTopLevelRow, 3, true, 3, "5.1.2", "5.1.3", false,
       Map(7, 7, 3, {{"PATCH", 1}})},
      {"W1 carries only the three keys", kTopLevelRow, 1, true, 1, "", "5.1", false, Map(7, 7, 1)},
      {"W2 sub-row under an updating main row", kSubRow, 2, false, 3, "5.1", "5.2", false,
       Map(7, 7, 2, {{"SHOW_WARNING_MANAGE_MODE", 1}})},
      {"W2 sub-row under a patched main row", kSubRow, 2, false, 3, "5.1", "5.2", true,
       Map(7, 7, 2)},
      {"W2 under a current main row", kSubRow, 2, false, 2, "5.1", "5.1", false, Map(7, 7, 2)},
  };
  for (const R& r : table) {
    SCOPED_TRACE(r.name);
    InstallRequestFacts f;
    f.rowType = r.type;
    f.mainProductId = 7;
    f.buttonId = 7;
    f.workflow = r.w;
    f.patchAvailable = r.patch;
    f.ownerWorkflow = r.ownerW;
    f.ownerInstalled = r.ownerInstalled;
    f.ownerAvailable = r.ownerAvailable;
    f.ownerPatchAvailable = r.ownerPatch;
    const InstallRequestPlan plan = BuildInstallationRequest(f);
    // An ASSERT in the test body ends the whole test, so one case returning the wrong number of
    // maps skips the later cases but never reads front() of an empty list.
    ASSERT_EQ(plan.maps.size(), 1u);
    EXPECT_EQ(plan.maps.front(), r.want);
    EXPECT_TRUE(plan.waitingSubRows.empty());
  }
}

// --- 5.101 Algorithms 2: the rollback button ---

TEST(Rollback, PlistPathStaysBelowTheBackupFolder) {
  // The name appears twice: once as the folder under the backup path and once as the plugin bundle
  // name. An empty name, any slash, or ".." anywhere in the name, even inside "x..y", yields no
  // path.
  EXPECT_EQ(RollbackPlistPath("/B", "Tavro X"),
            wxString("/B/Tavro X/Tavro X (KP).plugin/Contents/Info.plist"));
  for (const char* hostile : {"", "/", "../etc", "a/b", "..", "x..y", "/etc/passwd"})
    EXPECT_FALSE(RollbackPlistPath("/B", hostile).has_value()) << hostile;
}

TEST(Rollback, ComparesDisplayStringsAsTextIgnoringCase) {
  // Offered when the first string sorts after the second as case-insensitive text. Equal strings,
  // or strings that differ only in case, are not offered.
  EXPECT_TRUE(IsRollbackOffered("5.1 SP 2", "5.1"));
  EXPECT_FALSE(IsRollbackOffered("5.1", "5.1"));
  EXPECT_FALSE(IsRollbackOffered("5.1 sp 2", "5.1 SP 2"));
  // Text, not versions: "5.10" sorts before "5.9".
  EXPECT_FALSE(IsRollbackOffered("5.10", "5.9"));
  // An empty second string gives no offer, even though "5.1" sorts after it as text.
  EXPECT_FALSE(IsRollbackOffered("5.1", ""));
}

}  // namespace
}  // namespace tavro::controls
