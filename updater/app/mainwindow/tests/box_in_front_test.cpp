// A warning of the main window that opens while a box waits for the user's answer: the box
// stays in front of it and a click on the box's button answers the box, on a display
// without a window manager (where only the order in which the program raises its windows
// counts) and under one.
#include <wx/intl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "testsupport/wx_gui_environment.h"
#include "window_fixture.h"
// Last: they bring Xlib, whose macros would change the headers above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "testsupport/window_manager.h"

namespace tavro::mainwindow::testing {
namespace {

using tavro::testing::WaitFor;

// The toolkit's message box that is on the screen (GTK's own dialog), or null.
GtkDialog* ShownMessageBox() {
  GtkDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found = GTK_DIALOG(w->data);
  g_list_free(windows);
  return found;
}

// The middle of `widget` on the screen: its allocation lies in the GDK window it draws in.
wxPoint ScreenCentre(GtkWidget* widget) {
  int originX = 0, originY = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &originX, &originY);
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  return wxPoint(originX + box.x + box.width / 2, originY + box.y + box.height / 2);
}

// The child of the root window that holds `window` (the window itself, or the frame a
// window manager put around it).
Window OnTheRoot(Display* display, Window window) {
  for (;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
}

// Whether `window` is the topmost of the screen's windows at `point`, as the X server
// stacks them: where a click at `point` goes.
bool TopmostAt(Window window, wxPoint point) {
  tavro::testing::x11::Connection x;
  if (!x) return false;
  const Window wanted = OnTheRoot(x.display, window);
  const std::vector<Window> stack =
      tavro::testing::x11::Children(x.display, DefaultRootWindow(x.display));
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x.display, *it, &a) || a.map_state != IsViewable) continue;
    if (point.x < a.x || point.y < a.y || point.x >= a.x + a.width || point.y >= a.y + a.height)
      continue;
    return *it == wanted;
  }
  return false;
}

// Runs inside the box's modal loop: once the box is on the screen, `whileOpen` runs; after
// that the box must be in front at its button, and a click there must answer it. A box that
// the click does not reach is answered by the test after a while, so that the loop ends.
class BoxWatch : public wxTimer {
 public:
  BoxWatch(std::function<void()> whileOpen, std::string screenshot)
      : whileOpen_(std::move(whileOpen)), screenshot_(std::move(screenshot)) {}

  bool opened = false;
  bool inFront = false;         // the box was the topmost window at its button
  bool answeredByTest = false;  // the click did not answer the box
  bool clicked() const { return clicked_; }

  void Notify() override {
    GtkDialog* box = ShownMessageBox();
    const auto now = std::chrono::steady_clock::now();
    if (!opened) {
      if (box == nullptr) return;
      opened = true;
      whileOpen_();
      since_ = now;
      return;
    }
    if (box == nullptr) return;
    if (!pointed_ && now - since_ > std::chrono::milliseconds(600)) {
      GtkWidget* ok = gtk_dialog_get_widget_for_response(box, GTK_RESPONSE_OK);
      const wxPoint button = ok != nullptr ? ScreenCentre(ok) : wxPoint();
      inFront = ok != nullptr &&
                TopmostAt(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(box))), button);
      tavro::testing::SaveScreenArea(wxRect(wxPoint(0, 0), wxGetDisplaySize()), screenshot_);
      wxUIActionSimulator().MouseMove(button);
      pointed_ = true;
      since_ = now;
      return;
    }
    // The click a moment after the pointer came, as a user's.
    if (pointed_ && !clicked_ && now - since_ > std::chrono::milliseconds(200)) {
      wxUIActionSimulator().MouseClick();
      clicked_ = true;
      since_ = now;
      return;
    }
    if (clicked_ && now - since_ > std::chrono::seconds(3)) {
      // The click went elsewhere: answered here, so that the test goes on.
      answeredByTest = true;
      gtk_dialog_response(box, GTK_RESPONSE_OK);
      Stop();
    }
  }

 private:
  std::function<void()> whileOpen_;
  std::string screenshot_;
  bool pointed_ = false;
  bool clicked_ = false;
  std::chrono::steady_clock::time_point since_;
};

class BoxInFrontTest : public WindowTest {};

// The driver's Update finds no space and its box waits; meanwhile a failed check's warning
// opens over the window. The box stays in front of the warning and its OK answers it.
TEST_F(BoxInFrontTest, AWarningOpenedDuringABoxLeavesTheBoxAnswerable) {
  struct Case {
    const char* name;
    bool windowManager;
  };
  const Case cases[] = {{"no window manager", false}, {"a window manager", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavro::testing::WindowManager manager;
    if (c.windowManager) {
      ASSERT_TRUE(manager.Start()) << manager.error();
    }
    DestroyWindow();
    CreateWindow();
    tavro::controls::RowServices services = tavro::controls::DefaultRowServices();
    services.spaceForDownload = [](Product*) { return false; };
    tavro::controls::ScopedRowServices noSpace(services);
    Deliver(1, TypicalResult(false));
    window_->Show(true);
    ASSERT_TRUE(WaitFor([this] { return window_->IsShownOnScreen(); }));
    Pump(300);

    BoxWatch watch(
        [this] {
          window_->ShowWarningMessageWindow(
              _("Error"),
              _("Connection error. Please check your network connection and try again."), _("OK"),
              wxEmptyString);
        },
        std::string("mainwindow/box_in_front_") + (c.windowManager ? "managed" : "bare"));
    watch.Start(50);
    wxCommandEvent press(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
    Row(kKR5)->GetEventHandler()->ProcessEvent(press);
    watch.Stop();

    EXPECT_TRUE(watch.opened) << "the space box";
    EXPECT_NE(w_->warning(), nullptr) << "the warning opened meanwhile";
    EXPECT_TRUE(watch.inFront) << "the box stayed in front of the warning";
    EXPECT_TRUE(watch.clicked() && !watch.answeredByTest)
        << "a click on the box's button answered it";
    window_->CloseWarningMessageWindow();
  }
}

}  // namespace
}  // namespace tavro::mainwindow::testing
