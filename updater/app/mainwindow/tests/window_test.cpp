// The main window itself under Xvfb: construction and layout, the event table, warnings,
// check results and the product list.
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "analytics/datareporter.h"
#include "controls/ZUTabMenuButton.h"
#include "foundation/preferences.h"
#include "foundation/userfolders.h"
#include "testsupport/file_util.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include "foundation/selfupdatefile.h"
#include "shell/warningdialog.h"
#include "testsupport/wx_gui_environment.h"
#include "window_fixture.h"

namespace tavro::mainwindow::testing {
namespace {

using tavro::testing::WaitFor;

// A label as written, without the line breaks its wrapping put in.
wxString Flat(wxString label) {
  label.Replace("\n", " ");
  return label;
}

void ShowAndWait(UpdaterWindow* w) {
  w->Show(true);
  WaitFor([w] { return w->IsShownOnScreen(); });
}

// --- construction, layout and the event table ---

TEST_F(WindowTest, ConstructionAndLayout) {
  EXPECT_FALSE(window_->IsShown()) << "created hidden";
  EXPECT_EQ(window_->GetTitle(), "Tavro Driver Updater");
  EXPECT_EQ(window_->GetName(), "frame");
  const long style = window_->GetWindowStyleFlag();
  EXPECT_FALSE(style & wxRESIZE_BORDER);
  EXPECT_FALSE(style & wxMAXIMIZE_BOX);
  EXPECT_TRUE(style & wxMINIMIZE_BOX);
  EXPECT_EQ(window_->GetSize(), wxSize(650, 650));
  EXPECT_FALSE(w_->statusRowShown()) << "status row hidden after construction";
  EXPECT_EQ(w_->currentPage(), w_->updatesPage());
  EXPECT_TRUE(w_->selectedTab()->IsPointerShown());
  EXPECT_FALSE(w_->preferencesPage()->IsShown());
  EXPECT_EQ(w_->refreshButton()->GetId(), ID_REFRESH_BUTTON);
  // The scope note's icon is there because the resources hold info.png.
  EXPECT_NE(window_->FindWindowByName("zuvStaticBitmap", window_), nullptr);
  ShowAndWait(window_);
  Deliver(1, TypicalResult(false));
  Pump(200);
  Screenshot("construction_list");
}

TEST_F(WindowTest, TitleInTestMode) {
  const wxString folder = tavro::foundation::GetUserConfigDirectory();
  std::filesystem::create_directories(folder.utf8_string());
  const std::string marker = folder.utf8_string() + "/external_qaklov";
  tavro::testing::WriteFile(marker, "");
  window_->ChangeWindowTitleIfTestMode();
  EXPECT_EQ(window_->GetTitle(), "Tavro Driver Updater (Test Mode) - 1.2.0.003");
  std::filesystem::remove(marker);
  window_->ChangeWindowTitleIfTestMode();
  EXPECT_EQ(window_->GetTitle(), "Tavro Driver Updater");
}

TEST_F(WindowTest, EventTableHasItsThirtyOneEntriesInOrder) {
  struct Entry {
    int id;
    wxEventType type;
  };
  const Entry expected[] = {
      {6010, wxEVT_BUTTON},     {6002, wxEVT_BUTTON}, {6003, wxEVT_BUTTON}, {6004, wxEVT_BUTTON},
      {6021, wxEVT_BUTTON},     {6029, wxEVT_BUTTON}, {6027, wxEVT_BUTTON}, {6028, wxEVT_BUTTON},
      {6032, wxEVT_BUTTON},     {6034, wxEVT_BUTTON}, {6057, wxEVT_BUTTON}, {6058, wxEVT_BUTTON},
      {6047, wxEVT_BUTTON},     {5006, wxEVT_BUTTON}, {6005, wxEVT_TIMER},  {6050, wxEVT_MENU},
      {6030, wxEVT_THREAD},     {6031, wxEVT_THREAD}, {6041, wxEVT_THREAD}, {6045, wxEVT_THREAD},
      {6042, wxEVT_THREAD},     {6046, wxEVT_THREAD}, {6052, wxEVT_THREAD}, {6053, wxEVT_THREAD},
      {6054, wxEVT_THREAD},     {6055, wxEVT_THREAD}, {6060, wxEVT_THREAD}, {6007, wxEVT_TEXT_URL},
      {-1, wxEVT_CLOSE_WINDOW}, {-1, wxEVT_MOVE},     {-1, wxEVT_ICONIZE},
  };
  const wxEventTable* table = w_->eventTable();
  size_t n = 0;
  while (table->entries[n].m_eventType != wxEVT_NULL) ++n;
  ASSERT_EQ(n, 31u);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(table->entries[i].m_id, expected[i].id) << "entry " << i + 1;
    EXPECT_EQ(table->entries[i].m_eventType, expected[i].type) << "entry " << i + 1;
  }
}

// Every entry reached by its id and type through the window's own dispatch, each with
// an effect that only its handler has.
TEST_F(WindowTest, EveryEntryReachesItsHandler) {
  Deliver(1, TypicalResult(false));
  auto button = [this](int id, long extra = 0, const wxString& text = wxString()) {
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetExtraLong(extra);
    e.SetString(text);
    window_->GetEventHandler()->ProcessEvent(e);
  };
  // 1: the exit button becomes the quit command of the status item.
  button(ID_QUIT_APPLICATION);
  Pump();
  EXPECT_EQ(iconEvents_.menus, std::vector<int>{ID_QUIT_APPLICATION});
  // 2: cancel asks first.
  wxTEST_DIALOG(button(ID_CANCEL_DOWNLOAD, kKR5), wxExpectModal<wxMessageDialog>(wxNO));
  // 3: pause marks the product paused.
  button(ID_PAUSE_DOWNLOAD, kKR5);
  EXPECT_EQ(w_->product(kKR5)->GetDownloadStatus(), 2);
  // 4: resume starts a download whose row says so.
  button(ID_RESUME_DOWNLOAD, kGXB);
  EXPECT_EQ(Flat(Row(kGXB)->GetDetailedStatusText()->GetLabel()), "Resuming download...");
  EXPECT_EQ(w_->product(kGXB)->GetDownloadStatus(), 1);
  DrainDownloaders();
  w_->downloaders().clear();
  // 5: refresh starts a check.
  button(ID_REFRESH_BUTTON);
  EXPECT_TRUE(w_->statusRowShown());
  EXPECT_EQ(w_->statusText()->GetLabel(), "Checking for updates...");
  EXPECT_TRUE(WaitFor([this] { return w_->checker() == nullptr; }));
  Pump(100);
  wxCommandEvent close(wxEVT_BUTTON, ID_WARNING_DIALOG_RESULT);
  close.SetString("OK");
  window_->GetEventHandler()->ProcessEvent(close);  // 13 (the failed check's warning)
  EXPECT_FALSE(w_->warningPending());
  Deliver(1, TypicalResult(false));  // the double's check listed nothing
  // 6: a row's download request (a product other than the driver starts at once).
  button(ID_ROW_DOWNLOAD_REQUEST, kGXB);
  EXPECT_EQ(w_->product(kGXB)->GetDownloadStatus(), 1);
  DrainDownloaders();
  // 7: cancelling a waiting download takes it from the queue.
  w_->downloadQueue() = {kKR5, kGXB};
  button(ID_CANCEL_WAITING_DOWNLOAD, kKR5);
  EXPECT_EQ(w_->downloadQueue(), std::deque<int>{kGXB});
  // 8: cancelling a waiting installation takes the matching request.
  w_->installQueue() = {{{"MAIN_PKG_ID", kGXB}, {"SUB_PKG_ID", kGXB}},
                        {{"MAIN_PKG_ID", kGXB}, {"SUB_PKG_ID", kQLM}}};
  {
    wxCommandEvent e(wxEVT_BUTTON, ID_CANCEL_WAITING_INSTALL);
    e.SetExtraLong(kGXB);
    e.SetInt(kGXB);
    window_->GetEventHandler()->ProcessEvent(e);
  }
  ASSERT_EQ(w_->installQueue().size(), 1u);
  EXPECT_EQ(w_->installQueue().front().at("SUB_PKG_ID"), kQLM);
  // 9, 10: the tabs switch pages.
  button(ID_TAB_PREFERENCES);
  EXPECT_EQ(w_->currentPage(), w_->preferencesPage());
  button(ID_TAB_UPDATES);
  EXPECT_EQ(w_->currentPage(), w_->updatesPage());
  // 11, 12: no panel behind them.
  wxTEST_DIALOG(button(ID_TAB_INFO), wxExpectModal<wxMessageDialog>(wxOK).Describe("Info Panel"));
  wxTEST_DIALOG(button(ID_TAB_NOTIFICATIONS), wxExpectModal<wxMessageDialog>(wxOK));
  // 14: the toolkit's exit id hides the window.
  ShowAndWait(window_);
  button(wxID_EXIT);
  EXPECT_FALSE(window_->IsShown());
  // 15: the retry tick (RetryTickRestartsTheFailedPackage).
  // 16: Command+W hides.
  ShowAndWait(window_);
  wxCommandEvent hide(wxEVT_MENU, ID_HIDE_WINDOW);
  window_->GetEventHandler()->ProcessEvent(hide);
  EXPECT_FALSE(window_->IsShown());
  // 17, 18: install and (unposted) uninstall requests start the installer (rights refused
  // here, so a fresh check follows).
  rights_->SetGranted(false);
  for (int id : {ID_ROW_INSTALL_REQUEST, ID_ROW_UNINSTALL_REQUEST}) {
    ForgetIcons();
    ZuvRequestMapList list{{{"MAIN_PKG_ID", kKR5}, {"SUB_PKG_ID", kKR5}}};
    wxThreadEvent e(wxEVT_THREAD, id);
    e.SetPayload(list);
    window_->GetEventHandler()->ProcessEvent(e);
    EXPECT_FALSE(IconStates().empty()) << id;
    EXPECT_EQ(LastIcon(), "notify") << id;
    EXPECT_TRUE(WaitFor([this] { return w_->checker() == nullptr; }));
    Pump(100);
    window_->CloseWarningMessageWindow();
    Deliver(1, TypicalResult(false));
  }
  // 19: a download started puts its row into progress.
  PostStatus(ID_DOWNLOAD_COMPONENT_STARTED, {{"PKG_ID", kGXB}});
  EXPECT_EQ(Flat(Row(kGXB)->GetDetailedStatusText()->GetLabel()), "Validating existing package...");
  // 23: progress reaches the row.
  PostThread(ID_DOWNLOAD_THREAD_UPDATE, kGXB, 40, "2 MB of 5 MB");
  EXPECT_EQ(Row(kGXB)->GetProgressStatus(), 40);
  // 20: completion of another product.
  PostStatus(ID_DOWNLOAD_COMPONENT_COMPLETED, {{"PKG_ID", kGXB}, {"STATUS", 0}});
  EXPECT_EQ(w_->product(kGXB)->GetDownloadStatus(), 4);
  // 21: an installation started sets the current row.
  PostStatus(ID_INSTALL_COMPONENT_STARTED,
             {{"MAIN_PKG_ID", kKR5}, {"SUB_PKG_ID", kKR5}, {"OPERATION", 2}});
  EXPECT_EQ(w_->currentInstallRow(), Row(kKR5));
  // 25: installation progress reaches that row.
  PostThread(ID_INSTALL_THREAD_UPDATE, 55, kKR5, "Installing");
  EXPECT_EQ(Row(kKR5)->GetProgressStatus(), 55);
  // 22: its completion sets the product's install status.
  PostStatus(ID_INSTALL_COMPONENT_COMPLETED,
             {{"MAIN_PKG_ID", kKR5}, {"SUB_PKG_ID", kKR5}, {"OPERATION", 2}, {"STATUS", 0}});
  EXPECT_EQ(w_->product(kKR5)->GetInstallStatus(), 2);
  // 24: a downloader's end enables the refresh button.
  w_->refreshButton()->Disable();
  PostThread(ID_DOWNLOAD_THREAD_COMPLETED, kGXB, 7);
  EXPECT_TRUE(w_->refreshButton()->IsEnabled());
  // 26: the installation's end (failed) notifies.
  window_->Show(false);  // the rights request raised it
  iconEvents_.notifications.clear();
  PostThread(ID_INSTALL_THREAD_COMPLETED, -1, 0);
  EXPECT_EQ(iconEvents_.notifications,
            std::vector<std::string>{"Update failed.:Click here for more details."});
  // 27: no control has this id; the handler ignores a click without a text control.
  wxTextUrlEvent url(ID_LICENSE_TEXT_URL, wxMouseEvent(wxEVT_LEFT_DOWN), 0, 1);
  EXPECT_TRUE(window_->GetEventHandler()->ProcessEvent(url));
  // 28: the close box hides, never destroys.
  ShowAndWait(window_);
  EXPECT_FALSE(window_->Close(false));
  EXPECT_FALSE(window_->IsShown());
  // 29: a move centres the warning dialog.
  ShowAndWait(window_);
  window_->ShowWarningMessageWindow("T", "M", "OK", "");
  ASSERT_NE(w_->warning(), nullptr);
  w_->warning()->Move(0, 0);
  wxMoveEvent move(wxPoint(1, 1), window_->GetId());
  move.SetEventObject(window_);
  window_->GetEventHandler()->ProcessEvent(move);
  EXPECT_NE(w_->warning()->GetPosition(), wxPoint(0, 0));
  // 30: minimising hides the dialog, restoring brings it back.
  wxIconizeEvent minimise(window_->GetId(), true);
  window_->GetEventHandler()->ProcessEvent(minimise);
  EXPECT_FALSE(w_->warning()->IsShown());
  wxIconizeEvent restore(window_->GetId(), false);
  window_->GetEventHandler()->ProcessEvent(restore);
  EXPECT_TRUE(w_->warning()->IsShown());
}

// The downloader's progress reaches the row, but a report of 0 % says nothing yet (curl's
// first meter lines, before a byte has come) and is passed by: the row keeps what it showed,
// the package's check at the start or the progress already made.
TEST_F(WindowTest, AProgressOfNothingLeavesTheRowAsItWas) {
  Deliver(1, TypicalResult(false));
  struct Step {
    int percent;
    const char* text;
    int gauge;          // what the row's gauge reads after it
    const char* shown;  // and its detailed text
  } steps[] = {
      {0, "0 MB of 5 MB", 0, "Validating existing package..."},
      {40, "2 MB of 5 MB", 40, "2 MB of 5 MB"},
      {0, "0 MB of 5 MB", 40, "2 MB of 5 MB"},
      {-1, "Connecting", 40, "Connecting"},
      {100, "5 MB of 5 MB", 100, "5 MB of 5 MB"},
      {0, "", 100, "5 MB of 5 MB"},
  };
  PostStatus(ID_DOWNLOAD_COMPONENT_STARTED, {{"PKG_ID", kKR5}});
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.percent) + " " + step.text);
    PostThread(ID_DOWNLOAD_THREAD_UPDATE, kKR5, step.percent, wxString::FromUTF8(step.text));
    EXPECT_EQ(Row(kKR5)->GetProgressStatus(), step.gauge);
    EXPECT_EQ(Flat(Row(kKR5)->GetDetailedStatusText()->GetLabel()), step.shown);
  }
}

TEST_F(WindowTest, RetryTickRestartsTheFailedPackage) {
  Deliver(1, TypicalResult(false));
  PostStatus(ID_DOWNLOAD_COMPONENT_COMPLETED, {{"PKG_ID", kGXB}, {"STATUS", 22}});
  ASSERT_NE(w_->retryTimer(), nullptr);
  EXPECT_TRUE(w_->retryTimer()->IsRunning());
  EXPECT_EQ(w_->retryTimer()->GetInterval(), 300000) << "the interval is the setting";
  EXPECT_EQ(w_->retryPackage(), kGXB);
  wxTimerEvent tick(*w_->retryTimer());
  window_->GetEventHandler()->ProcessEvent(tick);
  EXPECT_FALSE(w_->retryTimer()->IsRunning()) << "the restart stops the timer";
  EXPECT_EQ(w_->product(kGXB)->GetDownloadStatus(), 1);
  EXPECT_EQ(w_->downloadQueue().front(), kGXB);
  DrainDownloaders();
}

// A download that does not start leaves the status icon as it was: the icon animates only
// while work runs. The timed retry of a product no longer listed is such a download.
TEST_F(WindowTest, ADownloadThatDoesNotStartLeavesTheIconStill) {
  constexpr int kNobody = 999;  // no product has this id
  struct Case {
    const char* name;
    bool otherDownloadRuns;
    bool byRetryTick;
    bool animatedAfter;
  } cases[] = {
      {"an id of no product", false, false, false},
      {"the retry of a product no longer listed", false, true, false},
      {"an id of no product beside a running download", true, false, true},
  };
  Deliver(1, TypicalResult(false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    icon_->SetNormalIcon();
    if (c.otherDownloadRuns) {
      ASSERT_EQ(window_->DownloadUpdate(false, kGXB), 0);
    }
    ForgetIcons();
    if (c.byRetryTick) {
      w_->retryPackage() = kNobody;
      window_->StartDownloadRetryTimer();
      wxTimerEvent tick(*w_->retryTimer());
      window_->GetEventHandler()->ProcessEvent(tick);
      EXPECT_FALSE(w_->retryTimer()->IsRunning()) << "the retry's timer stopped all the same";
    } else {
      EXPECT_EQ(window_->DownloadUpdate(false, kNobody), -1);
    }
    EXPECT_EQ(window_->IsDownloadInProgress(), c.otherDownloadRuns);
    EXPECT_EQ(LastIcon() == "animated", c.animatedAfter)
        << "icon states: " << ::testing::PrintToString(IconStates());
    DrainDownloaders();
  }
  w_->retryPackage() = -1;
}

// --- warnings ---

TEST_F(WindowTest, WarningStates) {
  Deliver(1, TypicalResult(false));
  // Hidden: the warning waits, the content is disabled.
  window_->ShowWarningMessageWindow("First", "one", "OK", "");
  window_->ShowWarningMessageWindow("Second", "two", "OK", "");
  EXPECT_EQ(w_->warning(), nullptr);
  EXPECT_TRUE(w_->warningPending());
  EXPECT_EQ(w_->pendingMessage(), "two") << "only the later warning waits";
  EXPECT_FALSE(w_->mainPanel()->IsEnabled());
  // Shown: the waiting warning comes up.
  window_->ShowAppWindow();
  WaitFor([this] { return window_->IsShownOnScreen(); });
  ASSERT_NE(w_->warning(), nullptr);
  EXPECT_EQ(w_->warning()->GetMessageText()->GetLabel().Strip(wxString::both).Find("two"), 0);
  EXPECT_FALSE(w_->warningPending());
  Screenshot("warning_shown");
  // A second warning while one is on screen keeps the first.
  WarningMessageDialog* first = w_->warning();
  window_->ShowWarningMessageWindow("Third", "three", "OK", "");
  EXPECT_EQ(w_->warning(), first);
  // Hiding the window hides its dialog; showing brings both back.
  window_->Show(false);
  EXPECT_FALSE(first->IsShown());
  window_->Show(true);
  EXPECT_TRUE(first->IsShown());
  // The answers.
  struct Case {
    const char* label;
    std::vector<int> menus;
    bool shownAfter;
  } cases[] = {
      {"OK", {}, true},
      {"Restart Later", {}, true},
      {"Exit", {ID_QUIT_APPLICATION}, true},
      {"Restart Now", {ID_QUIT_AND_RESTART}, false},
  };
  for (const Case& c : cases) {
    ShowAndWait(window_);
    window_->ShowWarningMessageWindow("T", "M", c.label, "");
    iconEvents_.menus.clear();
    wxCommandEvent answer(wxEVT_BUTTON, ID_WARNING_DIALOG_RESULT);
    answer.SetString(c.label);
    window_->GetEventHandler()->ProcessEvent(answer);
    Pump();
    EXPECT_EQ(w_->warning(), nullptr) << c.label;
    EXPECT_TRUE(w_->mainPanel()->IsEnabled()) << c.label;
    EXPECT_EQ(iconEvents_.menus, c.menus) << c.label;
    EXPECT_EQ(window_->IsShown(), c.shownAfter) << c.label;
  }
}

TEST_F(WindowTest, NotificationOnlyWhileNotOnScreen) {
  window_->ShowNotification("Title: with colon", "message");
  Pump();
  EXPECT_EQ(iconEvents_.notifications, std::vector<std::string>{"Title: with colon:message"});
  ShowAndWait(window_);
  iconEvents_.notifications.clear();
  window_->ShowNotification("T", "M");
  Pump();
  EXPECT_TRUE(iconEvents_.notifications.empty());
}

// --- check results and the list ---

TEST_F(WindowTest, CheckResults) {
  struct Case {
    const char* label;
    int code;
    bool automatic;
    const char* autoDownload;  // nullptr: no preference stored
    bool withUpdater;
    bool shown;
    bool savedWork;  // the first result after a self-update, with saved work
    bool notifiedLost, notifiedNews, warning, autoPressed, restored;
    const char* icon;
  } cases[] = {
      {"failed, user, shown", -1, false, nullptr, false, true, false, false, false, true, false,
       false, "notify"},
      {"failed, user, hidden", -1, false, nullptr, false, false, false, true, false, true, false,
       false, "notify"},
      {"failed, automatic, hidden", -1, true, nullptr, false, false, false, false, false, true,
       false, false, "notify"},
      {"failed after self-update drops the work", -1, false, nullptr, false, false, true, true,
       false, true, false, false, "notify"},
      {"nothing new", 0, false, nullptr, false, false, false, false, true, false, false, false,
       "notify"},
      {"updates, user, hidden", 1, false, nullptr, false, false, false, false, true, false, false,
       false, "notify"},
      {"updates, user, shown", 1, false, nullptr, false, true, false, false, false, false, false,
       false, "notify"},
      {"updates, automatic, AutoDownload absent", 1, true, nullptr, false, false, false, false,
       false, false, true, false, ""},
      {"updates, automatic, AutoDownload 1", 1, true, "1", false, false, false, false, false, false,
       true, false, ""},
      {"updates, automatic, AutoDownload 0", 1, true, "0", false, false, false, false, true, false,
       false, false, "notify"},
      {"updates, automatic, updater listed", 1, true, nullptr, true, false, false, false, true,
       false, false, false, "notify"},
      {"updates after self-update with work", 1, false, nullptr, false, false, true, false, false,
       false, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.autoDownload != nullptr)
      SetUpdatePreferences("AutoDownload", c.autoDownload);
    else
      std::filesystem::remove(tavro::foundation::GetPreferencesFilePath().utf8_string());
    if (c.savedWork) {
      GetUserDataDirectory();
      ASSERT_TRUE(tavro::foundation::SaveSelfUpdateRequest(GetSelfUpdateFileSavePath(), "KR5 PC", 2,
                                                           WZM_APP_VERSION));
      w_->previousVersion() = "1.2.0.002";
    }
    if (c.shown)
      ShowAndWait(window_);
    else
      window_->Show(false);
    iconEvents_.notifications.clear();
    ForgetIcons();
    UpdateCheckResult result = TypicalResult(c.withUpdater);
    // The automatic download's candidate is the last top-level product that is not the
    // updater; it shares its id with the GXB main row, whose action is a download (2).
    if (!c.withUpdater) result.Products.push_back(MakeProduct(kGXB, "CAN", 3, "1.0", "2.0"));
    if (c.code == 0) result.Products.front().SubProducts.clear();
    std::vector<int> pressed;
    w_->checker() = nullptr;
    w_->automaticCheck() = c.automatic;
    window_->ShowUpdateCheckResult(c.code, result);
    // Intercept the row's action press that an automatic download posts.
    for (ZUVListRowPanel* row : w_->rows())
      row->Bind(wxEVT_BUTTON, [&pressed](wxCommandEvent& e) {
        if (e.GetId() == ID_ROW_ACTION_BUTTON)
          pressed.push_back(static_cast<int>(e.GetExtraLong()));
        else
          e.Skip();
      });
    Pump(100);
    const bool lost = std::count(iconEvents_.notifications.begin(), iconEvents_.notifications.end(),
                                 "Connection to server was lost.:Click here for more details.");
    const bool news = std::count(iconEvents_.notifications.begin(), iconEvents_.notifications.end(),
                                 "New updates are available.:Click here for more details.");
    EXPECT_EQ(lost, c.notifiedLost);
    EXPECT_EQ(news, c.notifiedNews);
    EXPECT_EQ(w_->warning() != nullptr || w_->warningPending(), c.warning);
    EXPECT_EQ(!pressed.empty(), c.autoPressed);
    EXPECT_EQ(LastIcon(), c.icon);
    EXPECT_TRUE(w_->previousVersion().empty()) << "emptied by every first result";
    EXPECT_EQ(w_->lastCheckFailed(), c.code == -1);
    EXPECT_EQ(w_->selfUpdateProduct() != nullptr, c.withUpdater);
    if (c.restored) {
      EXPECT_EQ(Row(kKR5)->GetProgressStatus(), 0);
    }
    window_->CloseWarningMessageWindow();
    Pump();
  }
}

TEST_F(WindowTest, ListShowsListedProducts) {
  for (int extra : {0, 2, 3}) {
    SCOPED_TRACE(extra);
    UpdateCheckResult result = TypicalResult(true, extra);
    Deliver(1, result);
    std::vector<int> ids;
    for (ZUVListRowPanel* row : w_->rows()) ids.push_back(row->GetProductId());
    EXPECT_EQ(ids, (std::vector<int>{kKR5, kGXB, kUpdater}))
        << "invisible and version-less sub-products get no row; the updater does";
    ZUVListRowPanel* gxb = Row(kGXB);
    ASSERT_NE(gxb, nullptr);
    EXPECT_EQ(gxb->GetSubRows().size(), 2u);
    // Top-level products: drivers, the extra ones and the updater.
    const size_t topLevel = result.Products.size();
    EXPECT_EQ(gxb->IsExpanded(), topLevel < 5) << topLevel << " top-level products";
    EXPECT_EQ(Row(kKR5)->GetInstalledVersionText()->GetLabel().Find("5.1") != wxNOT_FOUND, true);
  }
  ShowAndWait(window_);
  Screenshot("list_gxb_collapsed");
  Deliver(0, UpdateCheckResult{});
  EXPECT_TRUE(w_->rows().empty());
  EXPECT_FALSE(w_->statusRowShown());
  EXPECT_EQ(LastIcon(), "normal");
}

// Every product of `result` under a new button id, `shift` above its own: the records a
// further check of the same products brings, since the checker numbers them anew each time.
UpdateCheckResult Renumbered(UpdateCheckResult result, int shift) {
  std::function<void(Product&)> renumber = [&](Product& p) {
    p.SetButtonId(p.GetButtonId() + shift);
    for (Product& sub : p.SubProducts) renumber(sub);
  };
  for (Product& top : result.Products) renumber(top);
  return result;
}

// A new check's result keeps the row of a product that is the same product (whatever button
// id the check gave it), reads the same and still shows what it showed when it was built:
// pointed at the new record, it answers to the new id and its requests carry it. The others
// are built afresh: a changed product, a row whose display changed since, a product that
// came; the row of a product that went is destroyed. A row whose download runs goes on
// showing it. What waits by a row's ids (the timed retry, queued downloads) waits by the ids
// of the row that stands for the same product now, kept or built anew.
TEST_F(WindowTest, ListKeepsTheRowsOfTheSameProductsUnderTheirNewIds) {
  constexpr int kShift = 1000;
  struct Case {
    const char* name;
    std::function<void(UpdateCheckResult&)> change;                         // on the next result
    std::function<void(UpdaterWindowTestAccess&, ZUVListRowPanel*)> touch;  // the KR5 row
    bool kr5Kept;
    bool gxbKept;
    bool kr5Carried;  // the retry and queued download of KR5 wait by its new id
  };
  const auto none = [](UpdateCheckResult&) {};
  const auto untouched = [](UpdaterWindowTestAccess&, ZUVListRowPanel*) {};
  const std::vector<Case> cases = {
      {"the same products", none, untouched, true, true, true},
      {"a new version of KR5",
       [](UpdateCheckResult& r) { r.Products[0].SubProducts[0].SetAvailableVersion(wxS("5.3")); },
       untouched, false, true, true},
      {"another driver under KR5's id and kind",
       [](UpdateCheckResult& r) { r.Products[0].SubProducts[0].SetPCFileName(wxS("KR5 other")); },
       untouched, false, true, false},
      {"KR5's row shows an error", none,
       [](UpdaterWindowTestAccess&, ZUVListRowPanel* row) { row->SetDownloadErrorStatus(); }, false,
       true, true},
      // As the window shows a download that failed: it began, then ended in the error.
      {"KR5's download failed", none,
       [](UpdaterWindowTestAccess&, ZUVListRowPanel* row) {
         row->SetProgressStartedMode(0, -1);
         row->SetShortStatusMsg(wxS("Error"));
         row->SetDownloadErrorStatus();
         row->SetProgressStatus(-2, wxS("0 MB of 3 MB done."));
       },
       false, true, true},
      {"KR5's download runs", none,
       [](UpdaterWindowTestAccess& w, ZUVListRowPanel* row) {
         w.downloaders()[kKR5] = reinterpret_cast<ZUDownloader*>(0x1);
         row->SetProgressStartedMode(0, -1);
       },
       true, true, true},
      {"a sub-product of GXB went",
       [](UpdateCheckResult& r) { r.Products[0].SubProducts[1].SubProducts.pop_back(); }, untouched,
       true, false, true},
  };
  // The requests the rows send, caught before the window acts on them.
  std::vector<std::pair<int, long>> downloadRequests;  // (product id, main product id)
  std::vector<ZuvRequestMap> installRequests;
  window_->Bind(
      wxEVT_BUTTON,
      [&](wxCommandEvent& e) { downloadRequests.emplace_back(e.GetInt(), e.GetExtraLong()); },
      ID_ROW_DOWNLOAD_REQUEST);
  window_->Bind(
      wxEVT_THREAD,
      [&](wxThreadEvent& e) {
        for (const ZuvRequestMap& map : e.GetPayload<ZuvRequestMapList>())
          installRequests.push_back(map);
      },
      ID_ROW_INSTALL_REQUEST);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deliver(1, TypicalResult(false));
    ZUVListRowPanel* kr5 = Row(kKR5);
    ZUVListRowPanel* gxb = Row(kGXB);
    ASSERT_NE(kr5, nullptr);
    ASSERT_NE(gxb, nullptr);
    wxWeakRef<ZUVListRowPanel> kr5Ref(kr5), gxbRef(gxb);
    c.touch(*w_, kr5);
    // Work that waits by KR5's id, and by the id of GXB's sub-product KDQ.
    w_->retryPackage() = kKR5;
    w_->downloadQueue() = {kKR5, kKDQ};
    UpdateCheckResult next = TypicalResult(false);
    c.change(next);
    const bool downloadRuns = !w_->downloaders().empty();
    Deliver(1, Renumbered(next, kShift));
    w_->downloaders().clear();
    if (downloadRuns) {
      // The result was not listed: the rows and their ids stay as they were.
      EXPECT_EQ(Row(kKR5), kr5);
      EXPECT_EQ(Row(kGXB), gxb);
      window_->ClearListUI();
      continue;
    }
    EXPECT_EQ(Row(kKR5 + kShift) == kr5, c.kr5Kept);
    EXPECT_EQ(Row(kGXB + kShift) == gxb, c.gxbKept);
    EXPECT_EQ(kr5Ref.get() != nullptr, c.kr5Kept) << "a row not kept is destroyed";
    EXPECT_EQ(gxbRef.get() != nullptr, c.gxbKept);
    EXPECT_EQ(Row(kKR5), nullptr) << "no row answers to the old ids";
    EXPECT_EQ(Row(kGXB), nullptr);
    if (c.kr5Carried) {
      EXPECT_EQ(w_->retryPackage(), kKR5 + kShift);
      EXPECT_EQ(w_->downloadQueue(), (std::deque<int>{kKR5 + kShift, kKDQ + kShift}));
    } else {
      // Another product's row replaces nothing: KR5's work does not become its work, and
      // ends with KR5's row.
      EXPECT_EQ(w_->retryPackage(), -1);
      EXPECT_EQ(w_->downloadQueue(), std::deque<int>{kKDQ + kShift});
    }
    // Every row shows the new result's record and sends its new ids.
    ZUVListRowPanel* newKr5 = Row(kKR5 + kShift);
    ZUVListRowPanel* newGxb = Row(kGXB + kShift);
    ASSERT_NE(newKr5, nullptr);
    ASSERT_NE(newGxb, nullptr);
    EXPECT_EQ(newKr5->GetProduct(), w_->product(kKR5 + kShift));
    EXPECT_EQ(newGxb->GetProduct(), w_->product(kGXB + kShift));
    ASSERT_EQ(newGxb->GetSubRows().size(), w_->product(kGXB + kShift)->SubProducts.size());
    for (size_t i = 0; i < newGxb->GetSubRows().size(); ++i)
      EXPECT_EQ(newGxb->GetSubRows()[i]->GetProduct(), &w_->product(kGXB + kShift)->SubProducts[i]);
    EXPECT_EQ(w_->rows().size(), 2u);
    downloadRequests.clear();
    installRequests.clear();
    wxCommandEvent press(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
    newKr5->OnRowActionButtonClicked(press);
    newGxb->GetSubRows().back()->SendPackageInstallationEvent();
    Pump();
    EXPECT_EQ(downloadRequests,
              (std::vector<std::pair<int, long>>{{kKR5 + kShift, kKR5 + kShift}}));
    ASSERT_FALSE(installRequests.empty());
    for (ZuvRequestMap& map : installRequests) {
      EXPECT_EQ(map[wxS("MAIN_PKG_ID")], kGXB + kShift);
      EXPECT_GT(map[wxS("SUB_PKG_ID")], kShift);
    }
    // Drop the rows for the next case: it starts from a list built afresh.
    window_->ClearListUI();
  }
  w_->retryPackage() = -1;
  w_->downloadQueue().clear();
}

// What waits by the driver's id (the timed retry, queued downloads) follows it to the row
// listed anew only when that row still offers the download; otherwise it ends with the old
// row, and the retry's timer stops with it. Work of another product follows whatever.
TEST_F(WindowTest, WorkEndsWithItsRowWhenTheRowListedAnewOffersNothing) {
  struct Case {
    const char* name;
    std::function<void(Product&)> change;  // the driver's record in the next result
    bool followed;
  };
  const std::vector<Case> cases = {
      {"a newer version offered", [](Product& p) { p.SetAvailableVersion(wxS("5.3")); }, true},
      {"a patch offered", [](Product& p) { p.SetAvailablePatchVersion(wxS("1")); }, true},
      {"the installed driver current", [](Product& p) { p.SetInstalledVersion(wxS("5.2")); },
       false},
      // Each half of a package's name missing leaves nothing to download.
      {"a newer version without a package address",
       [](Product& p) {
         p.SetAvailableVersion(wxS("5.3"));
         p.SetPkgURL(wxString());
       },
       false},
      {"a newer version without a package file name",
       [](Product& p) {
         p.SetAvailableVersion(wxS("5.3"));
         p.SetDownloadFileName(wxString());
       },
       false},
      {"no package: the service failed for it, or withdrew the update",
       [](Product& p) {
         p.SetAvailableVersion(wxString());
         p.SetPkgURL(wxString());
         p.SetDownloadFileName(wxString());
       },
       false},
      {"the driver no longer listed", [](Product& p) { p.SetIsUiVisible(false); }, false},
  };
  // The next result gives the products new ids, or keeps them: the rule is the same.
  for (const int kShift : {1000, 0})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kShift != 0 ? ", new ids" : ", the same ids"));
      Deliver(1, TypicalResult(false));
      ASSERT_NE(Row(kKR5), nullptr);
      // As a failed download leaves the row (its retry armed) and downloads that wait.
      Row(kKR5)->SetDownloadErrorStatus();
      w_->retryPackage() = kKR5;
      window_->StartDownloadRetryTimer();
      w_->downloadQueue() = {kKR5, kKDQ};
      w_->downloadsAfterInstall() = {kKDQ, kKR5};
      UpdateCheckResult next = TypicalResult(false);
      c.change(next.Products[0].SubProducts[0]);
      Deliver(1, kShift != 0 ? Renumbered(next, kShift) : next);
      // The row listed anew offers the download exactly where the work follows it.
      if (ZUVListRowPanel* now = Row(kKR5 + kShift)) {
        EXPECT_EQ(now->GetActionButton()->IsShown(), c.followed)
            << "the row shows " << now->GetActionButton()->GetLabelText();
      }
      if (c.followed) {
        EXPECT_EQ(w_->retryPackage(), kKR5 + kShift);
        EXPECT_TRUE(w_->retryTimer()->IsRunning());
        EXPECT_EQ(w_->downloadQueue(), (std::deque<int>{kKR5 + kShift, kKDQ + kShift}));
        EXPECT_EQ(w_->downloadsAfterInstall(), (std::deque<int>{kKDQ + kShift, kKR5 + kShift}));
      } else {
        EXPECT_EQ(w_->retryPackage(), -1);
        EXPECT_FALSE(w_->retryTimer()->IsRunning()) << "the ended retry ticks on";
        EXPECT_EQ(w_->downloadQueue(), std::deque<int>{kKDQ + kShift});
        EXPECT_EQ(w_->downloadsAfterInstall(), std::deque<int>{kKDQ + kShift});
      }
      w_->retryTimer()->Stop();
      window_->ClearListUI();
    }
  w_->retryPackage() = -1;
  w_->downloadQueue().clear();
  w_->downloadsAfterInstall().clear();
}

TEST_F(WindowTest, FailedCheckWithoutRowsShowsTheConnectionError) {
  ShowAndWait(window_);
  Deliver(-1, UpdateCheckResult{});
  EXPECT_TRUE(w_->statusRowShown());
  EXPECT_EQ(Flat(w_->statusText()->GetLabel()),
            "Connection error. Please check your network connection and try again.");
  ASSERT_NE(w_->warning(), nullptr);
  Screenshot("check_failed");
}

// A rollback under a box changes the installed driver while a check's result waits; the
// row's refresh then comes while that check is still running. Its result, taken before the
// change, is never listed: the check asked for runs, and its result is what the list shows.
TEST_F(WindowTest, ResultOfACheckRunningWhenACheckIsAskedForIsNotListed) {
  ShowAndWait(window_);
  Deliver(1, TypicalResult(false));
  ZUVListRowPanel* kr5 = Row(kKR5);
  ASSERT_NE(kr5, nullptr);
  // A check runs (its thread has ended; the controller holds its result).
  UpdateChecker* const running = reinterpret_cast<UpdateChecker*>(0x1);
  w_->checker() = running;
  // The rollback's refresh, as the row sends it.
  wxCommandEvent click(wxEVT_BUTTON, w_->refreshButton()->GetId());
  click.SetEventObject(w_->refreshButton());
  w_->refreshButton()->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(w_->checker(), running) << "one check at a time";
  // The held result: the driver as it was before the rollback.
  UpdateCheckResult before = TypicalResult(false);
  before.Products[0].SubProducts[0].SetInstalledVersion(wxS("5.9"));
  window_->ShowUpdateCheckResult(1, before);
  EXPECT_EQ(Row(kKR5), kr5) << "the list is not rebuilt from it";
  EXPECT_EQ(w_->product(kKR5)->GetInstalledVersion(), wxS("5.1"));
  EXPECT_EQ(kr5->GetInstalledVersionText()->GetLabel().Find("5.9"), wxNOT_FOUND);
  // The check asked for runs now (against the fixture's failing service).
  EXPECT_NE(w_->checker(), nullptr);
  EXPECT_NE(w_->checker(), running);
  EXPECT_TRUE(w_->statusRowShown());
  ASSERT_TRUE(WaitFor([this] {
    Pump(20);
    return w_->checker() == nullptr;
  }));
  EXPECT_TRUE(w_->lastCheckFailed()) << "its result is the one listed";
  window_->CloseWarningMessageWindow();
  // The next check's result is listed as any other.
  w_->checker() = running;
  window_->ShowUpdateCheckResult(1, before);
  EXPECT_EQ(w_->product(kKR5)->GetInstalledVersion(), wxS("5.9"));
  EXPECT_EQ(w_->checker(), nullptr);
}

TEST_F(WindowTest, CheckIsSkippedWhileBusy) {
  Deliver(1, TypicalResult(false));
  w_->downloaders()[kKR5] = reinterpret_cast<ZUDownloader*>(0x1);  // a download runs
  EXPECT_FALSE(window_->IsOkToCheckForUpdates());
  window_->CheckIfUpdatesAvailable(false);
  EXPECT_FALSE(w_->statusRowShown());
  EXPECT_EQ(w_->checker(), nullptr);
  w_->downloaders().clear();
}

TEST_F(WindowTest, AnalyticsValuesWithoutPreferences) {
  window_->UpdatePreferencesData();
  EXPECT_EQ(DataReporter::GetReportingDataValue("startAtLogin"), "true");
  EXPECT_EQ(DataReporter::GetReportingDataValue("autoDownload"), "true");
  EXPECT_EQ(DataReporter::GetReportingDataValue("showAllNotifications"), "false");
  EXPECT_EQ(DataReporter::GetReportingDataValue("sendUsageInformation"), "true");
  window_->CollectReportingDataBeforeInstallation();
  EXPECT_EQ(DataReporter::GetReportingDataValue("jqvInstalledVersion"), "");
}

}  // namespace
}  // namespace tavro::mainwindow::testing
