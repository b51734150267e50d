// Status images from PNG data (hostile bytes included), menus, and the item's behaviour
// through its recording double.
#include <gtest/gtest.h>
#include <wx/mstream.h>

#include <memory>
#include <string>
#include <vector>

#include "statusitem/recordingstatusitem.h"
#include "statusitem/statusitem.h"
#include "testsupport/wx_base_environment.h"

namespace tavro::statusitem {
namespace {

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// A `side` x `side` PNG with alpha: opaque red on the left half, clear on the right.
std::vector<unsigned char> MakePng(int side) {
  wxImage image(side, side);
  image.InitAlpha();
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      image.SetRGB(x, y, 200, 20, 20);
      image.SetAlpha(x, y, x < side / 2 ? 255 : 0);
    }
  // The PNG handler is added only when none is registered yet, so repeated calls from every test
  // do not stack handlers.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryOutputStream out;
  EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
  // The buffer is sized from the stream first, then filled in one copy; with side 32 this is the
  // whole encoded file.
  std::vector<unsigned char> bytes(out.GetSize());
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

StatusImage Image(int side, const wxString& name) {
  const std::vector<unsigned char> png = MakePng(side);
  return StatusImage::FromPng(png.data(), png.size(), name);
}

TEST(StatusImageTest, DecodesPngWithAlphaAndDrawsAtTheSizeAsked) {
  StatusImage image = Image(32, wxS("normal"));
  ASSERT_TRUE(image.IsOk());
  EXPECT_EQ(image.GetName(), wxS("normal"));
  EXPECT_EQ(image.GetSize(), wxSize(32, 32));
  image.SetSize(wxSize(15, 15));
  const wxImage drawn = image.Drawn();
  ASSERT_TRUE(drawn.IsOk());
  EXPECT_EQ(drawn.GetSize(), wxSize(15, 15));
  ASSERT_TRUE(drawn.HasAlpha());
  // After scaling 32 to 15, column 1 comes from about source column 2 (opaque) and column 13 from
  // about column 27 (clear), both far enough from the cut at 7.5 that smoothing cannot blur them.
  EXPECT_EQ(drawn.GetAlpha(1, 7), 255);
  EXPECT_EQ(drawn.GetAlpha(13, 7), 0);
  // SetSize changes only the size Drawn produces.
  EXPECT_EQ(image.GetImage().GetSize(), wxSize(32, 32)) << "the decoded image stays as it was";
}

// Data that is not a usable PNG: each gives an image that is not ok, and nothing else.
TEST(StatusImageTest, RefusesBytesThatAreNotAnIconPng) {
  const std::vector<unsigned char> good = MakePng(32);
  std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  // 24 bytes are the 8-byte signature, the IHDR length and type, then width and height, and stop
  // before the rest of the header.
  std::vector<unsigned char> headerOnly(good.begin(), good.begin() + 24);
  std::vector<unsigned char> flipped = good;
  flipped[good.size() / 2] ^= 0xff;  // damages the compressed pixels
  std::vector<unsigned char> huge = good;
  // IHDR width and height 60000: a decoder would make room for 10 GB.
  for (int at : {16, 20}) {
    // IHDR width sits at bytes 16 to 19 and height at 20 to 23, big-endian, so both are set to
    // 0x0000ea60.
    huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0xea, huge[at + 3] = 0x60;
  }
  std::vector<unsigned char> zeroWide = good;
  zeroWide[16] = zeroWide[17] = zeroWide[18] = zeroWide[19] = 0;
  const std::string bmp = "BM" + std::string(60, '\0');
  const std::string text = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  struct Case {
    const char* what;
    const unsigned char* data;
    size_t length;
  } cases[] = {
      {"null", nullptr, 40},
      {"empty", good.data(), 0},
      {"truncated", truncated.data(), truncated.size()},
      {"header only", headerOnly.data(), headerOnly.size()},
      {"damaged pixels", flipped.data(), flipped.size()},
      {"60000 x 60000", huge.data(), huge.size()},
      {"zero width", zeroWide.data(), zeroWide.size()},
      {"bitmap file", reinterpret_cast<const unsigned char*>(bmp.data()), bmp.size()},
      {"text", reinterpret_cast<const unsigned char*>(text.data()), text.size()},
  };
  for (const Case& c : cases) {
    const StatusImage image = StatusImage::FromPng(c.data, c.length, wxS("x"));
    EXPECT_FALSE(image.IsOk()) << c.what;
    // Drawn of a refused image must not be ok either, so a caller cannot show a half-decoded
    // image.
    EXPECT_FALSE(image.Drawn().IsOk()) << c.what;
  }
}

TEST(StatusImageTest, SameAsComparesNamePixelsAndSize) {
  StatusImage a = Image(32, wxS("a"));
  EXPECT_TRUE(a.SameAs(Image(32, wxS("a"))));
  EXPECT_FALSE(a.SameAs(Image(32, wxS("b"))));
  // Same name and pixels at a different decoded size still differ, as does the same image with a
  // different drawn size below.
  EXPECT_FALSE(a.SameAs(Image(16, wxS("a"))));
  StatusImage small = a;
  small.SetSize(wxSize(15, 15));
  EXPECT_FALSE(a.SameAs(small));
  EXPECT_FALSE(a.SameAs(StatusImage()));
}

TEST(StatusMenuTest, TitlesLeaveSeparatorsOut) {
  StatusMenu menu;
  menu.AddItem(wxS("Open"), nullptr);
  menu.AddSeparator();
  menu.AddItem(wxS("Quit"), nullptr);
  // Entries keep the separator, so an index into them differs from a position among titles.
  EXPECT_EQ(menu.GetEntries().size(), 3u);
  EXPECT_EQ(menu.GetTitles(), (std::vector<wxString>{wxS("Open"), wxS("Quit")}));
}

class RecordingItemTest : public ::testing::Test {
 protected:
  // Members start in declaration order, so bar_ is Current when item_ is made and NewStatusItem
  // gives a recording item; recorded_ then reads it back. In reverse order item_ is deleted before
  // bar_.
  RecordingStatusBar bar_;
  std::unique_ptr<StatusItem> item_ = NewStatusItem(28);
  RecordingStatusItem* recorded_ = bar_.GetLastItem();
  std::vector<wxString> chosen_;

  StatusMenu Menu() {
    StatusMenu menu;
    menu.AddItem(wxS("Open"), [this](const wxString& t) { chosen_.push_back(t); });
    menu.AddSeparator();
    menu.AddItem(wxS("Quit"), [this](const wxString& t) { chosen_.push_back(t); });
    return menu;
  }
};

TEST_F(RecordingItemTest, TheBarHandsOutRecordingItemsAndForgetsDeletedOnes) {
  ASSERT_NE(recorded_, nullptr);
  EXPECT_EQ(recorded_, item_.get());
  EXPECT_EQ(item_->GetLength(), 28);
  // Deleting the item takes it off the bar's list, while the count of items made stays at 1.
  item_.reset();
  EXPECT_TRUE(bar_.GetItems().empty());
  EXPECT_EQ(bar_.GetItemsMade(), 1);
  // With a recording bar, ActivateApplication only counts and raises no window.
  ActivateApplication();
  EXPECT_EQ(bar_.GetActivations(), 1);
}

TEST_F(RecordingItemTest, AnImageThatIsNotOkLeavesTheItemAsItWas) {
  EXPECT_TRUE(item_->SetImage(Image(32, wxS("normal"))));
  EXPECT_FALSE(item_->SetImage(StatusImage()));
  EXPECT_FALSE(item_->SetAlternateImage(StatusImage()));
  EXPECT_EQ(item_->GetImage().GetName(), wxS("normal"));
  EXPECT_FALSE(item_->GetAlternateImage().IsOk());
  // Only the first SetImage showed anything: it refreshes because image_ is the shown image, and
  // the refused images return before any Refresh.
  ASSERT_EQ(recorded_->GetShownHistory().size(), 1u);
}

TEST_F(RecordingItemTest, HighlightModeShowsTheAlternateImageWhileTheMenuIsUp) {
  item_->SetImage(Image(32, wxS("normal")));
  item_->SetAlternateImage(Image(32, wxS("pressed")));
  // Without highlight mode the menu changes nothing.
  item_->PopUpMenu(Menu());
  EXPECT_EQ(item_->GetShownImage().GetName(), wxS("normal"));
  item_->DismissMenu();
  item_->SetHighlightMode(true);
  item_->PopUpMenu(Menu());
  EXPECT_EQ(item_->GetShownImage().GetName(), wxS("pressed"));
  // An image given while highlighted waits until the menu closes.
  const size_t shown = recorded_->GetShownHistory().size();
  // While the alternate image is shown, SetImage stores image_ without Refresh, so the history
  // stays at its length.
  item_->SetImage(Image(32, wxS("updates")));
  EXPECT_EQ(recorded_->GetShownHistory().size(), shown);
  item_->DismissMenu();
  // MenuClosed refreshes, and GetShownImage falls back to image_, now the newest one.
  EXPECT_EQ(item_->GetShownImage().GetName(), wxS("updates"));
  EXPECT_EQ(recorded_->GetShownHistory().back().GetName(), wxS("updates"));
}

TEST_F(RecordingItemTest, ClickRunsTheActionWhichPopsTheMenuUp) {
  // Click copies the empty action and skips the call.
  item_->Click();  // no action yet: nothing happens
  item_->SetAction([this] { item_->PopUpMenu(Menu()); });
  item_->Click();
  EXPECT_TRUE(item_->IsMenuShown());
  EXPECT_EQ(item_->GetShownMenuTitles(), (std::vector<wxString>{wxS("Open"), wxS("Quit")}));
  // PopUpMenu returns early while menuShown_ is set, so the recording still holds one menu.
  item_->Click();  // a second click while the menu is up pops up no second menu
  EXPECT_EQ(recorded_->GetMenusPoppedUp().size(), 1u);
}

TEST_F(RecordingItemTest, ChooseByTitleRunsThatItemsHandlerOnceAndClosesTheMenu) {
  struct Case {
    wxString title;
    bool found;
  } cases[] = {{wxS("Quit"), true},
               {wxS("Open"), true},
               {wxS("open"), false},
               {wxS(""), false},
               {wxS("Quit "), false}};
  for (const Case& c : cases) {
    chosen_.clear();
    item_->PopUpMenu(Menu());
    EXPECT_EQ(item_->ChooseByTitle(c.title), c.found) << c.title;
    // EntryChosen closes the menu before the handler runs, so after a found title no menu is up.
    EXPECT_EQ(item_->IsMenuShown(), !c.found) << c.title;
    EXPECT_EQ(chosen_, c.found ? std::vector<wxString>{c.title} : std::vector<wxString>{});
    item_->DismissMenu();
  }
  EXPECT_FALSE(item_->ChooseByTitle(wxS("Quit"))) << "no menu is up";
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(RecordingItemTest, AHandlerMayDeleteTheItem) {
  StatusMenu menu;
  // EntryChosen copies the entry and closes the menu before calling the handler, so the item may
  // go inside it without the item's state being touched afterwards.
  menu.AddItem(wxS("Quit"), [this](const wxString&) { item_.reset(); });
  item_->SetAction([this, menu] { item_->PopUpMenu(menu); });
  item_->Click();
  EXPECT_TRUE(item_->ChooseByTitle(wxS("Quit")));
  EXPECT_EQ(item_, nullptr);
  EXPECT_TRUE(bar_.GetItems().empty());
}

TEST(RecordingStatusBarTest, ItemsMayOutliveTheBar) {
  std::unique_ptr<StatusItem> item;
  {
    RecordingStatusBar bar;
    item = NewStatusItem(28);
    // Current is the bar only while it lives; once it goes, Current is null again.
    EXPECT_EQ(RecordingStatusBar::Current(), &bar);
  }
  EXPECT_EQ(RecordingStatusBar::Current(), nullptr);
  item.reset();  // must not reach the bar that is gone
}

}  // namespace
}  // namespace tavro::statusitem
