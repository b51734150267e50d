// The message dialog: icon choice, text height by locale, checkbox, answers and the
// process-wide "a box is open" flag.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include <functional>

#include "controls/ZUMessageDialog.h"
#include "controls/ZUVStaticBitmap.h"
#include "foundation/wzmutilities.h"
#include "gui_support.h"

namespace tavro::controls::testing {
namespace {

// Returns the first direct child of type T, or nullptr; grandchildren are not searched, so a
// control nested inside an inner panel is not found.
template <typename T>
T* FindChild(wxWindow* parent) {
  for (wxWindow* child : parent->GetChildren())
    if (auto* found = dynamic_cast<T*>(child)) return found;
  return nullptr;
}

// Answers a dialog of type T shown modally by running `act` on it.
template <typename T>
class Answer : public wxExpectModalBase<T, Answer<T>> {
 public:
  explicit Answer(std::function<int(T*)> act) : act_(std::move(act)) {}

 protected:
  // Called by the wx testing hook in place of ShowModal; the id returned becomes the dialog's
  // modal result, so `act` can both inspect the dialog and choose the answer.
  int OnInvoked(T* dialog) const override { return act_(dialog); }

 private:
  std::function<int(T*)> act_;
};
using AnswerDialog = Answer<ZUMessageDialog>;
using AnswerMessageBox = Answer<wxMessageDialog>;

class MessageDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = NewTestFrame();
    // The locale is a process-wide global that the height tests change; restoring it in TearDown
    // keeps later tests on the original locale.
    savedLocale_ = currentWZMLocale;
  }
  void TearDown() override {
    currentWZMLocale = savedLocale_;
    frame_->Hide();
    frame_->Destroy();
    Pump();
  }
  wxFrame* frame_ = nullptr;
  wxString savedLocale_;
};

TEST_F(MessageDialogTest, IconChoice) {
  struct IconCase {
    const char* iconName;
    bool single;
    int iconSide;  // 0: no icon
    bool secondButton;
  };
  // Each row gives the icon name, whether the dialog has one button, the expected bitmap side (0:
  // no icon control at all) and whether Cancel exists; the first two names differ only in case and
  // both get 32 px, while unknown and empty names get 64 px.
  const IconCase table[] = {
      {"driver_updater_download", true, 32, false},
      {"Driver_Updater_Download", false, 32, true},
      {"question_icon", true, 0, false},
      {"anything", false, 64, true},
      {"", false, 64, true},
  };
  for (const IconCase& c : table) {
    SCOPED_TRACE(std::string(c.iconName) + (c.single ? " single" : " two"));
    ZUMessageDialog dialog(frame_, "Message", "Caption", false, "", c.iconName, "OK", "Cancel",
                           c.single);
    auto* icon = FindChild<ZUVStaticBitmap>(&dialog);
    if (c.iconSide == 0) {
      EXPECT_EQ(icon, nullptr);
    } else {
      ASSERT_NE(icon, nullptr);
      // The icon control keeps a 56 x 56 frame whatever the bitmap size, so only the bitmap side
      // tells the cases apart.
      EXPECT_EQ(icon->GetSize(), wxSize(56, 56));
      EXPECT_EQ(icon->GetBitmap().GetSize(), wxSize(c.iconSide, c.iconSide));
    }
    EXPECT_NE(dialog.FindWindow(wxID_OK), nullptr);
    EXPECT_EQ(dialog.FindWindow(wxID_CANCEL) != nullptr, c.secondButton);
  }
  ZUMessageDialog five(frame_, "Message", "Caption", false, "");
  ASSERT_NE(FindChild<ZUVStaticBitmap>(&five), nullptr);
  EXPECT_EQ(FindChild<ZUVStaticBitmap>(&five)->GetBitmap().GetSize(), wxSize(64, 64));
}

TEST_F(MessageDialogTest, TextIsHundredPixelsHighOnlyForEastAsianLocalesWithoutBreaks) {
  struct HeightCase {
    const char* locale;
    const char* message;
    bool tall;
  };
  // Only the exact codes ja, zh_CN and zh_TW with a message free of line breaks give 100 px;
  // ja_JP, the prefix jap, ko, en and a two-line ja message keep the usual height.
  const HeightCase table[] = {
      {"ja", "Short", true},       {"zh_CN", "Short", true},  {"zh_TW", "Short", true},
      {"ja", "Two\nlines", false}, {"ja_JP", "Short", false}, {"jap", "Short", false},
      {"en", "Short", false},      {"ko", "Short", false},
  };
  for (const HeightCase& c : table) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.message);
    currentWZMLocale = c.locale;
    ZUMessageDialog dialog(frame_, c.message, "Caption", false, "");
    auto* text = FindChild<wxStaticText>(&dialog);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetSize().y == 100, c.tall) << text->GetSize().y;
    EXPECT_EQ(text->GetSize().x, 280);
  }
}

TEST_F(MessageDialogTest, CheckboxStateGoesThroughBothButtons) {
  for (int answer : {wxID_OK, wxID_CANCEL}) {
    ZUMessageDialog dialog(frame_, "Message", "Caption", true, "Do not ask again");
    ASSERT_NE(dialog.GetCheckBox(), nullptr);
    // The label shows the text passed in with a leading space added.
    EXPECT_EQ(dialog.GetCheckBox()->GetLabel(), " Do not ask again");
    bool state = false;
    int result = 0;
    // ShowInModalState writes the checkbox value through the pointer whichever button ends the
    // dialog; the answer ticks the box before returning, so `state` ends true for both OK and
    // Cancel.
    wxTEST_DIALOG(result = dialog.ShowInModalState(&state),
                  AnswerDialog([answer](ZUMessageDialog* d) {
                    d->GetCheckBox()->SetValue(true);
                    return answer;
                  }));
    EXPECT_EQ(result, answer);
    EXPECT_TRUE(state);
  }
}

TEST_F(MessageDialogTest, WithoutCheckboxNothingIsWritten) {
  bool untouched = true;
  int result = 0;
  // Without a checkbox the out-parameter is left alone: `untouched` starts true and must still be
  // true after Cancel, which yields 5101; OK, in the second call, yields 5100.
  wxTEST_DIALOG(result = ShowMessageDialogWithCheckbox(frame_, "M", "C", false, "", &untouched),
                wxExpectDismissableModal<ZUMessageDialog>(wxID_CANCEL));
  EXPECT_EQ(result, 5101);
  EXPECT_TRUE(untouched);
  wxTEST_DIALOG(result = ShowMessageDialogWithCheckbox(frame_, "M", "C", false, "", nullptr, true),
                wxExpectDismissableModal<ZUMessageDialog>(wxID_OK));
  EXPECT_EQ(result, 5100);
}

TEST_F(MessageDialogTest, OpenFlagIsRaisedExactlyWhileABoxIsShown) {
  // The flag must be down before the first box so that `seen` proves the call itself raised it.
  ASSERT_FALSE(g_isMessageDialogOpen);
  bool seen = false;
  wxTEST_DIALOG(ShowMessageDialogWithCheckbox(frame_, "M", "C", false, "", nullptr),
                AnswerDialog([&seen](ZUMessageDialog*) {
                  seen = g_isMessageDialogOpen;
                  return wxID_OK;
                }));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(g_isMessageDialogOpen);
  seen = false;
  wxTEST_DIALOG(ShowMessageDialogWithCheckbox(frame_, "M", "C", false, "", nullptr, true),
                AnswerDialog([&seen](ZUMessageDialog*) {
                  seen = g_isMessageDialogOpen;
                  return wxID_OK;
                }));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(g_isMessageDialogOpen);
  seen = false;
  int result = 0;
  // The plain ShowMessageDialog wrapper shows a standard wxMessageDialog, hence AnswerMessageBox;
  // it answers wxOK for the OK button, not wxID_OK.
  wxTEST_DIALOG(result = ShowMessageDialog("Text", "Caption", wxOK | wxCENTRE, frame_),
                AnswerMessageBox([&seen](wxMessageDialog* d) {
                  seen = g_isMessageDialogOpen;
                  EXPECT_EQ(d->GetMessage(), "Text");
                  return wxID_OK;
                }));
  EXPECT_TRUE(seen);
  EXPECT_EQ(result, wxOK);
  EXPECT_FALSE(g_isMessageDialogOpen);
}

// Escape and a close request, for real, in a dialog shown modally on the X server.
TEST_F(MessageDialogTest, EscapeAndCloseAnswerTheSecondButtonOrTheOnlyOne) {
  struct EscapeCase {
    bool single;
    bool close;  // a close request instead of Escape
    int want;
  };
  // With two buttons the result is the Cancel id 5101, with one button the OK id 5100, whether
  // Escape or a close request ends the dialog.
  for (const EscapeCase& c : {EscapeCase{true, false, 5100}, EscapeCase{false, false, 5101},
                              EscapeCase{true, true, 5100}, EscapeCase{false, true, 5101}}) {
    SCOPED_TRACE(std::string(c.single ? "single" : "two") + (c.close ? " close" : " escape"));
    ZUMessageDialog dialog(frame_, "Message", "Caption", false, "", "question_icon", "OK", "Cancel",
                           c.single);
    // Queued with CallAfter so it runs inside the modal loop that ShowInModalState starts below;
    // the key event or close request then ends that loop.
    wxTheApp->CallAfter([&dialog, &c] {
      if (c.close) {
        dialog.Close();
        return;
      }
      // Escape arrives as a char-hook event processed by the dialog's own handler.
      wxKeyEvent key(wxEVT_CHAR_HOOK);
      key.m_keyCode = WXK_ESCAPE;
      key.SetEventObject(&dialog);
      dialog.GetEventHandler()->ProcessEvent(key);
    });
    EXPECT_EQ(dialog.ShowInModalState(nullptr), c.want);
  }
}

TEST_F(MessageDialogTest, ScreenshotsOfTheForms) {
  struct Form {
    const char* name;
    const char* locale;
    bool checkbox;
    const char* icon;
    bool single;
  };
  const Form forms[] = {
      {"dialog_question_two_buttons", "en", false, "question_icon", false},
      {"dialog_download_single_button", "en", false, "driver_updater_download", true},
      {"dialog_with_checkbox", "en", true, "question_icon", false},
      {"dialog_ja_tall_text", "ja", false, "question_icon", false},
  };
  for (const Form& f : forms) {
    // The locale is set before each dialog is built, since the text height is chosen at
    // construction.
    currentWZMLocale = f.locale;
    auto* dialog = new ZUMessageDialog(
        frame_, "Would you like to revert to the previous version 5.1 of your printer driver?",
        "Confirm", f.checkbox, "Do not show this again", f.icon, "Revert", "Cancel", f.single);
    dialog->Show();
    Pump(150);
    Screenshot(dialog, f.name);
    // The dialog was created with new and shown modelessly, so it is destroyed explicitly and the
    // pump lets the deletion run.
    dialog->Destroy();
    Pump();
  }
}

}  // namespace
}  // namespace tavro::controls::testing
