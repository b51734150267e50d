// The status item's double: records instead of showing.
#include "statusitem/recordingstatusitem.h"

#include <algorithm>

namespace tavro::statusitem {

namespace {
RecordingStatusBar* g_current = nullptr;  // GUI thread only
}  // namespace

RecordingStatusItem::RecordingStatusItem(double length) : StatusItem(length) {}

// The item takes itself out of its bar's list, so GetItems never holds a pointer to a destroyed
// item.
RecordingStatusItem::~RecordingStatusItem() {
  if (bar_ == nullptr) return;
  auto& items = bar_->items_;
  items.erase(std::remove(items.begin(), items.end(), this), items.end());
}

void RecordingStatusItem::Show(const StatusImage& image) { shown_.push_back(image); }

void RecordingStatusItem::RunMenu(const StatusMenu& menu) { menus_.push_back(menu.GetTitles()); }

void RecordingStatusItem::Choose(size_t index, size_t /*position*/) { EntryChosen(index); }

void RecordingStatusItem::DismissMenu() { MenuClosed(); }

// Bars nest: each one saves the current bar and restores it when destroyed, so they must be
// destroyed in reverse order of creation.
RecordingStatusBar::RecordingStatusBar() : previous_(g_current) { g_current = this; }

RecordingStatusBar::~RecordingStatusBar() {
  // Items that outlive the bar forget it, so their destructors do not reach into a freed bar.
  for (RecordingStatusItem* item : items_) item->bar_ = nullptr;
  g_current = previous_;
}

RecordingStatusBar* RecordingStatusBar::Current() { return g_current; }

}  // namespace tavro::statusitem
