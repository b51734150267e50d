// A platform whose answers a test scripts, recording what it was asked.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "accessibility/accbridge.h"

namespace tavro::accessibility {

// Every query or change the bridge sends is either answered from these public fields or logged in
// them. A test can set the answers first and then check the counters and logs.
class ScriptedPlatform : public Platform {
 public:
  // The platform's answers, the same for every view.
  std::vector<wxString> names{attr::Role, attr::Title, attr::Parent, attr::Children};
  // An attribute missing from the map answers an empty AccValue.
  std::map<wxString, AccValue> values;
  // An attribute counts as settable only if it is in this set. SetAttributeValue never checks it.
  std::set<wxString> settable;
  // Starts true, so a view that asks the platform counts as ignored unless a test clears this.
  bool ignored = true;
  wxString title = wxS("platform title");
  // Returned for every hit test, whatever the point.
  AccValue hitTestAnswer;
  // Returned for every parameterized query, whatever the attribute or parameter.
  AccValue parameterizedAnswer;
  bool adoptsProtocol = true;
  // ToNSRect flips y against this height. With 1000, a rectangle at y 100 with height 50 becomes y
  // 850.
  double screenHeight = 1000;
  // Screen rectangles (top-left coordinates) of the windows that have a view.
  std::map<wxEvtHandler*, wxRect> rects;

  // What was asked.
  int protocolQuestions = 0;
  // Calls are appended in order. The values map is not updated, so a later AttributeValue still
  // gives the scripted answer.
  std::vector<std::pair<wxString, AccValue>> setCalls;  // attribute, value
  // Points are logged as given, before HitTest returns hitTestAnswer.
  std::vector<AccPoint> hitTests;

  AccValue AttributeNames(AccView&) override {
    std::vector<AccValue> out;
    for (const wxString& n : names) out.push_back(AccValue::Text(n));
    return AccValue::Array(out);
  }
  AccValue AttributeValue(AccView&, const wxString& attribute) override {
    const auto it = values.find(attribute);
    return it == values.end() ? AccValue() : it->second;
  }
  bool IsAttributeSettable(AccView&, const wxString& attribute) override {
    return settable.count(attribute) != 0;
  }
  void SetAttributeValue(AccView&, const AccValue& value, const wxString& attribute) override {
    setCalls.emplace_back(attribute, value);
  }
  AccValue ParameterizedAttributeValue(AccView&, const wxString&, const AccValue&) override {
    return parameterizedAnswer;
  }
  AccValue HitTest(AccView&, AccPoint point) override {
    hitTests.push_back(point);
    return hitTestAnswer;
  }
  bool IsIgnored(AccView&) override { return ignored; }
  wxString Title(AccView&) override { return title; }
  bool ViewClassAdoptsProtocol() override {
    // Counts calls, so a test can see that IsOSX10_10AndAbove asked only once.
    ++protocolQuestions;
    return adoptsProtocol;
  }
  double FirstScreenHeight() override { return screenHeight; }
  // A peer missing from rects answers false and leaves *rect untouched.
  bool ScreenRect(wxEvtHandler* peer, wxRect* rect) override {
    const auto it = rects.find(peer);
    if (it == rects.end()) return false;
    *rect = it->second;
    return true;
  }
};

}  // namespace tavro::accessibility
