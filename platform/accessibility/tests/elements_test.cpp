// Accessibility elements and their factories over a scripted platform, for both answers
// of the capability question (platform elements, or view elements before 10.10).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "accessibility/accelements.h"
#include "accessibility/scriptedplatform.h"

namespace tavro::accessibility {
namespace {

// The factories' dictionaries live for the whole program and key on the parent's
// description, so every parent a test makes stays alive too.
std::shared_ptr<AccView> NewParent(wxEvtHandler* peer) {
  // Each call makes a new parent, so two tests never share a parent and therefore never share
  // dictionary entries.
  static std::vector<std::shared_ptr<AccView>> keep;
  keep.push_back(std::make_shared<AccView>(ViewKind::View, peer));
  return keep.back();
}

// The parameter decides whether the platform adopts the protocol, which chooses platform elements
// or view elements. A screen height of 1000 fixes the y flip used in the expected frames.
class ElementsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform_ = std::make_shared<ScriptedPlatform>();
    platform_->adoptsProtocol = GetParam();
    platform_->screenHeight = 1000;
    previous_ = SetPlatform(platform_);
    ResetOSX10_10AndAboveForTesting();
  }
  void TearDown() override {
    SetPlatform(previous_);
    ResetOSX10_10AndAboveForTesting();
  }
  // The frame the element keeps: the platform element's, or the view element's.
  static AccRect FrameOf(const std::shared_ptr<AccObject>& e) {
    // A platform element answers with storedFrame. Anything else must be a view element, otherwise
    // the second cast is null.
    if (auto* p = dynamic_cast<AccElement*>(e.get())) return p->storedFrame();
    return dynamic_cast<CustomNSViewElement*>(e.get())->rememberedFrame();
  }
  std::shared_ptr<ScriptedPlatform> platform_;
  std::shared_ptr<Platform> previous_;
};

// The same window, parent, id and label return the same element. Each call still appends, so the
// array holds two pointers to one object. With update set, the frame moves to the new rectangle
// flipped: 1000 - 100 - 40 = 860.
TEST_P(ElementsTest, SameKeyGivesTheSameElementAndMovesItOnUpdate) {
  AccPeer window(10);
  auto parent = NewParent(&window);
  ElementArray array;
  CreateAndAddNSAccesibilityButtonElement(&window, parent, 3, wxRect(0, 0, 20, 10), "Tab", array, 1,
                                          true);
  CreateAndAddNSAccesibilityButtonElement(&window, parent, 3, wxRect(5, 100, 30, 40), "Tab", array,
                                          1, true);
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[0], array[1]);
  EXPECT_EQ(FrameOf(array[0]), (AccRect{5, 860, 30, 40}));
  EXPECT_EQ(dynamic_cast<AccElement*>(array[0].get()) != nullptr, GetParam());
  // Before 10.10 the view element is a subview of the parent view, once.
  EXPECT_EQ(parent->subviews().size(), GetParam() ? 0u : 1u);
}

// The second call passes update false, and the third and fourth pass a width of 0 or a height of
// -1. All three leave the frame alone, so it stays the first rectangle flipped: 1000 - 0 - 10 =
// 990.
TEST_P(ElementsTest, NoUpdateOrAnEmptyRectangleLeavesTheFrame) {
  AccPeer window(11);
  auto parent = NewParent(&window);
  ElementArray array;
  CreateAndAddNSAccesibilityGroupElement(&window, parent, 1, wxRect(0, 0, 20, 10), array, 0, true);
  CreateAndAddNSAccesibilityGroupElement(&window, parent, 1, wxRect(50, 50, 20, 10), array, 0,
                                         false);
  CreateAndAddNSAccesibilityGroupElement(&window, parent, 1, wxRect(60, 60, 0, 10), array, 0, true);
  CreateAndAddNSAccesibilityGroupElement(&window, parent, 1, wxRect(60, 60, 10, -1), array, 0,
                                         true);
  ASSERT_EQ(array.size(), 4u);
  EXPECT_EQ(FrameOf(array[3]), (AccRect{0, 990, 20, 10}));
}

// The window id is part of the key, so ids 12 and 13 give two elements even with everything else
// equal.
TEST_P(ElementsTest, WindowsWithDifferentIdsGetDifferentElements) {
  AccPeer a(12), b(13);
  auto parent = NewParent(&a);
  ElementArray array;
  CreateAndAddNSAccesibilityTextElement(&a, parent, 1, wxRect(0, 0, 5, 5), "t", array, 0, 2, true);
  CreateAndAddNSAccesibilityTextElement(&b, parent, 1, wxRect(0, 0, 5, 5), "t", array, 0, 2, true);
  ASSERT_EQ(array.size(), 2u);
  EXPECT_NE(array[0], array[1]);
}

// Press succeeds with no handler bound. Once one is bound to the window, press raises a
// named-action event carrying the element's id 6032, the name AXPressAction and the parent as
// m_view.
TEST_P(ElementsTest, PressIsPerformedWithOrWithoutAHandler) {
  AccPeer window(14);
  auto parent = NewParent(&window);
  ElementArray array;
  CreateAndAddNSAccesibilityButtonElement(&window, parent, 6032, wxRect(0, 0, 5, 5), "Tab", array,
                                          0, true);
  auto press = [&array] {
    if (auto* e = dynamic_cast<AccElement*>(array[0].get())) return e->accessibilityPerformPress();
    return dynamic_cast<CustomNSViewElement*>(array[0].get())->accessibilityPerformPress();
  };
  EXPECT_TRUE(press());
  std::vector<int> ids;
  window.Bind(wxEVT_MAC_ACC_PERFORMNAMEDACTION, [&ids, &parent](wxMacAccNamedAttrEvent& e) {
    ids.push_back(e.GetId());
    EXPECT_EQ(e.m_name, "AXPressAction");
    EXPECT_EQ(e.m_view, parent.get());
  });
  EXPECT_TRUE(press());
  // Only one id is recorded because the first press happened before the handler was bound.
  EXPECT_EQ(ids, std::vector<int>{6032});
}

// The shown kinds map 3 to CheckBox, 2 and 10 to Button, and 0 to Text. A platform element keeps
// the row and column. A view element keeps the row as its item id, the column as its sub id and
// the label as its Title.
TEST_P(ElementsTest, ChooserMakesCheckBoxButtonOrText) {
  AccPeer window(15);
  auto parent = NewParent(&window);
  struct Pick {
    int kind;
    ElementClass cls;
  };
  int row = 0;
  for (const Pick& p : {Pick{3, ElementClass::CheckBox}, Pick{2, ElementClass::Button},
                        Pick{10, ElementClass::Button}, Pick{0, ElementClass::Text}}) {
    ElementArray array;
    CreateAndAddNSAccesibilityElement(&window, parent, ++row, 4, wxRect(0, 0, 5, 5), "cell", array,
                                      0, p.kind, true);
    ASSERT_EQ(array.size(), 1u);
    if (auto* e = dynamic_cast<AccElement*>(array[0].get())) {
      EXPECT_EQ(e->elementClass(), p.cls) << p.kind;
      EXPECT_EQ(e->row, row);
      EXPECT_EQ(e->col, 4);
    } else {
      auto* v = dynamic_cast<CustomNSViewElement*>(array[0].get());
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->itemId(), row);
      EXPECT_EQ(v->itemSubId(), 4);  // the column
      EXPECT_EQ(v->AttributeValue(attr::Title), AccValue::Text("cell"));
    }
  }
}

// The generated names suffix each test with the capability it ran under.
INSTANTIATE_TEST_SUITE_P(BothCapabilities, ElementsTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Platform10_10")
                                          : std::string("Before10_10");
                         });

// This suite is instantiated only with true, so its tests always see platform elements.
class PlatformElementsTest : public ElementsTest {};

// A zero-width table asks the window for its frame. With no handler bound, the frame is an empty
// rectangle.
TEST_P(PlatformElementsTest, TableFrameAsksTheWindowWhenItHasNoWidth) {
  AccPeer window(20);
  auto parent = NewParent(&window);
  ElementArray array;
  CreateAndAddNSAccesibilityTableElement(&window, parent, wxRect(0, 0, 0, 10), array, 2, true);
  auto* table = dynamic_cast<AccElement*>(array[0].get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->accessibilityFrame(), AccRect{});  // nobody answers
  // Each query carries an ItemRecord whose layer is the factory's last number, here 2, and the
  // event id is 1.
  std::vector<int32_t> layers;
  window.Bind(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE, [&layers](wxMacAccNamedAttrEvent& e) {
    layers.push_back(static_cast<ItemRecord*>(e.GetClientData())->layer);
    EXPECT_EQ(e.GetId(), 1);
    if (e.m_name == attr::Position)
      e.SetPointOutputType(wxPoint(10, 20));
    else if (e.m_name == attr::Size)
      e.SetSizeOutputType(30, 40);
    else
      e.Skip();
  });
  // Position and Size are used as answered, without the y flip, and each is asked once, giving two
  // records.
  EXPECT_EQ(table->accessibilityFrame(), (AccRect{10, 20, 30, 40}));
  EXPECT_EQ(layers, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(table->AttributeValue(attr::RoleDescription), AccValue::Text("List"));
  EXPECT_EQ(table->AttributeValue(attr::Role), AccValue::Text("AXList"));
  EXPECT_EQ(table->isAccessibilityFocused(), std::optional<bool>(true));
}

TEST_P(PlatformElementsTest, Orientation) {
  AccPeer window(21);
  auto parent = NewParent(&window);
  ElementArray array;
  CreateAndAddNSAccesibilityOutLineElement(&window, parent, wxRect(0, 0, 5, 5), array, 0, true);
  auto* outline = dynamic_cast<AccElement*>(array[0].get());
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(outline->accessibilityOrientation(), 1);  // no answer: vertical
  wxString answer;
  window.Bind(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE,
              [&answer](wxMacAccNamedAttrEvent& e) { e.SetStringOutputType(answer); });
  answer = "AXHorizontalOrientationValue";
  EXPECT_EQ(outline->accessibilityOrientation(), 2);
  answer = "AXVerticalOrientationValue";
  EXPECT_EQ(outline->accessibilityOrientation(), 1);
  answer = "sideways";
  EXPECT_EQ(outline->accessibilityOrientation(), 0);
}

// Each query's client data is copied so the test can check which record the element sent.
TEST_P(PlatformElementsTest, RecordsAndAnswersByClass) {
  AccPeer window(22);
  auto parent = NewParent(&window);
  ElementArray array;
  CreateAndAddNSAccesibilityRowElement(&window, parent, 5, 6, 9, wxRect(0, 0, 5, 5), array, 3,
                                       true);
  CreateAndAddNSAccesibilityOutLineElement(&window, parent, wxRect(0, 0, 5, 5), array, "Tree", 4, 1,
                                           true);
  CreateAndAddNSAccesibilityColumnElement(&window, parent, 2, wxRect(0, 0, 5, 5), "Name", array, 1,
                                          true);
  std::vector<ItemRecord> records;
  window.Bind(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE, [&records](wxMacAccNamedAttrEvent& e) {
    records.push_back(*static_cast<ItemRecord*>(e.GetClientData()));
    if (e.m_name == attr::Index)
      e.SetStringOutputType("12");
    else
      e.Skip();
  });
  auto* row = dynamic_cast<AccElement*>(array[0].get());
  // The window answers Index with the text "12", which the row returns as the number 12. The
  // single record carries layer 3 and the row factory's 5 and 6.
  EXPECT_EQ(row->AttributeValue(attr::Index), AccValue::Int32(12));  // the window's, as a number
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].layer, 3);
  EXPECT_EQ(records[0].first, 5);
  EXPECT_EQ(records[0].second, 6);
  auto* outline = dynamic_cast<AccElement*>(array[1].get());
  outline->AttributeValue(attr::Children);
  // The titled outline factory stored 4 as the record's first number.
  EXPECT_EQ(records.back().first, 4);  // the index the titled factory stored
  EXPECT_EQ(outline->AttributeValue(attr::RoleDescription), AccValue::Text("TreeListCtrl"));
  EXPECT_EQ(outline->AttributeValue(attr::Title), AccValue::Text("Tree"));
  auto* column = dynamic_cast<AccElement*>(array[2].get());
  EXPECT_EQ(column->AttributeValue(attr::Title), AccValue::Text("Name"));  // title = label
}

// After the window dies, parentWindow becomes null and Title, which came from the window, becomes
// Nothing. Role and Label still come from what the platform stored at creation, and press still
// succeeds.
TEST_P(PlatformElementsTest, AnElementWhoseWindowDiedAnswersWhatThePlatformStored) {
  auto window = std::make_unique<AccPeer>(23);
  auto parent = NewParent(window.get());
  ElementArray array;
  CreateAndAddNSAccesibilityButtonElement(window.get(), parent, 1, wxRect(0, 0, 5, 5), "Tab", array,
                                          0, true);
  window->Bind(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE,
               [](wxMacAccNamedAttrEvent& e) { e.SetStringOutputType("from window"); });
  auto* tab = dynamic_cast<AccElement*>(array[0].get());
  EXPECT_EQ(tab->AttributeValue(attr::Title), AccValue::Text("from window"));
  window.reset();
  EXPECT_EQ(tab->parentWindow(), nullptr);
  EXPECT_TRUE(tab->AttributeValue(attr::Title).IsNothing());
  EXPECT_EQ(tab->AttributeValue(attr::Role), AccValue::Text("AXRadioButton"));
  EXPECT_EQ(tab->AttributeValue(attr::Label), AccValue::Text("Tab"));
  EXPECT_TRUE(tab->accessibilityPerformPress());
}

// This suite is instantiated only with true, so only platform elements are tested here.
INSTANTIATE_TEST_SUITE_P(Platform10_10, PlatformElementsTest, ::testing::Values(true));

class ViewElementsTest : public ElementsTest {};

// A Role answer is cached only when it is Text, so the Int32 answer is asked again on each query.
// Once Text is cached, a later number answer is never asked for. TopLevelUIElement is cached on
// its first answer whatever its kind.
TEST_P(ViewElementsTest, RoleIsCachedOnlyWhenTextAndTopLevelAlways) {
  AccPeer window(30);
  auto parent = NewParent(&window);
  ElementArray array;
  CreateAndAddNSAccesibilityGroupElement(&window, parent, 8, wxRect(0, 0, 5, 5), array, 0, true);
  auto* view = dynamic_cast<CustomNSViewElement*>(array[0].get());
  ASSERT_NE(view, nullptr);
  int roleQuestions = 0, topQuestions = 0;
  bool roleAsNumber = true;
  window.Bind(wxEVT_MAC_ACC_GETNAMEDATTRIBUTE, [&](wxMacAccNamedAttrEvent& e) {
    EXPECT_FALSE(e.ShouldPropagate());
    if (e.m_name == attr::Role) {
      ++roleQuestions;
      if (roleAsNumber)
        e.SetInt32OutputType(5);
      else
        e.SetStringOutputType("AXGroup");
    } else if (e.m_name == attr::TopLevelUIElement) {
      ++topQuestions;
      e.SetStringOutputType("top");
    } else {
      e.Skip();
    }
  });
  EXPECT_EQ(view->AttributeValue(attr::Role), AccValue::Int32(5));
  EXPECT_EQ(view->AttributeValue(attr::Role), AccValue::Int32(5));
  EXPECT_EQ(roleQuestions, 2);  // a number is not cached
  roleAsNumber = false;
  EXPECT_EQ(view->AttributeValue(attr::Role), AccValue::Text("AXGroup"));
  roleAsNumber = true;
  EXPECT_EQ(view->AttributeValue(attr::Role), AccValue::Text("AXGroup"));
  EXPECT_EQ(roleQuestions, 3);
  EXPECT_EQ(view->StoredValue(attr::Role), AccValue::Text("AXGroup"));
  EXPECT_EQ(view->AttributeValue(attr::TopLevelUIElement), AccValue::Text("top"));
  EXPECT_EQ(view->AttributeValue(attr::TopLevelUIElement), AccValue::Text("top"));
  EXPECT_EQ(topQuestions, 1);
  EXPECT_EQ(view->StoredValue(attr::TopLevelUIElement), AccValue::Text("top"));
  // Position and size come from the remembered frame; the parent is the stored parent.
  EXPECT_EQ(view->AttributeValue(attr::Size), AccValue::Size({5, 5}));
  EXPECT_EQ(view->AttributeValue(attr::Position), AccValue::Point({0, 995}));
  EXPECT_EQ(view->AttributeValue(attr::Parent).element(), parent);
  EXPECT_FALSE(view->accessibilityIsIgnored());
  EXPECT_TRUE(view->accessibilityIsAttributeSettable("AXAnything"));
}

// The view-element key ignores the sub id, so rows 4/1 and 4/2 map to one element.
TEST_P(ViewElementsTest, RowsDifferingOnlyInSubIdShareOneViewElement) {
  AccPeer window(31);
  auto parent = NewParent(&window);
  ElementArray array;
  CreateAndAddNSAccesibilityRowElement(&window, parent, 4, 1, 0, wxRect(0, 0, 5, 5), array, 0,
                                       true);
  CreateAndAddNSAccesibilityRowElement(&window, parent, 4, 2, 0, wxRect(0, 0, 5, 5), array, 0,
                                       true);
  EXPECT_EQ(array[0], array[1]);
}

// This suite is instantiated only with false, so only view elements are tested here.
INSTANTIATE_TEST_SUITE_P(Before10_10, ViewElementsTest, ::testing::Values(false));

}  // namespace
}  // namespace tavro::accessibility
