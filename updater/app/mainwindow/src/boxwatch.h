// Which boxes (modal dialogs and message boxes) of the program are open, for work that may
// only start when the program could quit at once.
#pragma once

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/tracker.h>

#include <functional>
#include <memory>
#include <vector>

namespace tavro::mainwindow {

// Watches every box the toolkit opens from the time it is made. A box counts as open from
// its opening until it closes, or until it is destroyed: a box that another watcher answered
// without showing it is never reported closed, only destroyed right after.
class BoxWatch : public wxModalDialogHook {
 public:
  // `lastClosed` runs each time the last open box has closed (from inside the closing, so it
  // should only post the work it starts).
  explicit BoxWatch(std::function<void()> lastClosed);
  ~BoxWatch() override;
  BoxWatch(const BoxWatch&) = delete;
  BoxWatch& operator=(const BoxWatch&) = delete;

  // True while a box is open.
  bool AnyOpen() const { return !open_.empty(); }

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  // Told by the box itself when it is destroyed.
  struct OpenBox : wxTrackerNode {
    BoxWatch* watch = nullptr;
    wxDialog* dialog = nullptr;
    void OnObjectDestroy() override;
  };
  void Closed(OpenBox* box, bool unlink);

  std::function<void()> lastClosed_;
  std::vector<std::unique_ptr<OpenBox>> open_;
};

}  // namespace tavro::mainwindow
