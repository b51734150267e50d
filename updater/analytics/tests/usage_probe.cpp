// Counts one named action and writes it at shutdown, for the tests of the application's
// name and version.
#include <wx/init.h>

#include "analytics/internal.h"

int main() {
  wxInitializer toolkit;
  if (!toolkit.IsOk()) return 2;
  ZUV::Analytic::InternalTracker tracker;
  if (!tracker.enabled()) return 3;
  tracker.count("probe");
  tracker.shutdown();
  return 0;
}
