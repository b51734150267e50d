// The warning dialog on the X server: its widths from measured labels, the message's wrap
// and height, the answers that real clicks post to the parent, and its texts' updates.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/tokenzr.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eventids/eventids.h"
#include "foundation/wzmconstants.h"
#include "foundation/wzmutilities.h"
#include "shell/warningdialog.h"
#include "shell_gui_environment.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"

namespace tavro::shell::testing {
namespace {

using tavro::testing::WaitFor;

// Long enough to wrap into at least two lines at every width tested, which ExpectWrappedAt
// asserts.
const wxString kLongMessage =
    wxS("The driver could not be installed because another installation is still running on "
        "this computer. Wait until it has finished, then choose the product again from the list "
        "of available updates to try once more.");

using tavro::foundation::PointFont;

// Measures in whole pixels through a client DC of `on`, so the result depends on the X server's
// fonts.
int TextWidth(wxWindow* on, const wxFont& font, const wxString& text) {
  wxClientDC dc(on);
  dc.SetFont(font);
  return dc.GetTextExtent(text).x;
}

// A label that measures exactly `width` pixels in the buttons' 17 pt font, made of letters
// of different widths; empty when the font offers no such combination.
wxString LabelOfWidth(wxWindow* on, int width) {
  // Tries m, n and i counts in that order. Once a label is wider than the target, more i letters
  // only widen it, so the innermost loop breaks and the next n is tried.
  wxClientDC dc(on);
  dc.SetFont(PointFont(17));
  for (int m = 0; m <= 14; ++m)
    for (int n = 0; n <= 20; ++n)
      for (int i = 0; i <= 30; ++i) {
        const wxString label = wxString('m', m) + wxString('n', n) + wxString('i', i);
        const int w = dc.GetTextExtent(label).x;
        if (w == width) return label;
        if (w > width) break;
      }
  return wxString();
}

// The answers that reach the parent: the label of each 6047 and its event type.
struct AnswerLog {
  // Parallel lists holding one entry per answer, in the order the answers arrived.
  std::vector<wxString> labels;
  std::vector<wxEventType> types;
  void Attach(wxWindow* target) {
    // Bound only for ID_WARNING_DIALOG_RESULT, so other button events reaching the target are not
    // logged.
    target->Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent& e) {
          labels.push_back(e.GetString());
          types.push_back(e.GetEventType());
        },
        ID_WARNING_DIALOG_RESULT);
  }
};

class WarningDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // MessageHeightByLocale overwrites the global locale, and TearDown restores it so that later
    // tests see the original value.
    savedLocale_ = currentWZMLocale;
    frame_ = NewMainFrame();
    // Attached before any dialog exists, so no answer can arrive unlogged.
    log_.Attach(frame_);
  }
  void TearDown() override {
    currentWZMLocale = savedLocale_;
    frame_->Hide();
    frame_->Destroy();
    Pump();
  }
  WarningMessageDialog* Open(const wxString& message, const wxString& first, const wxString& second,
                             const wxString& title = wxS("Error")) {
    // The constructor shows the dialog itself, so the caller only waits for it to be on screen.
    auto* dialog = new WarningMessageDialog(frame_, title, message, first, second);
    EXPECT_TRUE(dialog->IsShown()) << "shown by its constructor";
    WaitFor([dialog] { return dialog->IsShownOnScreen(); });
    Pump(100);
    return dialog;
  }
  static void Close(WarningMessageDialog* dialog) {
    // Destroy of a top-level window is deferred to idle time, and the Pump lets it complete before
    // the next case opens a dialog.
    dialog->Hide();
    dialog->Destroy();
    Pump();
  }

  wxString savedLocale_;
  wxFrame* frame_ = nullptr;
  AnswerLog log_;
};

// Every line of the wrapped message fits in `wrap`, and no line could have taken the next
// line's first word: the text was wrapped at exactly that width.
void ExpectWrappedAt(wxStaticText* text, int wrap) {
  const std::vector<wxString> lines = [&] {
    std::vector<wxString> out;
    // Empty tokens are kept, so a blank line in the label counts as a line and is measured too.
    wxStringTokenizer tk(text->GetLabel(), wxS("\n"), wxTOKEN_RET_EMPTY_ALL);
    while (tk.HasMoreTokens()) out.push_back(tk.GetNextToken());
    return out;
  }();
  // The ASSERT only leaves this helper, not the calling test.
  ASSERT_GE(lines.size(), 2u) << "the message is long enough to wrap";
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(TextWidth(text, text->GetFont(), lines[i]), wrap) << lines[i];
    if (i + 1 < lines.size()) {
      const wxString next = lines[i + 1].BeforeFirst(' ');
      // (The wrapper measures in fractions of a pixel: at the boundary the whole pixels this
      // measure gives can equal the width.)
      EXPECT_GE(TextWidth(text, text->GetFont(), lines[i] + wxS(" ") + next), wrap) << lines[i];
    }
  }
}

TEST_F(WarningDialogTest, WidthsFromMeasuredLabels) {
  // A label of exactly 200 pixels makes the expected minimum button width 215, that is 200 plus
  // the 15 that longSingleButton also adds.
  const wxString label200 = LabelOfWidth(frame_, 200);
  ASSERT_FALSE(label200.empty()) << "no label of 200 pixels in this font";
  const wxString longSingle = wxS("Restart the computer now and finish the installation");
  const int longSingleButton = TextWidth(frame_, PointFont(17), longSingle) + 15;
  // This guarantees that the long single label really exceeds the 140-pixel minimum, so that case
  // checks the measured width rather than the floor.
  ASSERT_GT(longSingleButton, 140);

  struct Case {
    const char* name;
    wxString first;
    wxString second;
    int minButton;  // B
    int dialog;     // W
  };
  // For example, the typical error box expects the 140 minimum and W 400. A 200-pixel label on
  // either button raises B to 215 and W to 470.
  const Case table[] = {
      {"typical error box", wxS("OK"), wxEmptyString, 140, 400},
      {"second label of 200 px", wxS("OK"), label200, 215, 470},
      {"first label of 200 px", label200, wxS("No"), 215, 470},
      {"long single label", longSingle, wxEmptyString, longSingleButton, 400},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    WarningMessageDialog* dialog = Open(kLongMessage, c.first, c.second);
    wxStaticText* message = dialog->GetMessageText();
    // W is the width the message is made with; a wider button row may stretch it.
    EXPECT_EQ(message->GetMinSize().x, c.dialog);
    // The message is wrapped 40 pixels narrower than W, for example at 360 pixels in a 400-pixel
    // dialog.
    ExpectWrappedAt(message, c.dialog - 40);

    ZUVCustomButton* first = dialog->GetFirstButton();
    ZUVCustomButton* second = dialog->GetSecondButton();
    EXPECT_EQ(first->GetMinSize().x, c.minButton);
    EXPECT_GE(first->GetSize().x, c.minButton);
    // The button height is fixed at 35 pixels, whatever the label.
    EXPECT_EQ(first->GetSize().y, 35);
    // The row is as wide as the message plus its borders less the row's own: W + 10.
    if (c.second.empty()) {
      EXPECT_FALSE(second->IsShown());
      EXPECT_EQ(first->GetSize().x, message->GetSize().x) << "the only button fills the row";
      // With one button, the message stretches to the button when B exceeds W, as in the long
      // single label case.
      EXPECT_EQ(message->GetSize().x, std::max(c.dialog, c.minButton));
    } else {
      EXPECT_TRUE(second->IsShown());
      EXPECT_GE(second->GetSize().x, c.minButton);
      EXPECT_NEAR(first->GetSize().x, second->GetSize().x, 1) << "the row is shared equally";
      EXPECT_EQ(message->GetSize().x, c.dialog);
      // A tolerance of 1 pixel allows for the row not dividing evenly between the two buttons.
      EXPECT_NEAR(first->GetSize().x + second->GetSize().x + 20, c.dialog + 10, 1);
      EXPECT_LT(second->GetPosition().x, first->GetPosition().x) << "the first stands right";
    }
    // The title argument is "Error", yet the window title is always the application name.
    EXPECT_EQ(dialog->GetTitle(), WZM_APP_NAME);
    EXPECT_TRUE(dialog->HasFlag(wxSTAY_ON_TOP));
    EXPECT_FALSE(dialog->HasFlag(wxCLOSE_BOX));
    Close(dialog);
  }
}

TEST_F(WarningDialogTest, MessageHeightByLocale) {
  struct Case {
    const char* locale;
    bool fixed60;
  };
  // Only the exact string "ja" gives the fixed 60-pixel height, so "ja_JP" and the empty locale
  // must come out shorter.
  for (const Case& c : {Case{"ja", true}, Case{"ja_JP", false}, Case{"en", false},
                        Case{"zh_CN", false}, Case{"", false}}) {
    SCOPED_TRACE(c.locale);
    currentWZMLocale = c.locale;
    // "Short" fits on one line, so any height of 60 or more would mean the fixed height was
    // applied.
    WarningMessageDialog* dialog = Open(wxS("Short"), wxS("OK"), wxEmptyString);
    const int height = dialog->GetMessageText()->GetSize().y;
    if (c.fixed60)
      EXPECT_EQ(height, 60);
    else
      EXPECT_LT(height, 60) << "one line of text";
    Close(dialog);
  }
}

// Real clicks through the X server: each posts one 6047 to the parent with the pressed
// button's label as given; the dialog stays until its owner closes it.
TEST_F(WarningDialogTest, ClicksPostTheLabelToTheParent) {
  struct Case {
    const char* name;
    wxString first;
    wxString second;
    bool clickSecond;
    wxString want;
  };
  const Case table[] = {
      {"right button", wxS("Restart Now"), wxS("Restart Later"), false, wxS("Restart Now")},
      {"left button", wxS("Restart Now"), wxS("Restart Later"), true, wxS("Restart Later")},
      {"single OK", wxS("OK"), wxEmptyString, false, wxS("OK")},
      {"ampersand kept", wxS("Save & Exit"), wxS("R&&D"), false, wxS("Save & Exit")},
      {"ampersands kept on the left", wxS("Save & Exit"), wxS("R&&D"), true, wxS("R&&D")},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // The log is shared by all cases, so it is cleared before each dialog opens.
    log_.labels.clear();
    log_.types.clear();
    WarningMessageDialog* dialog = Open(wxS("Message"), c.first, c.second);
    // The second button stands on the left, so clickSecond presses the left-hand button.
    ClickInside(c.clickSecond ? dialog->GetSecondButton() : dialog->GetFirstButton());
    ASSERT_TRUE(WaitFor([&] { return !log_.labels.empty(); }, tavro::testing::kSignBound));
    // The extra pump gives a duplicate answer time to arrive before the count is checked.
    Pump(100);
    ASSERT_EQ(log_.labels.size(), 1u);
    EXPECT_EQ(log_.labels[0], c.want);
    EXPECT_EQ(log_.types[0], wxEVT_BUTTON);
    EXPECT_TRUE(dialog->IsShown()) << "closing is the receiver's task";
    Close(dialog);
  }
}

// The receiver may delete the dialog while handling the answer; a second quick click sends
// a second answer.
TEST_F(WarningDialogTest, ReceiverMayDeleteTheDialog) {
  WarningMessageDialog* dialog = Open(wxS("Message"), wxS("Exit"), wxS("Cancel"));
  ZUVCustomButton* first = dialog->GetFirstButton();
  // Both clicks are sent before the deleting handler is bound. The test expects both answers to
  // reach the frame even after the first answer has destroyed the dialog.
  first->SendClickEvent();
  first->SendClickEvent();
  WarningMessageDialog* owned = dialog;
  frame_->Bind(
      wxEVT_BUTTON,
      [&owned](wxCommandEvent& e) {
        // The guard lets only the first answer destroy the dialog, and the second answer finds it
        // already gone.
        if (owned != nullptr) {
          owned->Destroy();
          owned = nullptr;
        }
        // Skip passes the event on, so the log's handler still records this answer.
        e.Skip();
      },
      ID_WARNING_DIALOG_RESULT);
  ASSERT_TRUE(WaitFor([&] { return log_.labels.size() == 2; }, tavro::testing::kSignBound));
  EXPECT_EQ(log_.labels, (std::vector<wxString>{wxS("Exit"), wxS("Exit")}));
  // A null value here shows that the deleting handler ran for at least one answer.
  EXPECT_EQ(owned, nullptr);
  Pump();
}

TEST_F(WarningDialogTest, CloseRequestIsRefused) {
  WarningMessageDialog* dialog = Open(wxS("Message"), wxS("OK"), wxEmptyString);
  // Close returns false when the close request is vetoed.
  EXPECT_FALSE(dialog->Close());
  Pump(200);
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_TRUE(log_.labels.empty()) << "a refused close answers nothing";
  Close(dialog);
}

TEST_F(WarningDialogTest, SetWarningDetails) {
  struct Case {
    const char* name;
    wxString builtSecond;
    wxString newSecond;
    bool secondShown;
    wxString secondLabel;
  };
  const Case table[] = {
      {"empty second keeps the old one", wxS("Later"), wxEmptyString, true, wxS("Later")},
      {"new second replaces the old one", wxS("Later"), wxS("Never"), true, wxS("Never")},
      {"second appears on a one-button dialog", wxEmptyString, wxS("Cancel"), true, wxS("Cancel")},
      {"one-button dialog stays so", wxEmptyString, wxEmptyString, false, wxEmptyString},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    WarningMessageDialog* dialog = Open(wxS("Old"), wxS("OK"), c.builtSecond);
    // The dialog is hidden first, so the check below shows that SetWarningDetails displays it
    // again.
    dialog->Hide();
    dialog->SetWarningDetails(wxS("New title"), kLongMessage, wxS("Go"), c.newSecond);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->GetTitleText()->GetLabel(), wxS("New title"));
    EXPECT_EQ(dialog->GetFirstButton()->GetLabelText(), wxS("Go"));
    EXPECT_EQ(dialog->GetSecondButton()->IsShown(), c.secondShown);
    EXPECT_EQ(dialog->GetSecondButton()->GetLabelText(), c.secondLabel);
    // After the update the message is rewrapped at a fixed 330 pixels, independent of the button
    // labels.
    ExpectWrappedAt(dialog->GetMessageText(), 330);
    Close(dialog);
  }
}

// Texts no layout expects: nothing breaks and the widths hold.
TEST_F(WarningDialogTest, HostileTexts) {
  struct Case {
    const char* name;
    wxString title;
    wxString message;
    wxString first;
    wxString second;
  };
  // These texts are empty, contain mnemonic ampersands, have no break point, have only control
  // characters, or are CJK without spaces.
  const Case table[] = {
      {"all empty", wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString},
      {"ampersands", wxS("Save & Exit"), wxS("R&D && QA"), wxS("&OK"), wxS("&&")},
      {"one endless word", wxS("E"), wxString('x', 5000), wxS("OK"), wxEmptyString},
      {"line breaks and tabs", wxS("a\nb"), wxS("\n\n\t\n"), wxS("O\nK"), wxS("\t")},
      {"CJK", wxString::FromUTF8("\xe3\x82\xa8\xe3\x83\xa9\xe3\x83\xbc"),
       wxString::FromUTF8("\xe6\x9b\xb4\xe6\x96\xb0\xe3\x81\x8c\xe3\x81\x82\xe3\x82\x8a\xe3\x81"
                          "\xbe\xe3\x81\x99"),
       wxS("OK"), wxEmptyString},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    WarningMessageDialog* dialog = Open(c.message, c.first, c.second, c.title);
    EXPECT_EQ(dialog->GetTitleText()->GetLabelText(), c.title);
    // The minimum widths of 400 for the message and 140 for the button hold whatever the texts
    // are.
    EXPECT_GE(dialog->GetMessageText()->GetSize().x, 400);
    EXPECT_GE(dialog->GetFirstButton()->GetSize().x, 140);
    // Only short single-line messages are compared word for word, because wrapping inserts line
    // breaks into longer ones.
    if (!c.message.Contains(wxS("\n")) && c.message.length() < 40) {
      EXPECT_EQ(dialog->GetMessageText()->GetLabelText(), c.message);
    }
    Close(dialog);
  }
}

TEST_F(WarningDialogTest, Screenshots) {
  struct Case {
    const char* name;
    wxString first;
    wxString second;
  };
  for (const Case& c :
       {Case{"warning_dialog_one_button", wxS("OK"), wxEmptyString},
        Case{"warning_dialog_two_buttons", wxS("Restart Now"), wxS("Restart Later")}}) {
    SCOPED_TRACE(c.name);
    WarningMessageDialog* dialog = Open(kLongMessage, c.first, c.second);
    // An empty path means nothing was saved.
    EXPECT_FALSE(Screenshot(dialog, c.name).empty());
    Close(dialog);
  }
}

}  // namespace
}  // namespace tavro::shell::testing
