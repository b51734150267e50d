// The elements that usage documents and the usage switch are made of, each describing
// its own fields once for writing and reading through JSONSerializer.
#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <ctime>
#include <vector>

namespace ZUV::Analytic {

class JSONSerializer;

// Base of every element that goes through the serializer.
class UsageBase {
 public:
  virtual ~UsageBase() {}
  // Writes the element's fields into the serializer's value in write mode, reads them
  // from it in read mode. Answers the result of the last field's write or read.
  virtual bool serialize(JSONSerializer& serializer) = 0;
};

// The usage switch: the member "enabled" of the switch file.
class tracker_element : public UsageBase {
 public:
  bool serialize(JSONSerializer& serializer) override;

  bool enabled = false;
};

// The program whose interface is counted.
class ApplicationElement : public UsageBase {
 public:
  bool serialize(JSONSerializer& serializer) override;
  void set_version(const wxString& version) { this->version = version; }
  void set_language(const wxString& language) { this->language = language; }

  wxString name;
  wxString version;
  wxString language;
};

// The period a usage document covers, in UTC.
class SessionElement : public UsageBase {
 public:
  bool serialize(JSONSerializer& serializer) override;

  std::tm sessionStartTime{};
  std::tm sessionEndTime{};
  bool sameSession = false;
};

// One counted thing: a control, menu or menu item with one event type, or a named counter
// (eventType -1). Only the first six fields appear in a document.
class usage_element : public UsageBase, public wxObject {
 public:
  // Its lastCountTime lies 10 seconds in the past, so its first count always passes the
  // tracker's two-second rule.
  usage_element();
  usage_element(const usage_element& other);
  usage_element& operator=(const usage_element&) = delete;
  ~usage_element() override;

  bool serialize(JSONSerializer& serializer) override;

  int elementId = 0;
  wxString elementName;
  wxString elementType;
  wxString windowName;
  wxString eventName;
  int count = 0;
  int eventType = 0;
  int windowId = 0;
  time_t lastCountTime = 0;
};

// The root of a usage document. It owns its usage elements.
class wxwidget_element : public UsageBase {
 public:
  // The session starts now (UTC).
  wxwidget_element();
  wxwidget_element(const wxwidget_element&) = delete;
  wxwidget_element& operator=(const wxwidget_element&) = delete;
  ~wxwidget_element() override;

  bool serialize(JSONSerializer& serializer) override;

  ApplicationElement application;
  SessionElement session;
  int revision = 8;
  std::vector<usage_element*> usages;
};

}  // namespace ZUV::Analytic
