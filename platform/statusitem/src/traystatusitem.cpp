// The tray's status item. The toolkit pops a menu up in a loop of its own and hands a
// chosen item to the menu's handler before that loop ends, so a choice runs inside
// PopUpMenu, as a status item's menu action does.
#include "traystatusitem.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/taskbar.h>
#include <wx/uiaction.h>

#include <memory>

// Last: Xlib's macros (None, Status, Bool) would change the toolkit's headers.
#include <gdk/gdkx.h>

namespace tavro::statusitem {

namespace {

// How long the display's X errors are ignored once the icon goes: the tray host drops the
// window that held the icon within this time, also on a busy machine.
constexpr guint kTrayLetGoMs = 2000;

// When the icon goes, the tray host destroys the window it held the icon in, and GTK may at
// the same moment look at that window, a foreign one it knew through the icon: a tooltip
// query after the icon's own window went takes the window now under the pointer, which is
// that one, and GTK's error handler ends the program on the BadWindow. The display's errors
// are ignored until the tray has let go.
void IgnoreErrorsWhileTheTrayLetsGo() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  gdk_x11_display_error_trap_push(display);
  g_timeout_add(
      kTrayLetGoMs,
      [](gpointer data) -> gboolean {
        GdkDisplay* trapped = GDK_DISPLAY(data);
        gdk_x11_display_error_trap_pop_ignored(trapped);
        g_object_unref(trapped);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(display));
}

// The toolkit's own pop-up menu is never used: the item has its own, shown by its action.
class TrayIcon : public wxTaskBarIcon {
 public:
  TrayIcon() : wxTaskBarIcon(wxTBI_CUSTOM_STATUSITEM) {}
};

// The title as the toolkit's menu shows it literally: a single "&" would mark a mnemonic and
// a tab would start an accelerator taken from a translated text.
wxString MenuLabel(wxString title) {
  title.Replace(wxS("&"), wxS("&&"));
  title.Replace(wxS("\t"), wxS(" "));
  return title;
}

}  // namespace

TrayStatusItem::TrayStatusItem(double length) : StatusItem(length), icon_(new TrayIcon) {
  // A click with either button goes to the action. The icon outlives this item until the
  // toolkit is idle, so its handlers ask first whether the item still exists.
  const std::weak_ptr<bool> alive = Alive();
  auto clicked = [this, alive](wxTaskBarIconEvent&) {
    if (!alive.expired()) Click();
  };
  icon_->Bind(wxEVT_TASKBAR_LEFT_DOWN, clicked);
  icon_->Bind(wxEVT_TASKBAR_CLICK, clicked);
}

TrayStatusItem::~TrayStatusItem() {
  // While the toolkit's menu loop runs on the icon below this call (also when a chosen
  // entry deletes the item), taking the icon away under the menu leaves the toolkit with a
  // dead window and the loop may never end: the menu closes first and RunMenu removes the
  // icon once the loop has returned.
  if (inMenuLoop_) {
    DismissMenu();
    return;
  }
  Release(icon_, menuHost_);
}

void TrayStatusItem::Release(wxTaskBarIcon* icon, wxDialog* menuHost) {
  IgnoreErrorsWhileTheTrayLetsGo();
  icon->RemoveIcon();
  icon->Destroy();
  if (menuHost != nullptr) menuHost->Destroy();
}

wxDialog* TrayStatusItem::MenuHost() {
  // While a modal dialog is open the toolkit drops the choices of every menu whose window
  // is not a dialog (the task-bar icon's own menu window is a plain one), so the item's
  // menu is popped up from a hidden dialog of its own: chosen during a box, an item still
  // arrives, as with a menu-bar item on the Mac. Hidden, it is never disabled by a box.
  if (menuHost_ == nullptr)
    menuHost_ = new wxDialog(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0);
  return menuHost_;
}

void TrayStatusItem::Show(const StatusImage& image) {
  icon_->SetIcon(wxBitmapBundle(wxBitmap(image.Drawn())));
}

void TrayStatusItem::RunMenu(const StatusMenu& menu) {
  const std::weak_ptr<bool> alive = Alive();
  auto popup = std::make_unique<wxMenu>();
  const auto& entries = menu.GetEntries();
  for (size_t index = 0; index < entries.size(); ++index) {
    if (entries[index].separator)
      popup->AppendSeparator();
    else
      popup->Append(static_cast<int>(index) + 1, MenuLabel(entries[index].title));
  }
  popup->Bind(wxEVT_MENU, [this, alive](wxCommandEvent& event) {
    if (alive.expired()) return;
    EntryChosen(static_cast<size_t>(event.GetId() - 1));
  });
  wxTaskBarIcon* const icon = icon_;
  wxDialog* const host = MenuHost();
  inMenuLoop_ = true;
  // At the pointer, which is over the icon, as the task-bar icon's own menu opens.
  host->PopupMenu(popup.get());
  // The chosen item's handler may have deleted this item; its icon goes now.
  if (alive.expired()) {
    Release(icon, host);
    return;
  }
  inMenuLoop_ = false;
  MenuClosed();
}

void TrayStatusItem::Choose(size_t /*index*/, size_t position) {
  // As the user chooses with the keyboard: the first Down selects the first item and the
  // menu skips separators.
  wxUIActionSimulator keys;
  for (size_t i = 0; i <= position; ++i) keys.Char(WXK_DOWN);
  keys.Char(WXK_RETURN);
}

void TrayStatusItem::DismissMenu() {
  if (!IsMenuShown()) return;
  wxUIActionSimulator keys;
  keys.Char(WXK_ESCAPE);
}

}  // namespace tavro::statusitem
