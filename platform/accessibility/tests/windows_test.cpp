// The bridge over real toolkit windows on Xvfb: with no handler anywhere, a button's title
// is its label and a panel is exposed and reports every attribute settable.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "accessibility/accbridge.h"
#include "testsupport/wx_gui_environment.h"

namespace tavro::accessibility {
namespace {

::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxGuiEnvironment);

TEST(AccessibilityWindows, ButtonTitleAndPanelAnswers) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "acc", wxPoint(0, 0), wxSize(300, 200));
  auto* panel = new wxPanel(frame);
  auto* button = new wxButton(panel, wxID_ANY, "Install All", wxPoint(10, 10));
  auto* field = new wxTextCtrl(panel, wxID_ANY, "text", wxPoint(10, 60));
  auto* dialog = new wxDialog(frame, wxID_ANY, "dialog");
  frame->Show();

  auto buttonView = ViewFor(button);
  EXPECT_EQ(buttonView->kind(), ViewKind::Button);
  EXPECT_EQ(buttonView->accessibilityTitle(), "Install All");
  button->SetLabel("Update All");
  EXPECT_EQ(buttonView->accessibilityTitle(), "Update All");
  EXPECT_EQ(buttonView->accessibilityAttributeValue(attr::Role), AccValue::Text("AXButton"));

  for (wxWindow* w : {static_cast<wxWindow*>(panel), static_cast<wxWindow*>(dialog)}) {
    auto view = ViewFor(w);
    EXPECT_FALSE(view->accessibilityIsIgnored());
    for (const wxString& a :
         {attr::Role, attr::Title, attr::Value, attr::Children, wxString("AXMadeUp")})
      EXPECT_TRUE(view->accessibilityIsAttributeSettable(a)) << a;
  }
  EXPECT_EQ(ViewFor(dialog)->kind(), ViewKind::Panel);
  EXPECT_EQ(ViewFor(panel)->kind(), ViewKind::View);
  EXPECT_EQ(ViewFor(field)->kind(), ViewKind::TextField);
  EXPECT_EQ(ViewFor(field)->accessibilityAttributeValue(attr::Value), AccValue::Text("text"));
  // The panel's children are the views of its windows; frames are bottom-left based.
  const AccValue children = ViewFor(panel)->accessibilityAttributeValue(attr::Children);
  ASSERT_EQ(children.items().size(), 2u);
  EXPECT_EQ(children.items()[0].element(), buttonView);
  const wxRect r = button->GetScreenRect();
  EXPECT_EQ(buttonView->accessibilityAttributeValue(attr::Position),
            AccValue::Point({static_cast<double>(r.x),
                             static_cast<double>(wxGetDisplaySize().y - (r.y + r.height))}));

  // A destroyed window leaves a view that answers nothing.
  auto fieldView = ViewFor(field);
  field->Destroy();
  EXPECT_TRUE(fieldView->accessibilityAttributeValue(attr::Value).IsNothing());
  dialog->Destroy();
  frame->Destroy();
}

}  // namespace
}  // namespace tavro::accessibility
