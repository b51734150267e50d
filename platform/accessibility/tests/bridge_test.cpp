// The bridge's contract over a scripted platform: which view classes answer what, the
// events a query raises at the window, and the utilities.
#include <gtest/gtest.h>
#include <wx/init.h>

#include <memory>

#include "accessibility/accbridge.h"
#include "accessibility/accelements.h"
#include "accessibility/scriptedplatform.h"
#include "testsupport/wx_base_environment.h"

namespace tavro::accessibility {
namespace {

::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new tavro::testing::WxBaseEnvironment);

// Builds an Array of Text values in the given order, because name lists compare item by item and
// order matters.
AccValue Names(std::initializer_list<const char*> names) {
  std::vector<AccValue> out;
  for (const char* n : names) out.push_back(AccValue::Text(n));
  return AccValue::Array(out);
}

class BridgeTest : public ::testing::Test {
 protected:
  // Each test gets a fresh scripted platform answering three names and two values, and the
  // previous platform is kept for TearDown.
  void SetUp() override {
    platform_ = std::make_shared<ScriptedPlatform>();
    platform_->names = {attr::Role, attr::Title, attr::Parent};
    platform_->values[attr::Role] = AccValue::Text("AXGroup");
    platform_->values[attr::Title] = AccValue::Text("platform");
    previous_ = SetPlatform(platform_);
    // The capability answer is cached, so it is cleared after installing the platform to make this
    // test's platform answer it.
    ResetOSX10_10AndAboveForTesting();
  }
  void TearDown() override {
    // The previous platform is restored and the cache is cleared again, so no later test sees an
    // answer cached from this fixture's platform.
    SetPlatform(previous_);
    ResetOSX10_10AndAboveForTesting();
  }
  std::shared_ptr<ScriptedPlatform> platform_;
  std::shared_ptr<Platform> previous_;
  AccPeer peer_{42};
};

// With no handlers bound, View and Panel report themselves as not ignored and report every
// attribute as settable, even an unknown one. Their names and values pass through from the
// platform.
TEST_F(BridgeTest, WithoutHandlersGenericViewsAreExposedAndAnswerAsThePlatform) {
  for (ViewKind kind : {ViewKind::View, ViewKind::Panel}) {
    AccView view(kind, &peer_);
    EXPECT_FALSE(view.accessibilityIsIgnored());
    EXPECT_TRUE(view.accessibilityIsAttributeSettable(attr::Title));
    EXPECT_TRUE(view.accessibilityIsAttributeSettable("AXAnythingAtAll"));
    EXPECT_EQ(view.accessibilityAttributeNames(), Names({"AXRole", "AXTitle", "AXParent"}));
    EXPECT_EQ(view.accessibilityAttributeValue(attr::Role), AccValue::Text("AXGroup"));
    // Value is absent from the platform's values, so the answer is Nothing.
    EXPECT_TRUE(view.accessibilityAttributeValue(attr::Value).IsNothing());
  }
  // The other native controls keep the platform's answers to those two questions.
  AccView field(ViewKind::TextField, &peer_);
  // A text field takes both answers from the platform. It is ignored, and Title becomes settable
  // only once the platform's settable set contains it.
  EXPECT_TRUE(field.accessibilityIsIgnored());
  EXPECT_FALSE(field.accessibilityIsAttributeSettable(attr::Title));
  platform_->settable.insert(attr::Title);
  EXPECT_TRUE(field.accessibilityIsAttributeSettable(attr::Title));
  // A button without a toolkit window: its title is the platform's.
  AccView button(ViewKind::Button, &peer_);
  EXPECT_EQ(button.accessibilityTitle(), "platform title");
}

// The names handler runs once per query. Its view is m_view, its event object is the peer, its id
// is 0 and it does not propagate. Repeated names and names the platform already lists are dropped,
// and new names follow the platform's own in order.
TEST_F(BridgeTest, HandlerNamesAreAppendedOnceAfterThePlatformsOwn) {
  AccView view(ViewKind::View, &peer_);
  int calls = 0;
  AccObject* asked = nullptr;
  peer_.Bind(wxEVT_MAC_ACC_GETALLATTRIBUTENAMES, [&](wxMacAccGetNamesEvent& e) {
    ++calls;
    asked = e.m_view;
    EXPECT_EQ(e.GetEventObject(), &peer_);
    EXPECT_EQ(e.GetId(), 0);
    EXPECT_FALSE(e.ShouldPropagate());
    e.AppendName(attr::Title);  // the platform lists it already
    e.AppendName("AXCustomThing");
    e.AppendName("AXCustomThing");
  });
  EXPECT_EQ(view.accessibilityAttributeNames(),
            Names({"AXRole", "AXTitle", "AXParent", "AXCustomThing"}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(asked, &view);
  // A button view raises the names event too; a panel keeps the platform's list.
  EXPECT_EQ(AccView(ViewKind::Button, &peer_).accessibilityAttributeNames().items().size(), 4u);
  EXPECT_EQ(AccView(ViewKind::Panel, &peer_).accessibilityAttributeNames().items().size(), 3u);
}

// A handled query returns the event's output as is, while Skip falls back to the platform's value.
TEST_F(BridgeTest, HandledValueQueryAnswersWithTheOutputOnly) {
  AccView view(ViewKind::View, &peer_);
  peer_.Bind(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE, [](wxMacAccNamedAttrEvent& e) {
    if (e.m_name == attr::Value) {
      e.SetInt32OutputType(7);
    } else if (e.m_name == "AXSilent") {
      // processed without an answer
    } else {
      e.Skip();
    }
  });
  EXPECT_EQ(view.accessibilityAttributeValue(attr::Value), AccValue::Int32(7));
  EXPECT_EQ(view.accessibilityAttributeValue(attr::Role), AccValue::Text("AXGroup"));
  platform_->values["AXSilent"] = AccValue::Text("never");
  // The AXSilent branch handles the event without setting output, so the result is Nothing and the
  // platform's stored "never" is not used.
  EXPECT_TRUE(view.accessibilityAttributeValue("AXSilent").IsNothing());
  // Another selector asks nobody.
  EXPECT_TRUE(wxOSX_accValueEvent(&view, Selector::Other, attr::Value).IsNothing());
  EXPECT_TRUE(wxOSX_accValueEvent(&view, Selector::Other, attr::Role).IsNothing());
}

// Destroying the peer clears the view's peer pointer. Every wrapper then returns Nothing or false
// and never reaches the platform, even though the platform has a parameterised answer ready.
TEST_F(BridgeTest, AViewWhoseWindowIsGoneAnswersNothing) {
  auto peer = std::make_unique<AccPeer>(7);
  AccView view(ViewKind::View, peer.get());
  peer.reset();
  EXPECT_EQ(view.peer(), nullptr);
  EXPECT_TRUE(wxOSX_accNamesEvent(&view, Selector::AttributeNames).IsNothing());
  EXPECT_TRUE(wxOSX_accValueEvent(&view, Selector::AttributeValue, attr::Role).IsNothing());
  EXPECT_FALSE(wxOSX_accIsSettableEvent(&view, Selector::IsAttributeSettable, attr::Role));
  wxOSX_accSetValueEvent(&view, Selector::SetAttributeValue, AccValue::Bool(true), attr::Focused);
  // An empty setCalls shows the set request was dropped rather than forwarded.
  EXPECT_TRUE(platform_->setCalls.empty());
  EXPECT_TRUE(wxOSX_accHitTestEvent(&view, Selector::HitTest, {1, 2}).IsNothing());
  platform_->parameterizedAnswer = AccValue::Int32(3);
  EXPECT_TRUE(
      wxOSX_accParameterValueEvent(&view, Selector::ParameterizedAttributeValue, "AXX", AccValue())
          .IsNothing());
}

// When nothing is handled, the platform answers the settable query. The set call is recorded as a
// (name, value) pair, and the hit-test point arrives with its fractions intact.
TEST_F(BridgeTest, SettableSetValueHitTestAndParameterisedHooks) {
  AccView view(ViewKind::View, &peer_);
  // Unhandled: the platform's answers, the set value reaches the platform.
  EXPECT_FALSE(wxOSX_accIsSettableEvent(&view, Selector::IsAttributeSettable, attr::Title));
  wxOSX_accSetValueEvent(&view, Selector::SetAttributeValue, AccValue::Text("v"), attr::Title);
  ASSERT_EQ(platform_->setCalls.size(), 1u);
  EXPECT_EQ(platform_->setCalls[0].first, attr::Title);
  EXPECT_EQ(platform_->setCalls[0].second, AccValue::Text("v"));
  wxOSX_accHitTestEvent(&view, Selector::HitTest, {3.7, -2.2});
  ASSERT_EQ(platform_->hitTests.size(), 1u);
  EXPECT_EQ(platform_->hitTests[0], (AccPoint{3.7, -2.2}));
  platform_->parameterizedAnswer = AccValue::Int32(3);
  EXPECT_EQ(
      wxOSX_accParameterValueEvent(&view, Selector::ParameterizedAttributeValue, "AXX", AccValue()),
      AccValue::Int32(3));

  // Handled.
  wxPoint asked;
  // Once handlers are bound, the settable answer comes from m_settable. The handled set never
  // reaches the platform, which is why setCalls stays at 1, and the hit test returns m_child.
  peer_.Bind(wxEVT_MAC_ACC_ISNAMEDATTRIBUTESETTABLE,
             [](wxMacAccNamedAttrEvent& e) { e.m_settable = true; });
  peer_.Bind(wxEVT_MAC_ACC_SETNAMEDATTRIBUTE, [](wxMacAccNamedAttrEvent&) {});
  peer_.Bind(wxEVT_MAC_ACC_GETCHILDATPOINT, [&asked](wxMacAccGetChildEvent& e) {
    asked = e.m_point;
    e.m_child = AccValue::Text("child");
  });
  EXPECT_TRUE(wxOSX_accIsSettableEvent(&view, Selector::IsAttributeSettable, attr::Title));
  wxOSX_accSetValueEvent(&view, Selector::SetAttributeValue, AccValue::Text("w"), attr::Title);
  EXPECT_EQ(platform_->setCalls.size(), 1u);
  EXPECT_EQ(wxOSX_accHitTestEvent(&view, Selector::HitTest, {3.7, -2.2}), AccValue::Text("child"));
  // The point is converted to integers by truncation: 3.7 becomes 3 and -2.2 becomes -2, not -3.
  EXPECT_EQ(asked, wxPoint(3, -2));  // truncated toward zero
}

// Each output setter replaces m_output. The rectangle overload of SetSizeOutputType keeps only 40
// by 20 and drops the 5,5 origin.
TEST_F(BridgeTest, OutputSettersAndClone) {
  wxMacAccNamedAttrEvent e(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE, nullptr);
  e.SetSizeOutputType(wxRect(5, 5, 40, 20));
  EXPECT_EQ(e.m_output, AccValue::Size({40, 20}));
  e.SetPointOutputType(wxPoint(-3, 9));
  EXPECT_EQ(e.m_output, AccValue::Point({-3, 9}));
  e.SetBoolOutputType(true);
  EXPECT_EQ(e.m_output, AccValue::Bool(true));
  e.SetStringOutputType("t");
  EXPECT_EQ(e.m_output, AccValue::Text("t"));
  const AccValue array = Names({"a", "b"});
  e.SetArrOutputType(array);
  EXPECT_EQ(e.m_output, array);
  e.m_name = "AXPressAction";
  e.m_settable = true;
  // The clone must carry the name, the settable flag and the output.
  std::unique_ptr<wxEvent> copy(e.Clone());
  auto* c = dynamic_cast<wxMacAccNamedAttrEvent*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_name, "AXPressAction");
  EXPECT_TRUE(c->m_settable);
  EXPECT_EQ(c->m_output, array);
  wxMacAccGetNamesEvent names(wxEVT_MAC_ACC_GETALLATTRIBUTENAMES, nullptr);
  names.AppendName("x");
  std::unique_ptr<wxEvent> namesCopy(names.Clone());
  EXPECT_EQ(dynamic_cast<wxMacAccGetNamesEvent*>(namesCopy.get())->m_names.size(), 1u);
  // Registered with the run-time class information; a default event is empty.
  for (const char* name : {"wxMacAccEvent", "wxMacAccGetChildEvent", "wxMacAccGetNamesEvent",
                           "wxMacAccNamedAttrEvent"}) {
    // FindClass looks up the class by name in the wx run-time class table. CreateObject
    // default-constructs it, so the event has type wxEVT_NULL and no view.
    const wxClassInfo* info = wxClassInfo::FindClass(name);
    ASSERT_NE(info, nullptr) << name;
    std::unique_ptr<wxObject> made(info->CreateObject());
    auto* event = dynamic_cast<wxMacAccEvent*>(made.get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetEventType(), wxEVT_NULL);
    EXPECT_EQ(event->m_view, nullptr);
  }
  const wxEventType types[] = {
      wxEVT_MAC_ACC_GETCHILDATPOINT,          wxEVT_MAC_ACC_GETFOCUSEDCHILD,
      wxEVT_MAC_ACC_GETALLATTRIBUTENAMES,     wxEVT_MAC_ACC_GETALLPARAMETERIZEDATTRIBUTENAMES,
      wxEVT_MAC_ACC_GETNAMEDATTRIBUTE,        wxEVT_MAC_ACC_SETNAMEDATTRIBUTE,
      wxEVT_MAC_ACC_ISNAMEDATTRIBUTESETTABLE, wxEVT_MAC_ACC_GETALLACTIONNAMES,
      wxEVT_MAC_ACC_PERFORMNAMEDACTION,       wxEVT_MAC_ACC_GETNAMEDACTIONDESCRIPTION};
  // The ten event types must be consecutive ids in the listed order, so inserting a type anywhere
  // else fails this check.
  for (size_t i = 1; i < std::size(types); ++i) EXPECT_EQ(types[i], types[i - 1] + 1);
}

// The capability is asked of the platform once and then cached. Flipping adoptsProtocol afterwards
// leaves the answer unchanged and protocolQuestions at 1, for both a true and a false first
// answer.
TEST_F(BridgeTest, CapabilityIsAskedOnce) {
  for (bool answer : {true, false}) {
    ResetOSX10_10AndAboveForTesting();
    platform_->adoptsProtocol = answer;
    platform_->protocolQuestions = 0;
    EXPECT_EQ(IsOSX10_10AndAbove(), answer);
    platform_->adoptsProtocol = !answer;
    EXPECT_EQ(IsOSX10_10AndAbove(), answer);
    EXPECT_EQ(platform_->protocolQuestions, 1);
  }
}

// With no identifier set, both outputs keep their old values. Otherwise the number after 'l' goes
// to the first output and the number after 'h' to the second, ignoring any prefix: "row_l45h7"
// gives 45 and 7.
TEST_F(BridgeTest, IdentifierNumbers) {
  AccView view(ViewKind::View, &peer_);
  int first = -5, second = -6;
  GetIdentifier(&view, first, second);
  EXPECT_EQ(first, -5);
  EXPECT_EQ(second, -6);
  view.SetIdentifier("l3h12");
  GetIdentifier(&view, first, second);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 12);
  view.SetIdentifier("row_l45h7");
  GetIdentifier(&view, first, second);
  EXPECT_EQ(first, 45);
  EXPECT_EQ(second, 7);
}

TEST_F(BridgeTest, CoordinatesArraysAndChildren) {
  platform_->screenHeight = 900;
  // Y is flipped against the screen height: 900 - 100 - 20 = 780, while x, width and height stay
  // the same.
  EXPECT_EQ(ToNSRect(wxRect(10, 100, 50, 20)), (AccRect{10, 780, 50, 20}));
  platform_->rects[&peer_] = wxRect(10, 100, 50, 20);
  // The peer's rectangle comes from the platform and is flipped the same way. A null peer gives
  // (0, 0).
  EXPECT_EQ(OSXAcc_GetScreenTopLeftPosition(&peer_), wxPoint(10, 780));
  EXPECT_EQ(OSXAcc_GetScreenTopLeftPosition(nullptr), wxPoint(0, 0));
  EXPECT_EQ(OSXAcc_ValueFromSize(wxRect(5, 5, 40, 20)), AccValue::Size({40, 20}));
  EXPECT_EQ(OSXAcc_ValueFromPoint(wxPoint(1, 2)), AccValue::Point({1, 2}));
  wxArrayString strings;
  strings.Add("x");
  strings.Add(wxString::FromUTF8("\xc3\xa9"));
  // Each string becomes a Text in order, including the two-byte UTF-8 character, and the given
  // array's items are appended after them.
  EXPECT_EQ(NSArrayFromWXArrayString1(strings, Names({"y"})),
            AccValue::Array({AccValue::Text("x"), AccValue::Text(wxString::FromUTF8("\xc3\xa9")),
                             AccValue::Text("y")}));
  AccView view(ViewKind::View, &peer_);
  platform_->values[attr::Children] = Names({"c0", "c1"});
  // The second argument indexes the platform's Children array. Index 1 gives "c1", while 2 is past
  // the end and -1 is negative, so both give Nothing.
  EXPECT_EQ(GetChildAtPoint(&view, 1), AccValue::Text("c1"));
  EXPECT_TRUE(GetChildAtPoint(&view, 2).IsNothing());
  EXPECT_TRUE(GetChildAtPoint(&view, -1).IsNothing());
  // GCSafeRetain returns the same object it is given.
  EXPECT_EQ(OSXAcc_GCSafeRetain(GetNSApplication()), GetNSApplication());
}

}  // namespace
}  // namespace tavro::accessibility
