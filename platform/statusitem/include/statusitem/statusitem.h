// The menu-bar status item: an image, a highlighted image shown while its menu is up, an
// action run by a click, and a menu of titles popped up under it. On Linux the item is an
// icon in the desktop's system tray (a task-bar icon of the toolkit of its own); while a
// RecordingStatusBar (recordingstatusitem.h) lives, new items only record what they are
// given. Everything here runs on the GUI thread.
#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>
#include <wx/window.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tavro::statusitem {

// An image made from PNG data, drawn at a size of its own (one point is one pixel here).
class StatusImage {
 public:
  // No image: IsOk() is false.
  StatusImage() = default;

  // Decodes `length` bytes of PNG data at `data`. The image is not ok when the bytes are
  // not a whole PNG image (null, empty, damaged or of another format) or one wider or
  // higher than 1024 pixels; nothing else happens then. `name` tells images apart in logs
  // and tests.
  static StatusImage FromPng(const unsigned char* data, size_t length, const wxString& name = {});

  bool IsOk() const { return image_.IsOk(); }
  const wxString& GetName() const { return name_; }
  // The image as decoded, at its own pixel size.
  const wxImage& GetImage() const { return image_; }
  // The size it is drawn at: the decoded size until SetSize.
  wxSize GetSize() const { return size_; }
  void SetSize(const wxSize& size) { size_ = size; }
  // The image scaled to GetSize(), as the item shows it; not ok when this image is not.
  wxImage Drawn() const;

  // Same name, pixels and drawn size.
  bool SameAs(const StatusImage& other) const;

 private:
  wxString name_;
  wxImage image_;
  wxSize size_;
};

// A menu of the status item: titled items and separators, in order.
class StatusMenu {
 public:
  // Called with the chosen item's title.
  using Chosen = std::function<void(const wxString& title)>;

  struct Entry {
    wxString title;  // empty for a separator
    bool separator = false;
    Chosen chosen;
  };

  void AddItem(const wxString& title, Chosen chosen);
  void AddSeparator();

  const std::vector<Entry>& GetEntries() const { return entries_; }
  // The items' titles, separators left out.
  std::vector<wxString> GetTitles() const;

 private:
  std::vector<Entry> entries_;
};

class StatusItem {
 public:
  virtual ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // The length asked for at creation, in points; a tray may give the item another width.
  double GetLength() const { return length_; }

  // The image, and the highlighted image shown in highlight mode while the menu is up. An
  // image that is not ok is refused (false) and the item keeps what it had.
  bool SetImage(const StatusImage& image);
  bool SetAlternateImage(const StatusImage& image);
  const StatusImage& GetImage() const { return image_; }
  const StatusImage& GetAlternateImage() const { return alternateImage_; }
  void SetHighlightMode(bool on);
  bool GetHighlightMode() const { return highlightMode_; }
  // What the user sees now: the highlighted image while the menu is up in highlight mode
  // (when there is one), else the image.
  const StatusImage& GetShownImage() const;

  // What a click on the item runs; no menu is attached to the item, so every click, with
  // either button, goes here.
  void SetAction(std::function<void()> action);
  // The user's click on the item: runs the action.
  void Click();

  // Pops `menu` up under the item. The tray's item returns when the menu has closed, after
  // a chosen item's handler has run; a recording item keeps the menu up until
  // ChooseByTitle or DismissMenu. The handler may delete the item.
  void PopUpMenu(const StatusMenu& menu);
  bool IsMenuShown() const { return menuShown_; }
  // The titles of the menu that is up; empty when none is.
  std::vector<wxString> GetShownMenuTitles() const;
  // Chooses the item of the menu that is up whose title is exactly `title`, as the user
  // would (the tray's item through the keyboard, so the choice arrives with the toolkit's
  // next events). False, with nothing done, when no menu is up or no item has that title.
  bool ChooseByTitle(const wxString& title);
  // Closes the menu that is up without a choice (the user's Escape).
  virtual void DismissMenu() = 0;

 protected:
  explicit StatusItem(double length);

  // Shows `image` in the item, drawn at its size.
  virtual void Show(const StatusImage& image) = 0;
  // Shows the menu: returns when it has closed (tray) or at once (recording).
  virtual void RunMenu(const StatusMenu& menu) = 0;
  // Chooses entry `index` of the shown menu, the `position`-th item when separators are
  // not counted.
  virtual void Choose(size_t index, size_t position) = 0;

  // For the implementations: the user chose entry `index` of the shown menu. The menu
  // closes, then the entry's handler runs; the item may be gone when this returns.
  void EntryChosen(size_t index);
  // The shown menu closed; safe to call more than once.
  void MenuClosed();
  // Shared with callbacks that may outlive the item: false once it is gone.
  std::weak_ptr<bool> Alive() const { return alive_; }

 private:
  void Refresh();

  const double length_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  StatusImage image_;
  StatusImage alternateImage_;
  bool highlightMode_ = false;
  std::function<void()> action_;
  bool menuShown_ = false;
  StatusMenu shownMenu_;
};

// A new item in the status bar (the tray) with the given length in points; a recording
// item while a RecordingStatusBar lives.
std::unique_ptr<StatusItem> NewStatusItem(double length);

// Brings the application to the front, ignoring other applications: raises its shown
// top-level windows, its open modal boxes in front (KeepModalBoxesInFront). While a
// RecordingStatusBar lives it is only counted.
void ActivateApplication();

// Puts the program's open modal boxes (its own modal dialogs and the toolkit's native
// message boxes) in front of all its other windows, the ones that stay on top included, so
// that a window opened after a box cannot cover it: the user can still answer the box.
// Holds with a window manager and without one (where the order in which windows are raised
// is all there is). Does nothing when no modal box is open.
void KeepModalBoxesInFront();

// From now on, each time the top-level `window` comes on the screen, the open modal boxes
// are put in front of it (KeepModalBoxesInFront): a window manager places a window only
// when it gets to it, after the program has asked for it to be shown. For a window that
// shows itself, such as a warning, while a box may be waiting.
void KeepModalBoxesInFrontOf(wxWindow* window);

}  // namespace tavro::statusitem
