// Product rows on the X server: structure, filter, progress panel, sizes, requests to a
// recording main window, the space-shortage boxes and the rollback dialog.
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/dcclient.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/testing.h>
#include <wx/translation.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/ZUMessageDialog.h"
#include "controls/ZUVListRowPanel.h"
#include "controls/rowservices.h"
#include "eventids/eventids.h"
#include "foundation/versions.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"
#include "gui_support.h"
#include "platform/paths.h"
#include "testsupport/fifo_watchdog.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wx_gui_environment.h"

namespace tavro::controls::testing {
namespace {

using tavro::testing::WaitFor;

// The main window as the rows see it: it records every request they post.
class RecordingMainWindow : public wxFrame {
 public:
  // Three handlers record what rows post, each bound to one id: download requests as (int, extra
  // long) pairs, install requests as the payload of a thread event, and refresh clicks as a count.
  RecordingMainWindow()
      : wxFrame(nullptr, wxID_ANY, "main window", wxPoint(0, 0), wxSize(700, 600)) {
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent& e) {
          downloads.push_back({e.GetInt(), e.GetExtraLong()});
        },
        ID_ROW_DOWNLOAD_REQUEST);
    Bind(
        wxEVT_THREAD,
        [this](wxThreadEvent& e) { installs.push_back(e.GetPayload<ZuvRequestMapList>()); },
        ID_ROW_INSTALL_REQUEST);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { ++refreshes; }, ID_REFRESH_BUTTON);
    // The scrolled list the rows live in; its vertical sizer is what AddRow appends to, and it
    // scrolls only vertically, in 10 px steps.
    list = new wxScrolledWindow(this, wxID_ANY);
    list->SetBackgroundColour(COLOR_WHITE);
    list->SetScrollRate(0, 10);
    sizer = new wxBoxSizer(wxVERTICAL);
    list->SetSizer(sizer);
  }
  std::vector<std::pair<int, long>> downloads;
  std::vector<ZuvRequestMapList> installs;
  int refreshes = 0;
  wxScrolledWindow* list;
  wxBoxSizer* sizer;
};

// Builds a product from a button id, a workflow number and installed and available versions (empty
// installed: not installed), with a fixed short name, icon and package, so rows built from it have
// a download to offer.
Product MakeProduct(int id, int workflow, const char* installed, const char* available,
                    const char* name = "Tavro Printer Driver") {
  Product p;
  p.SetButtonId(id);
  p.SetInstallationWorkflow(workflow);
  p.SetInstalledVersion(installed);
  p.SetAvailableVersion(available);
  p.SetDisplayName(name);
  p.SetShortName("KR5");
  p.SetIconPath(GetLocalImagesDir() + "KR5.png");
  // A package named, as the check lists an update it can download: the row offers it.
  p.SetPkgURL("https://127.0.0.1:9/package.dmg");
  p.SetDownloadFileName("package.dmg");
  return p;
}

// A non-standalone product with installed 5.1, available 5.2 and the given sub-products; rows
// built from it are main rows with a sub-list.
Product MainProduct(int id, int workflow, std::vector<Product> subs) {
  Product p = MakeProduct(id, workflow, "5.1", "5.2", "Tavro Extended Applications");
  p.SetIsStandalone(false);
  p.SetShortName("GXB");
  p.SubProducts = std::move(subs);
  return p;
}

class RowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resources come from the build's resource folder so icons load; TearDown clears the override.
    tavro::paths::OverrideResourcesDirectory(UPDATER_APP_RESOURCES);
    savedLocale_ = currentWZMLocale;
    currentWZMLocale = "en";
    // Default services with both space checks passing, so no test meets a space-shortage box
    // unless it replaces them.
    RowServices s = DefaultRowServices();
    s.spaceForDownload = [](Product*) { return true; };
    s.spaceForInstallation = [](Product*, int, wxString*) { return true; };
    // Held in a unique_ptr so Replace can end the current ScopedRowServices before starting
    // another, and TearDown ends it only after the window and its rows are gone.
    services_ = std::make_unique<ScopedRowServices>(s);
    window_ = new RecordingMainWindow;
    window_->Show();
    // Waits until the window is on screen, so sizes and screen positions are real when rows are
    // added.
    WaitFor([this] { return window_->IsShownOnScreen(); });
  }
  void TearDown() override {
    window_->Hide();
    window_->Destroy();
    Pump();
    services_.reset();
    currentWZMLocale = savedLocale_;
    tavro::paths::OverrideResourcesDirectory("");
  }

  // A row built as the main window builds its list.
  ZUVListRowPanel* AddRow(Product* p) {
    auto* row = new ZUVListRowPanel(window_->list, window_, p, p->GetButtonId());
    // InitRowUI builds the row's controls before sub-rows are added; each sub-row gets a pointer
    // into p->SubProducts, so the product must outlive the row.
    row->InitRowUI();
    for (Product& sub : p->SubProducts) row->AddItemRowToSubList(&sub);
    window_->sizer->Add(row, 0, wxEXPAND | wxALL, 1);
    // FitInside recomputes the list's virtual size from its sizer and the Layout calls size
    // window, list and row, so sizes and text wraps reflect the window's width.
    window_->list->FitInside();
    window_->Layout();
    window_->list->Layout();
    return row;
  }

  void Replace(RowServices s) {
    // The old scope ends before the new one is made, so the two never overlap.
    services_.reset();
    services_ = std::make_unique<ScopedRowServices>(std::move(s));
  }

  RecordingMainWindow* window_ = nullptr;
  std::unique_ptr<ScopedRowServices> services_;
  wxString savedLocale_;
};

// --- structure ---

TEST_F(RowTest, StructurePerRowType) {
  Product standalone = MakeProduct(6070, 3, "5.1", "5.2");
  Product main =
      MainProduct(6071, 3, {MakeProduct(6072, 3, "5.1", "5.2"), MakeProduct(6073, 1, "", "5.2")});
  ZUVListRowPanel* top = AddRow(&standalone);
  ZUVListRowPanel* head = AddRow(&main);

  // Row type 0 is a standalone row: no expand button, sub-list or Learn More link, it is its own
  // owner and shows the installed line.
  EXPECT_EQ(top->GetRowType(), 0);
  EXPECT_EQ(top->GetExpandButton(), nullptr);
  EXPECT_EQ(top->GetSubListPanel(), nullptr);
  EXPECT_EQ(top->GetLearnMoreLink(), nullptr);
  EXPECT_EQ(top->GetOwnerRow(), top);
  EXPECT_EQ(top->GetBackgroundColour(), COLOR_MAIN_ROW_BACKGROUND);
  EXPECT_TRUE(top->IsInstalledLineShown());
  EXPECT_EQ(top->GetActionButton()->GetId(), ID_ROW_ACTION_BUTTON);
  EXPECT_EQ(top->GetRollbackButton()->GetId(), ID_ROW_ROLLBACK_BUTTON);
  EXPECT_EQ(top->GetReleaseNotesLink()->GetId(), ID_ROW_RELEASE_NOTES_LINK);
  // The release-notes label uses the available version 5.2; the address file name uses the
  // installed 5.1.
  EXPECT_EQ(top->GetReleaseNotesLink()->GetLabel(), "What is new in 5.2 upcoming version");
  EXPECT_TRUE(top->GetReleaseNotesLink()->GetURL().EndsWith(
      "/tavrodrivermac/TavroDriverUpdater_Patch_Tavro_Driver_5.1_CRN_mac.pdf"));
  EXPECT_EQ(top->GetGauge()->GetRange(), 100);
  EXPECT_FALSE(top->GetProgressPanel()->IsShown());
  EXPECT_EQ(top->GetIcon()->GetSize(), wxSize(64, 64));
  EXPECT_TRUE(top->GetIcon()->GetBitmap().IsOk());

  // Row type 1 is a main row; its sub-rows are type 2, children of its sub-list panel, on white
  // rather than the main row background.
  EXPECT_EQ(head->GetRowType(), 1);
  ASSERT_NE(head->GetExpandButton(), nullptr);
  EXPECT_EQ(head->GetExpandButton()->GetId(), ID_ROW_EXPAND_BUTTON);
  ASSERT_NE(head->GetSubListPanel(), nullptr);
  EXPECT_FALSE(head->GetSubListPanel()->IsShown());
  EXPECT_FALSE(head->IsInstalledLineShown());
  EXPECT_FALSE(head->IsReleaseNotesLineShown());
  ASSERT_NE(head->GetLearnMoreLink(), nullptr);
  EXPECT_EQ(head->GetLearnMoreLink()->GetLabel(), "Learn More");
  ASSERT_EQ(head->GetSubRows().size(), 2u);
  for (ZUVListRowPanel* sub : head->GetSubRows()) {
    EXPECT_EQ(sub->GetRowType(), 2);
    EXPECT_EQ(sub->GetOwnerRow(), head);
    EXPECT_EQ(sub->GetParent(), head->GetSubListPanel());
    EXPECT_EQ(sub->GetBackgroundColour(), COLOR_WHITE);
    EXPECT_EQ(sub->GetExpandButton(), nullptr);
  }
  // First display decisions: the main row offers the download, the installed sub-row of
  // workflow 3 action 2, the new one action 3 without a button.
  EXPECT_EQ(head->GetCurrentRowAction(), 2);
  EXPECT_EQ(head->GetActionButton()->GetLabelText(), "Download");
  EXPECT_EQ(head->GetSubRows()[0]->GetCurrentRowAction(), 2);
  EXPECT_EQ(head->GetSubRows()[1]->GetCurrentRowAction(), 3);
  // The standalone row of workflow 3 with 5.1 installed gets action 4, labelled Update.
  EXPECT_EQ(top->GetCurrentRowAction(), 4);
  EXPECT_EQ(top->GetActionButton()->GetLabelText(), "Update");

  Product updater = MakeProduct(6074, 3, "1.0", "1.2", "Tavro Driver Updater");
  updater.SetTitle("TAVRO driver updater");
  // A product whose title names the updater gets another release-notes file, without the installed
  // version in its name.
  EXPECT_TRUE(AddRow(&updater)->GetReleaseNotesLink()->GetURL().EndsWith(
      "/tavrodriver/TavroDriverUpdater_CRN.pdf"));
}

// A missing icon file falls back to a valid bitmap; a file that exists but holds no image gives an
// invalid one.
TEST_F(RowTest, MissingIconFallsBackAndBrokenIconIsEmpty) {
  Product p = MakeProduct(6070, 1, "", "5.2");
  p.SetIconPath("/nonexistent/icon.png");
  EXPECT_TRUE(AddRow(&p)->GetIcon()->GetBitmap().IsOk());
  tavro::testing::TempDir dir;
  const wxString broken = wxString::FromUTF8(dir.path() + "/broken.png");
  wxFFile(broken, "w").Write(wxString("not a picture"));
  Product q = MakeProduct(6071, 1, "", "5.2");
  q.SetIconPath(broken);
  EXPECT_FALSE(AddRow(&q)->GetIcon()->GetBitmap().IsOk());
}

// Rows share what they read from files; a file that changed between two rows is read again.
TEST_F(RowTest, IconFileChangedBetweenRowsIsReadAgain) {
  tavro::testing::TempDir dir;
  const wxString path = wxString::FromUTF8(dir.path() + "/product.png");
  struct IconCase {
    int width;  // 0: the file is not a picture
    int height;
  };
  // Sizes change between rows, a non-picture sits in the middle and the last size repeats: each
  // row must show the file as it is when the row is built, and the repeat checks that a valid read
  // is served again.
  const IconCase table[] = {{10, 10}, {20, 30}, {0, 0}, {12, 14}, {12, 14}};
  int id = 6070;
  for (const IconCase& c : table) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    if (c.width == 0) {
      wxFFile(path, "w").Write(wxString("not a picture"));
    } else {
      // A blank image saved as PNG at the case's size; only its size is compared, not the pixels.
      ASSERT_TRUE(wxImage(c.width, c.height).SaveFile(path, wxBITMAP_TYPE_PNG));
    }
    Product p = MakeProduct(id++, 1, "", "5.2");
    p.SetIconPath(path);
    const wxBitmap shown = AddRow(&p)->GetIcon()->GetBitmap();
    ASSERT_EQ(shown.IsOk(), c.width != 0);
    if (c.width != 0) {
      EXPECT_EQ(shown.GetSize(), wxSize(c.width, c.height));
    }
  }
}

TEST_F(RowTest, ReleaseNotesHostFollowsTheSettingsFile) {
  tavro::testing::TempDir dir;
  // Resources point at the temporary folder, where Controls.settings is written per case;
  // RowTest's TearDown resets the override.
  tavro::paths::OverrideResourcesDirectory(dir.path());
  const std::string settings = dir.path() + "/Controls.settings";
  struct HostCase {
    const char* file;  // nullptr: no file
    const char* host;
  };
  // The value after RELEASE_NOTES_HOST= is used with surrounding spaces trimmed, the key may
  // follow other lines, and an empty value or no file gives the default help host.
  const HostCase table[] = {
      {"RELEASE_NOTES_HOST=https://a.example\n", "https://a.example"},
      {"RELEASE_NOTES_HOST = https://bb.example \n", "https://bb.example"},
      {"RELEASE_NOTES_HOST=\n", "https://help.tavro.example"},
      {"OTHER=x\nRELEASE_NOTES_HOST=https://c.example\n", "https://c.example"},
      {nullptr, "https://help.tavro.example"},
  };
  Product p = MakeProduct(6070, 1, "", "5.2");
  for (const HostCase& c : table) {
    SCOPED_TRACE(c.host);
    if (c.file != nullptr) {
      wxFFile(settings, "w").Write(wxString(c.file));
    } else {
      // Removes the previous case's file, so the last case checks the file's absence.
      wxRemoveFile(settings);
    }
    // ReleaseNotesAddress reads the file on each call: every case changes the file and expects the
    // new host without building a new row.
    EXPECT_EQ(ReleaseNotesAddress(p), wxString(c.host) +
                                          "/tavrodrivermac/"
                                          "TavroDriverUpdater_Patch_Tavro_Driver_5.1_CRN_mac.pdf");
  }
}

// The settings file is the program's own: a link, a FIFO or a folder in its place is not
// read (nor waited on), and the maker's help site serves.
TEST_F(RowTest, ReleaseNotesHostReadsOnlyAPlainSettingsFile) {
  tavro::testing::TempDir dir;
  tavro::paths::OverrideResourcesDirectory(dir.path());
  const std::string settings = dir.path() + "/Controls.settings";
  const std::string planted = dir.path() + "/planted.settings";
  // A real settings file with its own host, the target of the link case; if the link were
  // followed, that host would appear.
  wxFFile(planted, "w").Write(wxString("RELEASE_NOTES_HOST=https://planted.example\n"));
  struct Case {
    const char* what;
    // place puts something other than a plain file at the settings path: a symbolic link, a FIFO
    // or a directory.
    std::function<void()> place;
  } cases[] = {
      {"a link to another settings file", [&] { ::symlink(planted.c_str(), settings.c_str()); }},
      {"a FIFO", [&] { ::mkfifo(settings.c_str(), 0600); }},
      {"a folder", [&] { ::mkdir(settings.c_str(), 0700); }},
  };
  Product p = MakeProduct(6071, 1, "", "5.2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A plain file first, so that each case shows the host changing back.
    wxFFile(settings, "w").Write(wxString("RELEASE_NOTES_HOST=https://a.example\n"));
    EXPECT_TRUE(ReleaseNotesAddress(p).StartsWith("https://a.example/"));
    ::unlink(settings.c_str());
    // Creates the replacement at the path the plain file was just unlinked from; the unlink and
    // rmdir after the check remove whichever kind was made.
    c.place();
    wxString address;
    // ReturnsWithoutWaitingOnFifo runs the call and checks it does not block on the path, as
    // opening a FIFO for reading with no writer would.
    EXPECT_TRUE(tavro::testing::ReturnsWithoutWaitingOnFifo(
        settings, [&] { address = ReleaseNotesAddress(p); }));
    EXPECT_TRUE(address.StartsWith("https://help.tavro.example/")) << address;
    ::unlink(settings.c_str());
    ::rmdir(settings.c_str());
  }
}

// --- the detailed text: wrapped at the width the row leaves it ---

TEST_F(RowTest, DetailedTextWrapsToTheRowAndFollowsItsWidth) {
  Product p = MakeProduct(6070, 3, "5.1", "5.2");
  ZUVListRowPanel* row = AddRow(&p);
  // Puts the row into download progress (mode 0, package -1) so the detailed status text is laid
  // out.
  row->SetProgressStartedMode(0, -1);
  const wxString report = "Downloaded 123.4 MB of 456.7 MB at 1.2 MB/s, about five minutes left";
  row->SetProgressStatus(10, report);
  wxStaticText* text = row->GetDetailedStatusText();
  // Lines no wider than the box and the 230 px wrap; every line shown; nothing lost.
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    Pump(100);
    const wxRect box = text->GetRect();
    EXPECT_LE(box.GetRight(), row->GetClientSize().x - 1);
    EXPECT_GE(box.height,
              static_cast<int>(text->GetLabel().Freq('\n') + 1) * text->GetCharHeight());
    EXPECT_LE(box.GetBottom(), row->GetClientSize().y - 1);
    for (const wxString& line : wxSplit(text->GetLabel(), '\n', '\0'))
      EXPECT_LE(text->GetTextExtent(line).x, std::min(box.width, 230)) << line;
    wxString flat = text->GetLabel();
    flat.Replace("\n", " ");
    EXPECT_EQ(flat, report);
    return text->GetLabel().Freq('\n');
  };
  const size_t wide = check("700 px window");
  // A narrower list: the text wraps at what is left, in more lines, the row grows.
  window_->SetSize(wxSize(460, 600));
  const size_t narrow = check("460 px window");
  EXPECT_GT(narrow, wide);
  // The list's virtual width must stay within its client width: the wrapped text never forces
  // horizontal scrolling.
  EXPECT_LE(window_->list->GetVirtualSize().x, window_->list->GetClientSize().x);
  Screenshot(window_, "row_progress_text_narrow");
  // A short report: one line, the least height again.
  row->SetProgressStatus(20, "2 MB of 5 MB");
  Pump(100);
  EXPECT_EQ(text->GetLabel(), "2 MB of 5 MB");
  // 35 px is the least height of the detailed text, the same a short English name gets in the
  // height table below.
  EXPECT_EQ(text->GetMinSize().y, 35);
  // Widened again: the wrap goes back to the first width.
  row->SetProgressStatus(30, report);
  window_->SetSize(wxSize(700, 600));
  // The report is set back before the window is widened, so the wrap must follow the width change
  // on its own and return to the first break count.
  EXPECT_EQ(check("700 px again"), wide);
}

TEST_F(RowTest, InstalledOnlyFilter) {
  Product installed = MakeProduct(6070, 3, "5.1", "5.2");
  Product missing = MakeProduct(6071, 1, "", "5.2");
  Product emptyMain = MainProduct(6072, 1, {});
  Product mixed =
      MainProduct(6073, 3, {MakeProduct(6074, 1, "", "5.2"), MakeProduct(6075, 3, "5.1", "5.2")});
  Product none = MainProduct(6076, 1, {MakeProduct(6077, 1, "", "5.2")});
  struct FilterCase {
    ZUVListRowPanel* row;
    bool filterOnResult;
    bool shownWithFilter;
  };
  // A main row stays shown under the filter only when one of its sub-products has an installed
  // version; a main row without sub-products is hidden.
  const FilterCase table[] = {
      {AddRow(&installed), false, true},  {AddRow(&missing), true, false},
      {AddRow(&emptyMain), false, false}, {AddRow(&mixed), true, true},
      {AddRow(&none), true, false},
  };
  for (const FilterCase& c : table) {
    SCOPED_TRACE(c.row->GetProductDisplayName() + wxString::Format(" %d", c.row->GetProductId()));
    EXPECT_EQ(c.row->ShowOnlyInstalledApps(true), c.filterOnResult);
    EXPECT_EQ(c.row->IsShown(), c.shownWithFilter);
    // Turning the filter off shows every row again; the return must be true for the non-main rows,
    // while main rows may return either value.
    EXPECT_TRUE(c.row->ShowOnlyInstalledApps(false) || c.row->GetRowType() == 1);
    EXPECT_TRUE(c.row->IsShown());
  }
}

TEST_F(RowTest, ProgressPanelOnExpandAndCollapse) {
  Product main = MainProduct(6071, 3, {MakeProduct(6072, 3, "5.1", "5.2")});
  ZUVListRowPanel* row = AddRow(&main);
  // The same event toggles: the first call expands, the second collapses.
  wxCommandEvent click(wxEVT_BUTTON, ID_ROW_EXPAND_BUTTON);

  // After the download the row offers "Update All" (action 4); during the installation
  // the sub-row in progress shows its own bar while expanded.
  row->SetProgressStartedMode(0, -1);
  // Completing the download (mode 0) for the main row's own id switches its action to 4.
  row->ShowProgressCompleteStatus(0, 6071);
  ASSERT_EQ(row->GetCurrentRowAction(), 4);
  EXPECT_EQ(row->GetActionButton()->GetLabelText(), "Update All");
  // Mode 1 is the installation, of sub-package 6072: the row state becomes 1 and the short status
  // reads Updating.
  row->SetProgressStartedMode(1, 6072);
  EXPECT_EQ(row->GetRowState(), 1);
  EXPECT_TRUE(row->GetProgressPanel()->IsShown());
  EXPECT_EQ(row->GetShortStatusText()->GetLabel(), "Updating");
  row->OnListRowExpanded(click);
  EXPECT_TRUE(row->IsExpanded());
  EXPECT_TRUE(row->GetSubListPanel()->IsShown());
  EXPECT_FALSE(row->GetProgressPanel()->IsShown());
  EXPECT_TRUE(row->GetSubRows()[0]->GetProgressPanel()->IsShown());
  row->OnListRowExpanded(click);
  EXPECT_FALSE(row->IsExpanded());
  EXPECT_FALSE(row->GetSubListPanel()->IsShown());
  EXPECT_TRUE(row->GetProgressPanel()->IsShown());

  // A download (action 2): expanding leaves the bar shown.
  Product other = MainProduct(6081, 3, {MakeProduct(6082, 3, "5.1", "5.2")});
  ZUVListRowPanel* downloading = AddRow(&other);
  ASSERT_EQ(downloading->GetCurrentRowAction(), 2);
  downloading->SetProgressStartedMode(0, -1);
  downloading->OnListRowExpanded(click);
  EXPECT_TRUE(downloading->GetProgressPanel()->IsShown());
}

// A download that fails ends the row's work: it no longer counts as in progress, yet keeps
// showing the error where the button was, as the window left it.
TEST_F(RowTest, FailedDownloadEndsTheWorkAndKeepsTheError) {
  Product driver = MakeProduct(6070, 3, "5.1", "5.2");
  ZUVListRowPanel* row = AddRow(&driver);
  row->SetProgressStartedMode(0, -1);
  row->SetProgressStatus(50, "Connecting to server...");
  ASSERT_TRUE(row->IsRowInWaitingOrProgressMode());
  // The order the window uses: the error status first, then a progress report of -2, which must
  // neither move the bar from 50 nor put the row back in progress.
  row->SetDownloadErrorStatus();
  row->SetProgressStatus(-2, "0 MB of 3 MB done.");
  EXPECT_FALSE(row->IsRowInWaitingOrProgressMode());
  EXPECT_EQ(row->GetRowState(), 0);
  EXPECT_EQ(row->GetShortStatusText()->GetLabel(), "Error");
  EXPECT_TRUE(row->IsShortStatusLineShown());
  EXPECT_FALSE(row->IsActionAreaShown());
  EXPECT_EQ(row->GetGauge()->GetValue(), 50);
}

// --- sizes ---

// A message catalogue served from memory, so that a test chooses the translations.
class MemoryCatalogue : public wxTranslationsLoader {
 public:
  explicit MemoryCatalogue(std::map<std::string, std::string> entries)
      : entries_(std::move(entries)) {}
  wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override {
    // A .mo file: header, the two string tables, then the strings.
    std::vector<std::pair<std::string, std::string>> sorted(entries_.begin(), entries_.end());
    const uint32_t n = sorted.size();
    // A 28-byte header, then two tables of n 8-byte entries (length, offset), originals at 28 and
    // translations at 28 + 8n, with the strings after 28 + 16n; for two entries the tables span 28
    // to 44 and 44 to 60 and the first string starts at byte 60.
    std::string out(28 + 16 * n, '\0');
    auto put = [&out](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    put(0, 0x950412de);
    put(8, n);
    put(12, 28);
    put(16, 28 + 8 * n);
    for (uint32_t i = 0; i < n; ++i) {
      put(28 + 8 * i, sorted[i].first.size());
      // The offset recorded is the current end of `out`, before the string and its terminating
      // zero are appended; the recorded length excludes the zero.
      put(32 + 8 * i, out.size());
      out += sorted[i].first + '\0';
    }
    for (uint32_t i = 0; i < n; ++i) {
      put(28 + 8 * n + 8 * i, sorted[i].second.size());
      put(32 + 8 * n + 8 * i, out.size());
      out += sorted[i].second + '\0';
    }
    // The bytes are copied into malloc'ed memory handed over with CreateOwned, so the catalogue
    // owns them after `out` is gone.
    return wxMsgCatalog::CreateFromData(
        wxScopedCharBuffer::CreateOwned(
            static_cast<char*>(std::memcpy(malloc(out.size()), out.data(), out.size())),
            out.size()),
        domain);
  }
  wxArrayString GetAvailableTranslations(const wxString&) const override {
    wxArrayString all;
    all.Add("xx");
    return all;
  }

 private:
  std::map<std::string, std::string> entries_;
};

class ScopedCatalogue {
 public:
  // Makes a fresh wxTranslations with the in-memory loader the process-wide instance, language xx
  // and domain trqx, so translated strings in that domain come from the given entries; the
  // destructor sets none.
  explicit ScopedCatalogue(std::map<std::string, std::string> entries) {
    auto* t = new wxTranslations;
    t->SetLoader(new MemoryCatalogue(std::move(entries)));
    t->SetLanguage("xx");
    t->AddCatalog("trqx");
    wxTranslations::Set(t);
  }
  ~ScopedCatalogue() { wxTranslations::Set(nullptr); }
};

// Width of `text` in the action button's font on a client DC of `window`, the measure the expected
// button widths rest on.
int BoldWidth(wxWindow* window, const wxString& text) {
  wxClientDC dc(window);
  // The button's bold 14 points, drawn as 14 pixels.
  dc.SetFont(tavro::foundation::PointFont(14, wxFONTWEIGHT_BOLD, false, FONT_WZM_DEFAULT));
  return dc.GetTextExtent(text).x;
}

TEST_F(RowTest, ActionButtonWidthFollowsTheTranslations) {
  // Short translations: never narrower than 120 px.
  {
    ScopedCatalogue catalogue({{"Install All", "Go"}, {"Update All", "Up"}});
    // Both translations are shorter than the minimum, so the width is the 120 px floor, and a new
    // row's button gets it too.
    EXPECT_EQ(ActionButtonWidth(window_), 120);
    Product p = MakeProduct(6070, 1, "", "5.2");
    EXPECT_EQ(AddRow(&p)->GetActionButton()->GetSize().x, 120);
  }
  // A translation that measures 110 px on the same drawing context gives 125 px.
  wxString text;
  const wxString pieces[] = {"W", "n", "i", ".", wxString(wxUniChar(0x200A))};
  // Searches for a string exactly 110 px wide: 0 to 19 leading W characters, then one filler
  // repeated until the width reaches or passes 110; fillers range from W down to a hair space, so
  // the last step can be small.
  for (int wide = 0; wide < 20 && text.empty(); ++wide) {
    wxString base(wxUniChar('W'), wide);
    for (const wxString& fill : pieces) {
      wxString candidate = base;
      while (BoldWidth(window_, candidate) < 110) candidate += fill;
      if (BoldWidth(window_, candidate) == 110) {
        text = candidate;
        break;
      }
    }
  }
  // If no candidate hits 110 exactly, the test stops here rather than check a different width.
  ASSERT_FALSE(text.empty()) << "no text of 110 px in this font";
  ScopedCatalogue catalogue({{"Install All", std::string(text.utf8_str())}, {"Update All", "Up"}});
  EXPECT_EQ(ActionButtonWidth(window_), 125);
  Product p = MakeProduct(6071, 1, "", "5.2");
  EXPECT_EQ(AddRow(&p)->GetActionButton()->GetSize().x, 125);
}

TEST_F(RowTest, DetailedTextHeightByNameLengthAndLocale) {
  struct HeightCase {
    const char* locale;
    size_t nameLength;
    bool standalone;
    int height;
  };
  // Standalone English rows get 35 px up to 29 name characters and 55 from 30; ru, es, pt_BR and
  // zh_CN give 55 even for a five-letter name, zh_TW does not; a main row keeps 35 with a
  // 40-character name.
  const HeightCase table[] = {
      {"en", 29, true, 35},   {"en", 30, true, 55},   {"ru", 5, true, 55},    {"es", 5, true, 55},
      {"pt_BR", 5, true, 55}, {"zh_CN", 5, true, 55}, {"zh_TW", 5, true, 35}, {"en", 40, false, 35},
  };
  int id = 6070;
  for (const HeightCase& c : table) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.nameLength));
    currentWZMLocale = c.locale;
    Product p = MakeProduct(id++, 1, "", "5.2", std::string(c.nameLength, 'n').c_str());
    // For a main row the product is rebuilt with the next id, and the display name is then set to
    // the case's length.
    if (!c.standalone) p = MainProduct(id++, 1, {});
    if (!c.standalone) p.SetDisplayName(wxString(c.nameLength, 'n'));
    ZUVListRowPanel* row = AddRow(&p);
    EXPECT_EQ(row->GetDetailedStatusText()->GetMinSize().y, c.height);
  }
}

TEST_F(RowTest, LearnMoreIsFortyPixelsHighInChinese) {
  int id = 6070;
  for (const char* locale : {"zh_CN", "zh_TW", "en", "ja"}) {
    SCOPED_TRACE(locale);
    currentWZMLocale = locale;
    Product p = MainProduct(id++, 1, {});
    ZUVListRowPanel* row = AddRow(&p);
    // True for locales starting with zh; rfind at position 0 tests only the prefix.
    const bool chinese = std::string(locale).rfind("zh", 0) == 0;
    EXPECT_EQ(row->GetLearnMoreLink()->GetSize().y == 40, chinese)
        << row->GetLearnMoreLink()->GetSize().y;
  }
}

// --- requests read back from the main window ---

TEST_F(RowTest, DownloadRequestCarriesProductAndMainIds) {
  Product main = MainProduct(6071, 3, {MakeProduct(6072, 3, "5.1", "5.2")});
  ZUVListRowPanel* row = AddRow(&main);
  ASSERT_EQ(row->GetActionButton()->GetLabelText(), "Download");
  // The handler is called directly; the request it posts is queued and reaches the window only
  // once events are pumped.
  wxCommandEvent press(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
  row->OnRowActionButtonClicked(press);
  EXPECT_FALSE(row->GetActionButton()->IsEnabled());
  EXPECT_FALSE(row->GetSubRows()[0]->GetActionButton()->IsEnabled());
  EXPECT_TRUE(window_->downloads.empty());  // queued
  ASSERT_TRUE(WaitFor([this] { return !window_->downloads.empty(); }));
  // For the main row both fields carry its own id, 6071.
  EXPECT_EQ(window_->downloads[0], (std::pair<int, long>{6071, 6071}));

  // The main window's own 6023 for a sub-row: the long field becomes the main id.
  window_->downloads.clear();
  ZUVListRowPanel* sub = row->GetSubRows()[0];
  // This event goes through the sub-row's own handler, with the sub id as extra long, and the pair
  // posted is (6072, 6071).
  sub->GetActionButton()->SetLabelText("Update");
  wxCommandEvent automatic(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
  automatic.SetExtraLong(6072);
  sub->GetEventHandler()->ProcessEvent(automatic);
  ASSERT_TRUE(WaitFor([this] { return !window_->downloads.empty(); }));
  EXPECT_EQ(window_->downloads[0], (std::pair<int, long>{6072, 6071}));
}

TEST_F(RowTest, InstallRequestsReachTheMainWindow) {
  Product main = MainProduct(
      6071, 3, {MakeProduct(6072, 3, "5.1", "5.2"), MakeProduct(6073, 3, "5.1", "5.2")});
  ZUVListRowPanel* row = AddRow(&main);
  // Forces action 4, Update All, on the main row without a completed download.
  row->ShowActionButton(4);
  ASSERT_EQ(row->GetActionButton()->GetLabelText(), "Update All");
  wxCommandEvent press(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
  row->OnRowActionButtonClicked(press);
  ASSERT_TRUE(WaitFor([this] { return !window_->installs.empty(); }));
  const ZuvRequestMapList& maps = window_->installs[0];
  // Four maps for two sub-products: the sub ids 6072 and 6073 appear twice, each map with the main
  // id 6071 and workflow 3.
  ASSERT_EQ(maps.size(), 4u);
  std::vector<int> subs;
  for (const ZuvRequestMap& m : maps) {
    EXPECT_EQ(m.at("MAIN_PKG_ID"), 6071);
    EXPECT_EQ(m.at("WORKFLOW"), 3);
    subs.push_back(m.at("SUB_PKG_ID"));
  }
  EXPECT_EQ(subs, (std::vector<int>{6072, 6073, 6072, 6073}));
  for (ZUVListRowPanel* sub : row->GetSubRows()) {
    EXPECT_EQ(sub->GetRowState(), 4);
    EXPECT_EQ(sub->GetShortStatusText()->GetLabel(), "Waiting");
  }

  // Automatic requests: -1 builds the whole main row, an unmatched id sends nothing.
  window_->installs.clear();
  // An id matching no package posts nothing; the 100 ms pump gives a stray post time to arrive
  // before the check.
  row->SendAutomaticInstallationEventForPackage(9999);
  Pump(100);
  EXPECT_TRUE(window_->installs.empty());
  // -1 asks for the whole main row and gives the same four maps.
  row->SendAutomaticInstallationEventForPackage(-1);
  ASSERT_TRUE(WaitFor([this] { return !window_->installs.empty(); }));
  EXPECT_EQ(window_->installs[0].size(), 4u);
}

TEST_F(RowTest, EmptyInstallationListLeavesTheButtonDisabled) {
  // Workflow 2 with a single uninstalled sub-product: pressing action 2 builds an empty list, so
  // no install request is posted and the button stays disabled.
  Product main = MainProduct(6071, 2, {MakeProduct(6072, 1, "", "5.2")});
  ZUVListRowPanel* row = AddRow(&main);
  row->ShowActionButton(2);
  wxCommandEvent press(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
  row->OnRowActionButtonClicked(press);
  Pump(100);
  EXPECT_TRUE(window_->installs.empty());
  EXPECT_FALSE(row->GetActionButton()->IsEnabled());
}

// A message box expected with this text, answered OK.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
 public:
  explicit ExpectBox(wxString text) : text_(std::move(text)) {}

 protected:
  // Checks the box's text and that its title is the application name, then answers OK.
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_EQ(dialog->GetMessage(), text_);
    EXPECT_EQ(dialog->GetTitle(), WZM_APP_NAME);
    return wxID_OK;
  }

 private:
  wxString text_;
};

TEST_F(RowTest, SpaceShortageShowsTheBoxAndPostsNothing) {
  // Starts from the services in force, so only the two space checks change.
  RowServices s = CurrentRowServices();
  s.spaceForDownload = [](Product*) { return false; };
  s.spaceForInstallation = [](Product*, int, wxString*) { return false; };
  Replace(s);
  Product p = MakeProduct(6070, 1, "", "5.2");
  ZUVListRowPanel* row = AddRow(&p);
  wxCommandEvent press(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
  // With no room for the download, pressing shows the box, posts nothing and leaves the button
  // enabled; after ShowActionButton(2) the same press checks installation space and gets the
  // installation box.
  wxTEST_DIALOG(row->OnRowActionButtonClicked(press),
                ExpectBox("There is not enough space available to download the package on the "
                          "Startup Disk."));
  EXPECT_TRUE(row->GetActionButton()->IsEnabled());
  row->ShowActionButton(2);
  wxTEST_DIALOG(row->OnRowActionButtonClicked(press),
                ExpectBox("There is not enough space available to install the selected "
                          "component(s) on the Startup Disk."));
  EXPECT_TRUE(row->GetActionButton()->IsEnabled());
  // A pump before checking, so any request posted despite the boxes would have arrived.
  Pump(100);
  EXPECT_TRUE(window_->downloads.empty());
  EXPECT_TRUE(window_->installs.empty());
}

// --- rollback ---

class RollbackTest : public RowTest {
 protected:
  void SetUp() override {
    RowTest::SetUp();
    // dir_ is a member built with the fixture, so each test's backups sit in their own temporary
    // folder.
    backup_ = wxString::FromUTF8(dir_.path() + "/Backup");
    RowServices s = CurrentRowServices();
    // Every service the rollback uses records into the fixture: the backup folder, backup status
    // queries, rollbacks with their answer, and whether the driver is still as listed.
    s.backupFolder = [this] { return backup_; };
    s.driverBackupStatus = [this](const wxString& pc) {
      statusAsked.push_back(pc);
      return true;
    };
    s.rollbackDriver = [this](Product* p) {
      rolledBack.push_back(p->GetButtonId());
      return rollbackAnswer;
    };
    s.driverAsListed = [this](const Product&) { return driverAsListed; };
    Replace(s);
    // A refresh button with ID_REFRESH_BUTTON on the window; a click that reaches the window is
    // counted in refreshes.
    refresh_ = new wxBitmapButton(window_, ID_REFRESH_BUTTON, wxBitmap(16, 16));
  }

  // A backed-up plug-in whose Info.plist says `version`.
  void WriteBackup(const wxString& pc, const wxString& version) {
    // The plist sits at <backup>/<pc>/<pc> (KP).plugin/Contents/Info.plist; for pc x, at
    // Backup/x/x (KP).plugin/Contents/Info.plist.
    const wxString folder = backup_ + "/" + pc + "/" + pc + " (KP).plugin/Contents";
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxFFile(folder + "/Info.plist", "w")
        .Write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleVersion</key><string>" +
            version + "</string></dict></plist>\n");
  }

  ZUVListRowPanel* DriverRow(Product* p) {
    ZUVListRowPanel* row = AddRow(p);
    // The refresh button is handed over first; ShowRollbackButton then reads the backup and
    // decides whether Revert is shown.
    row->SetRefreshButtonHandlerFromMainWindow(refresh_);
    row->ShowRollbackButton();
    return row;
  }

  // The row's Revert clicked, its question answered `answer`.
  static void Revert(ZUVListRowPanel* row, int answer) {
    wxCommandEvent click(wxEVT_BUTTON, ID_ROW_ROLLBACK_BUTTON);
    // The click is processed synchronously by the row's handler, and the ZUMessageDialog it opens
    // is dismissed with `answer`.
    wxTEST_DIALOG(row->GetEventHandler()->ProcessEvent(click),
                  wxExpectDismissableModal<ZUMessageDialog>(answer));
  }

  tavro::testing::TempDir dir_;
  wxString backup_;
  wxBitmapButton* refresh_ = nullptr;
  std::vector<wxString> statusAsked;
  std::vector<int> rolledBack;
  bool rollbackAnswer = true;
  bool driverAsListed = true;
};

TEST_F(RollbackTest, OfferedForAnOlderBackupComparedAsText) {
  WriteBackup("TAVRO KP", "5.1");
  Product p = MakeProduct(6070, 3, "5.1", "5.2");
  // With patch version 2 the installed version ranks above the backup's 5.1 and Revert is offered;
  // without a patch, as for `same`, it is not.
  p.SetInstalledPatchVersion("2");
  p.SetPCFileName("TAVRO KP");
  ZUVListRowPanel* row = DriverRow(&p);
  EXPECT_TRUE(row->GetRollbackButton()->IsShown());
  EXPECT_EQ(p.GetAvailableBackupVersion(), "5.1");
  EXPECT_EQ(row->GetRollbackButton()->GetToolTipText(), "Rollback to 5.1 old version");

  Product same = MakeProduct(6071, 3, "5.1", "5.2");
  same.SetPCFileName("TAVRO KP");
  EXPECT_FALSE(DriverRow(&same)->GetRollbackButton()->IsShown());
}

TEST_F(RollbackTest, RevertRollsBackAndReplaysTheRefreshClick) {
  WriteBackup("TAVRO KP", "5.0");
  Product p = MakeProduct(6070, 3, "5.1", "5.2");
  p.SetPCFileName("TAVRO KP");
  ZUVListRowPanel* row = DriverRow(&p);
  ASSERT_TRUE(row->GetRollbackButton()->IsShown());
  // After OK and a successful rollback the button is hidden and the refresh click is already
  // counted, without a pump.
  Revert(row, wxID_OK);
  EXPECT_EQ(rolledBack, std::vector<int>{6070});
  EXPECT_FALSE(row->GetRollbackButton()->IsShown());
  EXPECT_EQ(window_->refreshes, 1);  // processed at once, not queued
}

TEST_F(RollbackTest, CancelOrAFailedRollbackChangesNothing) {
  WriteBackup("TAVRO KP", "5.0");
  Product p = MakeProduct(6070, 3, "5.1", "5.2");
  p.SetPCFileName("TAVRO KP");
  ZUVListRowPanel* row = DriverRow(&p);
  // Cancel calls no rollback; a rollback that reports failure is called once, and in both cases
  // the button stays and no refresh is sent.
  Revert(row, wxID_CANCEL);
  EXPECT_TRUE(rolledBack.empty());
  EXPECT_TRUE(row->GetRollbackButton()->IsShown());
  rollbackAnswer = false;
  Revert(row, wxID_OK);
  EXPECT_EQ(rolledBack.size(), 1u);
  EXPECT_TRUE(row->GetRollbackButton()->IsShown());
  Pump(100);
  EXPECT_EQ(window_->refreshes, 0);
}

// A rollback refused because the driver is no longer the version listed (another user's
// updater changed it meanwhile) has the list read again, so that the row shows what is
// installed now; a rollback that failed with the driver as listed leaves the list be.
TEST_F(RollbackTest, AFailedRollbackChecksAgainOnlyWhenTheDriverChangedTable) {
  WriteBackup("TAVRO KP", "5.0");
  rollbackAnswer = false;
  int id = 6070;
  // Both runs fail the rollback; only when driverAsListed is false must the refresh click be sent.
  for (bool asListed : {true, false}) {
    SCOPED_TRACE(asListed ? "as listed" : "changed");
    driverAsListed = asListed;
    window_->refreshes = 0;
    Product p = MakeProduct(id++, 3, "5.1", "5.2");
    p.SetPCFileName("TAVRO KP");
    ZUVListRowPanel* row = DriverRow(&p);
    ASSERT_TRUE(row->GetRollbackButton()->IsShown());
    Revert(row, wxID_OK);
    // rolledBack grows across runs, so its last entry is this run's product.
    EXPECT_EQ(rolledBack.back(), p.GetButtonId());
    Pump(100);
    EXPECT_EQ(window_->refreshes, asListed ? 0 : 1);
  }
}

TEST_F(RollbackTest, HostilePcFileNameReadsNoFile) {
  // A plist an escaping name would reach.
  WriteBackup("x", "1.0");
  int id = 6070;
  // Empty names, parent references, an absolute path and a name with a slash: none shows Revert,
  // queries the backup status service or sets a backup version.
  for (const char* hostile : {"", "../Backup/x", "x/../x", "..", "/etc", "a/b"}) {
    SCOPED_TRACE(hostile);
    statusAsked.clear();
    Product p = MakeProduct(id++, 3, "5.1", "5.2");
    p.SetPCFileName(hostile);
    ZUVListRowPanel* row = DriverRow(&p);
    EXPECT_FALSE(row->GetRollbackButton()->IsShown());
    EXPECT_TRUE(statusAsked.empty());
    EXPECT_TRUE(p.GetAvailableBackupVersion().empty());
  }
}

// --- display modes, for a person to look at ---

TEST_F(RowTest, ScreenshotsOfTheDisplayModes) {
  Product idle = MakeProduct(6070, 3, "5.1", "5.2", "Tavro Printer Driver (idle)");
  Product current = MakeProduct(6071, 3, "5.2", "5.2", "Tavro Printer Driver (up to date)");
  Product waiting = MakeProduct(6072, 3, "5.1", "5.2", "Tavro Printer Driver (waiting)");
  Product downloading = MakeProduct(6073, 1, "", "5.2", "Tavro Printer Driver (downloading)");
  Product installing = MakeProduct(6074, 3, "5.1", "5.2", "Tavro Printer Driver (installing)");
  Product failed = MakeProduct(6075, 1, "", "5.2", "Tavro Printer Driver (error)");
  AddRow(&idle);
  AddRow(&current);
  AddRow(&waiting)->SetWaitingMode(4, 6072, true);
  ZUVListRowPanel* d = AddRow(&downloading);
  d->SetProgressStartedMode(0, -1);
  d->SetProgressStatus(40, "40% of 120 MB downloaded");
  AddRow(&installing)->SetProgressStartedMode(1, 6074);
  ZUVListRowPanel* f = AddRow(&failed);
  f->SetProgressStartedMode(0, -1);
  // The same order as in the failed-download test: error status, then the progress report of -2.
  f->SetDownloadErrorStatus();
  f->SetProgressStatus(-2, "Download failed. Will retry in 2 minutes.");
  window_->SetSize(700, 760);
  window_->list->FitInside();
  window_->Layout();
  Screenshot(window_, "rows_display_modes");
}

TEST_F(RowTest, ScreenshotsOfAMainRowCollapsedAndExpanded) {
  Product main = MainProduct(
      6071, 3,
      {MakeProduct(6072, 3, "5.1", "5.2", "Dravonel"), MakeProduct(6073, 1, "", "5.2", "Quillom")});
  ZUVListRowPanel* row = AddRow(&main);
  window_->Layout();
  Screenshot(window_, "main_row_collapsed");
  wxCommandEvent click(wxEVT_BUTTON, ID_ROW_EXPAND_BUTTON);
  // Expanding changes the list's content height, so FitInside and Layout run again before the
  // second screenshot.
  row->OnListRowExpanded(click);
  window_->list->FitInside();
  window_->Layout();
  Screenshot(window_, "main_row_expanded");
}

}  // namespace
}  // namespace tavro::controls::testing
