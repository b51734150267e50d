// What the status item's tests share: a ZUTaskBarIcon that handles its animation ticks as
// the controller does and records the menu commands it processes, and catalogues loaded
// from a given .mo file.
#pragma once

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/translation.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "eventids/eventids.h"
#include "shell/zutaskbaricon.h"
#include "testsupport/wx_catalogue.h"

namespace tavro::shell::testing {

class RecordingTaskBarIcon : public ZUTaskBarIcon {
 public:
  RecordingTaskBarIcon() {
    Bind(wxEVT_TIMER, &RecordingTaskBarIcon::OnTick, this, ID_ICON_ANIMATION_TIMER);
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent& event) {
          commands.push_back(event.GetId());
          if (onCommand) onCommand(event.GetId());
        },
        ID_OPEN_UPDATER_WINDOW, ID_QUIT_APPLICATION);
  }

  // A tick of the animation timer, delivered at once.
  void Tick() {
    ASSERT_NE(m_animationTimer, nullptr);
    wxTimerEvent event(*m_animationTimer);
    ProcessEvent(event);
  }

  wxTimer* AnimationTimer() const { return m_animationTimer; }
  bool Animating() const { return m_animating; }

  int ticks = 0;
  std::vector<int> commands;
  std::function<void(int id)> onCommand;

 private:
  // As the controller does: frames 0, 1, 2, 3, 0, ...
  void OnTick(wxTimerEvent&) {
    if (frame_ > 3) frame_ = 0;
    SetAnimatedIconFrame(frame_);
    ++frame_;
    ++ticks;
  }
  int frame_ = 0;
};

// Catalogues loaded from a given .mo file (tests/support).
using tavro::testing::ScopedCatalogue;

// A catalogue file (.mo) with the given translations, UTF-8, written byte by byte so that
// it can hold what msgfmt would refuse (empty translations).
std::string MoFileBytes(std::vector<std::pair<std::string, std::string>> entries);

}  // namespace tavro::shell::testing
