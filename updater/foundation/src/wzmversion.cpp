// The running updater's version, alone in its object: a program built with a version object
// of its own (a test build of a newer release) never pulls this one from the archive.
#include "foundation/wzmconstants.h"

const wxString WZM_APP_VERSION = wxS("1.2.0.003");
