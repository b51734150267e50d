// The version of the road's newer updater: its own version object, linked before the
// foundation archive, so the archive's 1.2.0.003 is never pulled in.
#include "foundation/wzmconstants.h"

const wxString WZM_APP_VERSION = wxS("1.2.0.004");
