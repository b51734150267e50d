// The message boxes of the application object and the status-icon controller, in one place
// so that tests can answer and record them.
#pragma once

#include <wx/string.h>

#include <functional>

namespace tavro::application {

// Shows `message` with `caption` and the buttons and icon of `style` (wxOK, wxYES_NO, ...),
// centred; answers wxOK, wxYES, wxNO or wxCANCEL as the toolkit's message box does.
int ShowMessageBox(const wxString& message, const wxString& caption, long style);

using MessageBoxFunction =
    std::function<int(const wxString& message, const wxString& caption, long style)>;

// Test double: while one is alive, ShowMessageBox calls `function` instead. Scopes nest.
class ScopedMessageBox {
 public:
  explicit ScopedMessageBox(MessageBoxFunction function);
  ~ScopedMessageBox();
  ScopedMessageBox(const ScopedMessageBox&) = delete;
  ScopedMessageBox& operator=(const ScopedMessageBox&) = delete;

 private:
  MessageBoxFunction previous_;
};

}  // namespace tavro::application
