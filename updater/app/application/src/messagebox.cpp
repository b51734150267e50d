// The application's message boxes, replaceable by tests.
#include "application/messagebox.h"

#include <wx/msgdlg.h>

namespace tavro::application {

namespace {

// This stays empty unless a ScopedMessageBox is alive, and while it is empty ShowMessageBox falls
// back to wxMessageBox.
MessageBoxFunction gMessageBox;

}  // namespace

int ShowMessageBox(const wxString& message, const wxString& caption, long style) {
  if (gMessageBox) return gMessageBox(message, caption, style);
  return wxMessageBox(message, caption, style | wxCENTRE);
}

// Keeps the function it replaces and restores it on destruction, so nested scopes unwind back to
// the one outside them.
ScopedMessageBox::ScopedMessageBox(MessageBoxFunction function) : previous_(gMessageBox) {
  gMessageBox = std::move(function);
}

ScopedMessageBox::~ScopedMessageBox() { gMessageBox = previous_; }

}  // namespace tavro::application
