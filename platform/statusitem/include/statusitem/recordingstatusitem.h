// The status item's double for tests of the windows and controllers that own one: while a
// RecordingStatusBar lives, NewStatusItem makes recording items, which show nothing and
// record the images, highlight mode, clicks and menus they are given; tests click them and
// choose menu items by title.
#pragma once

#include <vector>

#include "statusitem/statusitem.h"

namespace tavro::statusitem {

class RecordingStatusBar;

class RecordingStatusItem : public StatusItem {
 public:
  explicit RecordingStatusItem(double length);
  ~RecordingStatusItem() override;

  void DismissMenu() override;

  // Every image the item has shown, in order: one entry per image given while it is the
  // one shown and per change of highlight (a repeat of the same image counts again).
  const std::vector<StatusImage>& GetShownHistory() const { return shown_; }
  // The titles of every menu popped up, in order, separators left out.
  const std::vector<std::vector<wxString>>& GetMenusPoppedUp() const { return menus_; }

 protected:
  void Show(const StatusImage& image) override;
  void RunMenu(const StatusMenu& menu) override;
  void Choose(size_t index, size_t position) override;

 private:
  std::vector<StatusImage> shown_;
  std::vector<std::vector<wxString>> menus_;
  RecordingStatusBar* bar_ = nullptr;  // null once the bar is gone

  friend class RecordingStatusBar;
  friend std::unique_ptr<StatusItem> NewStatusItem(double length);
};

// Makes NewStatusItem hand out recording items while it lives (one at a time; GUI thread).
class RecordingStatusBar {
 public:
  RecordingStatusBar();
  ~RecordingStatusBar();
  RecordingStatusBar(const RecordingStatusBar&) = delete;
  RecordingStatusBar& operator=(const RecordingStatusBar&) = delete;

  // The items made while it lives that still exist, oldest first.
  const std::vector<RecordingStatusItem*>& GetItems() const { return items_; }
  // The newest of them; null when there is none.
  RecordingStatusItem* GetLastItem() const { return items_.empty() ? nullptr : items_.back(); }
  // How many items it has made, including those gone since.
  int GetItemsMade() const { return made_; }
  // How often ActivateApplication was asked for while it lives.
  int GetActivations() const { return activations_; }

  // The bar that is installed now; null when none.
  static RecordingStatusBar* Current();

 private:
  friend class RecordingStatusItem;
  friend std::unique_ptr<StatusItem> NewStatusItem(double length);
  friend void ActivateApplication();

  std::vector<RecordingStatusItem*> items_;
  int made_ = 0;
  int activations_ = 0;
  RecordingStatusBar* previous_ = nullptr;
};

}  // namespace tavro::statusitem
