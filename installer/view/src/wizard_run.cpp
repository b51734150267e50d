// The wizard assembled (frame, controller, discovery) and the program's start of it.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <clocale>
#include <cstdlib>
#include <ostream>

#include "installer/discovery_run.h"
#include "installer/wizard_frame.h"

// After the toolkit: Xlib's macros (None, Status, Bool) would change its headers.
#include <X11/Xlib.h>

namespace tavro::installer {

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

void LogLine(std::ostream* log, const std::string& line) {
  if (log != nullptr) *log << line << '\n' << std::flush;
}

}  // namespace

Wizard::Wizard(InstallerGlobals& globals, InstallerContext context) {
  frame_ = new WizardFrame();
  controller_ = std::make_unique<InstallerController>(*frame_, globals, std::move(context));
  // The server's picture counts only when the toolkit can draw it.
  controller_->selection().services.decodesAsImage = [](const std::string& path) {
    wxLogNull quiet;
    wxImage image;
    return image.LoadFile(wxString::FromUTF8(path.c_str())) && image.IsOk();
  };
  // The end of a package run clicks the invisible Done button; the click is handled once the
  // run has returned to the event loop, on the main thread.
  WizardFrame* frame = frame_;
  controller_->SetInstallDoneAction([frame] {
    wxWindow* done = frame->control(ControlId::kInstallWindowDoneButton);
    if (done == nullptr) return;
    auto* click = new wxCommandEvent(wxEVT_BUTTON, done->GetId());
    click->SetEventObject(done);
    done->GetEventHandler()->QueueEvent(click);
  });
  frame_->SetController(controller_.get());
}

Wizard::~Wizard() {
  // The controller's threads end (joined) before the frame they post to goes; work they
  // posted and that has not run yet finds no controller and is dropped.
  frame_->SetController(nullptr);
  // A package that is still running is waited for (see Installer::Finish): the window
  // leaves the screen first, so that the wait is nobody's frozen window.
  frame_->Hide();
  const wxDisplayInfo display = wxGetDisplayInfo();
  if (display.type == wxDisplayX11 && display.dpy != nullptr)
    XFlush(static_cast<Display*>(display.dpy));
  controller_.reset();
  frame_->Destroy();
}

void Wizard::Start() {
  if (controller_->discovery() == nullptr) {
    controller_->UseDiscovery(DefaultDiscoverySources(*controller_));
  }
  InstallerController* c = controller_.get();
  c->Guarded([c] { c->AwakeFromNib(); });
}

bool Wizard::ended() const { return controller_->ended() || frame_->quitRequested(); }

void RunWizard(InstallerGlobals& globals, InstallerContext context) {
  std::ostream* log = context.log;
  if (!HasDisplay()) {
    LogLine(log,
            "The wizard needs a display (DISPLAY or WAYLAND_DISPLAY is not set); use a "
            "command for the installation without windows: create, install, remove or "
            "update");
    return;
  }
  wxApp::SetInstance(new wxApp);
  int argc = 1;
  char name[] = "Tavro Printer Driver Installer";
  char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) {
    LogLine(log, "The wizard cannot open its display; nothing was installed");
    return;
  }
  // Texts the controller formats (seconds, versions) keep the point as decimal separator.
  std::setlocale(LC_NUMERIC, "C");
  if (wxTheApp->CallOnInit()) {
    wxInitAllImageHandlers();
    {
      Wizard wizard(globals, std::move(context));
      wizard.Start();
      if (!wizard.ended()) wxTheApp->OnRun();
    }
    wxTheApp->OnExit();
  }
  wxEntryCleanup();
}

}  // namespace tavro::installer
