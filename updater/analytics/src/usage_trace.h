// The tracker's trace masks and its one way of writing a trace.
#pragma once

#include <wx/log.h>
#include <wx/string.h>

namespace tavro::analytics {

extern const wxString kMemoryMask;  // "vorq-memory"
extern const wxString kCoerceMask;  // "vorq-coerce"
extern const wxString kExposeMask;  // "vorq-expose"
extern const wxString kTracerMask;  // "vorq-tracer"

}  // namespace tavro::analytics

// A toolkit trace under `mask`. The mask is tested first: the toolkit builds a whole log
// record (time, thread) before it looks at the mask, far too slow for every event.
#define USAGE_TRACE(mask, ...)                                          \
  do {                                                                  \
    if (wxLog::IsAllowedTraceMask(mask)) wxLogTrace(mask, __VA_ARGS__); \
  } while (0)
