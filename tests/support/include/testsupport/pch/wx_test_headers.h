// The same for the test programs built with the toolkit, with the toolkit's string and
// application headers, which all of them include through the code they test.
#pragma once

#include <testsupport/pch/test_headers.h>

#include <wx/app.h>
#include <wx/string.h>
