// The status item in the desktop's system tray: a task-bar icon of the toolkit of its own
// (XEmbed through the toolkit), never the task-bar icon of the item's owner.
#pragma once

#include "statusitem/statusitem.h"

class wxDialog;
class wxTaskBarIcon;

namespace tavro::statusitem {

class TrayStatusItem : public StatusItem {
 public:
  explicit TrayStatusItem(double length);
  ~TrayStatusItem() override;

  void DismissMenu() override;

 protected:
  void Show(const StatusImage& image) override;
  void RunMenu(const StatusMenu& menu) override;
  void Choose(size_t index, size_t position) override;

 private:
  static void Release(wxTaskBarIcon* icon, wxDialog* menuHost);
  wxDialog* MenuHost();

  wxTaskBarIcon* icon_;  // destroyed when the toolkit is idle: a menu may still run on it
  // While the toolkit's menu loop runs on the icon; the icon then outlives a deletion of
  // this item until the loop has returned.
  bool inMenuLoop_ = false;
  wxDialog* menuHost_ = nullptr;  // the menu's window; made on the first menu, goes with the icon
};

}  // namespace tavro::statusitem
