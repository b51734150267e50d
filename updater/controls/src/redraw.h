// "Redraw at once" of the controls: GTK 3 draws only inside its paint cycle, so an
// immediate redraw asks for the paint and then has it run before returning.
#pragma once

#include <wx/window.h>

namespace tavro::controls {

inline void RedrawAtOnce(wxWindow* window) {
  window->Refresh();
  window->Update();
}

}  // namespace tavro::controls
