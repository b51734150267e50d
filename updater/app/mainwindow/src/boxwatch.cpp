// Which boxes of the program are open.
#include "boxwatch.h"

#include <algorithm>

namespace tavro::mainwindow {

// Registering here makes the toolkit call Enter and Exit for every box from now on; the destructor
// unregisters before anything else is torn down.
BoxWatch::BoxWatch(std::function<void()> lastClosed) : lastClosed_(std::move(lastClosed)) {
  Register();
}

BoxWatch::~BoxWatch() {
  Unregister();
  // Each box still open drops its node, so a box destroyed after the watch never calls
  // OnObjectDestroy on a freed watch.
  for (auto& box : open_) box->dialog->RemoveNode(box.get());
}

int BoxWatch::Enter(wxDialog* dialog) {
  auto box = std::make_unique<OpenBox>();
  box->watch = this;
  box->dialog = dialog;
  // The tracker node gives a second way out: OnObjectDestroy reports a box destroyed without ever
  // passing through Exit.
  dialog->AddNode(box.get());
  open_.push_back(std::move(box));
  // wxID_NONE lets the box go on and show as usual.
  return wxID_NONE;
}

void BoxWatch::Exit(wxDialog* dialog) {
  const auto it = std::find_if(open_.begin(), open_.end(),
                               [dialog](const auto& box) { return box->dialog == dialog; });
  // A box already removed through its destruction is not found and changes nothing.
  if (it != open_.end()) Closed(it->get(), true);
}

void BoxWatch::OpenBox::OnObjectDestroy() {
  // The box has already taken this node off its list.
  watch->Closed(this, false);
}

void BoxWatch::Closed(OpenBox* box, bool unlink) {
  if (unlink) box->dialog->RemoveNode(box);
  open_.erase(std::find_if(open_.begin(), open_.end(),
                           [box](const auto& open) { return open.get() == box; }));
  // This runs on every drop to zero; with two boxes open it runs once, when the second closes.
  if (open_.empty() && lastClosed_) lastClosed_();
}

}  // namespace tavro::mainwindow
