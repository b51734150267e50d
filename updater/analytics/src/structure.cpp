// The usage elements: their defaults, memory traces and field lists.
#include "analytics/structure.h"

#include <wx/log.h>

#include "analytics/jsonserializer.h"
#include "tracker_clock.h"
#include "usage_trace.h"

namespace ZUV::Analytic {

using tavro::analytics::kMemoryMask;

// The serializer is in one mode. When write answers false, the read runs instead, and that read's
// result becomes the method's answer.
bool tracker_element::serialize(JSONSerializer& s) {
  if (!s.write(L"enabled", enabled)) return s.read(L"enabled", enabled);
  return true;
}

// Each member tries write first and falls back to read. Only the read of language decides the
// answer; the results of the earlier reads of name and version are dropped.
bool ApplicationElement::serialize(JSONSerializer& s) {
  if (!s.write(L"name", name)) s.read(L"name", name);
  if (!s.write(L"version", version)) s.read(L"version", version);
  if (!s.write(L"language", language)) return s.read(L"language", language);
  return true;
}

// Same write-or-read pattern. Only the read of sessionEndTime decides the answer.
bool SessionElement::serialize(JSONSerializer& s) {
  if (!s.write(L"sameSession", sameSession)) s.read(L"sameSession", sameSession);
  if (!s.write(L"sessionStartTime", sessionStartTime)) {
    s.read(L"sessionStartTime", sessionStartTime);
  }
  if (!s.write(L"sessionEndTime", sessionEndTime)) {
    return s.read(L"sessionEndTime", sessionEndTime);
  }
  return true;
}

// A new element starts as if last counted ten seconds ago. With the clock fixed at 1000 through
// SetClockForTesting, lastCountTime is 990.
usage_element::usage_element() : lastCountTime(tavro::analytics::Now() - 10) {
  USAGE_TRACE(kMemoryMask, "Creating UsageElement object at %p.", static_cast<void*>(this));
}

// Copies both bases and each listed field member by member. The trace records both the source
// address and the copy's address under kMemoryMask.
usage_element::usage_element(const usage_element& other)
    : UsageBase(other),
      wxObject(other),
      elementId(other.elementId),
      elementName(other.elementName),
      elementType(other.elementType),
      windowName(other.windowName),
      eventName(other.eventName),
      count(other.count),
      eventType(other.eventType),
      windowId(other.windowId),
      lastCountTime(other.lastCountTime) {
  USAGE_TRACE(kMemoryMask, "Cloning UsageElement object from %p to %p.",
              static_cast<const void*>(&other), static_cast<void*>(this));
}

usage_element::~usage_element() {
  USAGE_TRACE(kMemoryMask, "Destroying UsageElement object at %p.", static_cast<void*>(this));
}

// Members go in the order elementId, elementName, elementType, windowName, eventName, count. Only
// count's read result is returned, and eventType, windowId and lastCountTime take no part.
bool usage_element::serialize(JSONSerializer& s) {
  if (!s.write(L"elementId", elementId)) s.read(L"elementId", elementId);
  if (!s.write(L"elementName", elementName)) s.read(L"elementName", elementName);
  if (!s.write(L"elementType", elementType)) s.read(L"elementType", elementType);
  if (!s.write(L"windowName", windowName)) s.read(L"windowName", windowName);
  if (!s.write(L"eventName", eventName)) s.read(L"eventName", eventName);
  if (!s.write(L"count", count)) return s.read(L"count", count);
  return true;
}

wxwidget_element::wxwidget_element() {
  // The session's start is the moment the element is made, broken down in UTC.
  session.sessionStartTime = tavro::analytics::UtcTime(tavro::analytics::Now());
  USAGE_TRACE(kMemoryMask, "Creating wxWidgetElement object at %p.", static_cast<void*>(this));
}

wxwidget_element::~wxwidget_element() {
  // The element owns every pointer in usages. Each one is deleted here, so anything stored there
  // must come from new and must not be deleted elsewhere.
  for (usage_element* element : usages) delete element;
  usages.clear();
  USAGE_TRACE(kMemoryMask, "Destroying wxWidgetElement object at %p.", static_cast<void*>(this));
}

bool wxwidget_element::serialize(JSONSerializer& s) {
  if (!s.write(L"revision", revision)) s.read(L"revision", revision);
  // Writing takes usages as an iterator range. In reading mode the vector itself is filled through
  // read.
  if (!s.write(L"usages", usages.begin(), usages.end())) s.read(L"usages", usages);
  // Both directions unconditionally: the one that does not match the mode does nothing.
  s.write(L"application", application);
  s.read(L"application", application);
  // Session comes last, and its read result is the method's answer.
  s.write(L"session", session);
  return s.read(L"session", session);
}

}  // namespace ZUV::Analytic
