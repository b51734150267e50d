// What the shell's GUI tests share: the toolkit on a private Xvfb, real pointer clicks
// and screenshots under <build>/test-screenshots/shell/.
#pragma once

#include <wx/frame.h>
#include <wx/window.h>

#include <string>

namespace tavro::shell::testing {

// A shown 650 x 650 frame at (0, 0), the size of the main window.
wxFrame* NewMainFrame();

// Moves the real pointer to the middle of `window` and clicks its left button there.
void ClickInside(wxWindow* window);

// Handles the toolkit's pending events for `ms` milliseconds.
void Pump(int ms = 50);

// Saves what the screen shows of `window` as shell/<name>.png in the screenshot folder and
// answers the path (empty when nothing was saved).
std::string Screenshot(wxWindow* window, const std::string& name);

}  // namespace tavro::shell::testing
