// What every status item does the same way: its images, highlight, click and menu state.
#include "statusitem/statusitem.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>

#include "statusitem/recordingstatusitem.h"
#include "traystatusitem.h"

namespace tavro::statusitem {

StatusItem::StatusItem(double length) : length_(length) {}

StatusItem::~StatusItem() = default;

bool StatusItem::SetImage(const StatusImage& image) {
  if (!image.IsOk()) return false;
  image_ = image;
  if (&GetShownImage() == &image_) Refresh();
  return true;
}

bool StatusItem::SetAlternateImage(const StatusImage& image) {
  if (!image.IsOk()) return false;
  alternateImage_ = image;
  if (menuShown_ && highlightMode_) Refresh();
  return true;
}

void StatusItem::SetHighlightMode(bool on) {
  highlightMode_ = on;
  if (menuShown_) Refresh();
}

const StatusImage& StatusItem::GetShownImage() const {
  if (menuShown_ && highlightMode_ && alternateImage_.IsOk()) return alternateImage_;
  return image_;
}

void StatusItem::Refresh() {
  if (GetShownImage().IsOk()) Show(GetShownImage());
}

void StatusItem::SetAction(std::function<void()> action) { action_ = std::move(action); }

void StatusItem::Click() {
  // A copy: the action may replace itself or delete the item.
  const std::function<void()> action = action_;
  if (action) action();
}

void StatusItem::PopUpMenu(const StatusMenu& menu) {
  // One menu at a time, as with a real pointer.
  if (menuShown_) return;
  menuShown_ = true;
  shownMenu_ = menu;
  Refresh();
  RunMenu(menu);
}

std::vector<wxString> StatusItem::GetShownMenuTitles() const {
  return menuShown_ ? shownMenu_.GetTitles() : std::vector<wxString>();
}

bool StatusItem::ChooseByTitle(const wxString& title) {
  if (!menuShown_) return false;
  const auto& entries = shownMenu_.GetEntries();
  size_t position = 0;
  for (size_t index = 0; index < entries.size(); ++index) {
    if (entries[index].separator) continue;
    if (entries[index].title == title) {
      Choose(index, position);
      return true;
    }
    ++position;
  }
  return false;
}

void StatusItem::EntryChosen(size_t index) {
  if (!menuShown_ || index >= shownMenu_.GetEntries().size()) return;
  const StatusMenu::Entry entry = shownMenu_.GetEntries()[index];
  MenuClosed();
  if (entry.chosen) entry.chosen(entry.title);
}

void StatusItem::MenuClosed() {
  if (!menuShown_) return;
  menuShown_ = false;
  shownMenu_ = StatusMenu();
  Refresh();
}

std::unique_ptr<StatusItem> NewStatusItem(double length) {
  if (RecordingStatusBar* bar = RecordingStatusBar::Current()) {
    auto item = std::make_unique<RecordingStatusItem>(length);
    item->bar_ = bar;
    bar->items_.push_back(item.get());
    ++bar->made_;
    return item;
  }
  return std::make_unique<TrayStatusItem>(length);
}

void ActivateApplication() {
  if (RecordingStatusBar* bar = RecordingStatusBar::Current()) {
    ++bar->activations_;
    return;
  }
  for (wxWindow* window : wxTopLevelWindows)
    if (window->IsShown()) window->Raise();
  // As when an application is activated, its windows keep their order: a modal box stays
  // above the windows it blocks, where the user can answer it.
  KeepModalBoxesInFront();
}

void KeepModalBoxesInFront() {
  // The toolkit's native message boxes are no top-level windows of its own, so GTK's list
  // is asked for the open ones. A window manager keeps windows that stay on top above all
  // others, so a box joins that layer before it is raised; without a manager, raising it
  // last is what puts it in front.
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (!gtk_window_get_modal(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_present(window);
  }
  g_list_free(windows);
}

void KeepModalBoxesInFrontOf(wxWindow* window) {
  if (window == nullptr || window->GetHandle() == nullptr) return;
  auto mapped = +[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
    KeepModalBoxesInFront();
    return FALSE;  // the toolkit's own handling goes on
  };
  g_signal_connect(window->GetHandle(), "map-event", G_CALLBACK(mapped), nullptr);
}

}  // namespace tavro::statusitem
