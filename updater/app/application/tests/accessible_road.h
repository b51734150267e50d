// The program's windows as a screen reader reads them: a session bus of the test's own, on
// which the program (it inherits the test's environment) publishes its windows to the
// desktop's accessibility service, and the texts and controls read back from it. A test that
// includes it is added with ACCESSIBLE (tavro_add_updater_program_test), which links at-spi.
#pragma once

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/program_guard.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/wx_gui_environment.h"

namespace tavro::application::testing {

// A session bus of the test's own, up before the toolkit starts here: the program, which
// inherits the test's environment, publishes its windows through it to the accessibility
// service, whose bus it starts on demand; the test reads them back the same way. Register it
// (AddGlobalTestEnvironment) before the toolkit's environment. It guards the program first
// (GuardThisProgram), so that the bus, what it starts and its folder go with the program
// however it ends.
class SessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string unguarded;
    ASSERT_TRUE(tavro::testing::GuardThisProgram(&unguarded)) << unguarded;
    folder_ = std::make_unique<tavro::testing::TempDir>("program-session-bus");
    const std::string address = "unix:path=" + folder_->path() + "/bus";
    // The accessibility service's bus puts its socket in the user's runtime folder, or the
    // user's cache folder where none is set: one for every test of the user. A test beside
    // this one ending its service would take that socket away, so the service gets a runtime
    // folder of this test's own.
    const std::string runtime = folder_->path() + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0) << "the runtime folder " << runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    tavro::process::Options options;
    options.captureOutput = false;
    ASSERT_TRUE(daemon_.Start(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, options))
        << "dbus-daemon cannot start";
    ASSERT_TRUE(tavro::testing::WaitFor(
        [this] { return ::access((folder_->path() + "/bus").c_str(), F_OK) == 0; },
        tavro::testing::kSignBound))
        << "the session bus did not come up";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    daemon_.Stop(SIGTERM);
    daemon_.Wait();
  }

 private:
  std::unique_ptr<tavro::testing::TempDir> folder_;  // made under the guard
  tavro::process::Child daemon_;
};

// One window of the program as the accessibility service reports it.
struct ReadWindow {
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::string name;                  // the window's title
  wxRect rect;                       // where it lies on the screen
  std::vector<std::string> labels;   // the texts of its labels on the screen, in tree order
  std::vector<wxRect> bareControls;  // on the screen, neither label nor container: the
                                     // controls the program draws itself (its buttons)
};

// Where `node` lies on the screen; empty when it has no place there.
inline wxRect ExtentsOf(AtspiAccessible* node) {
  wxRect rect;
  if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
    if (AtspiRect* extents =
            atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
      if (extents->width > 0 && extents->height > 0)
        rect = wxRect(extents->x, extents->y, extents->width, extents->height);
      g_free(extents);
    }
    g_object_unref(component);
  }
  return rect;
}

// What `node` and those below it show: label texts and the leaves that are no label, each
// only while on the screen (a hidden control keeps its place in the tree).
inline void ReadNode(AtspiAccessible* node, int depth, ReadWindow* window) {
  if (depth > 12) return;
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool showing = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  if (states != nullptr) g_object_unref(states);
  if (!showing && depth > 0) return;
  const AtspiRole role = atspi_accessible_get_role(node, nullptr);
  const gint count = atspi_accessible_get_child_count(node, nullptr);
  if (role == ATSPI_ROLE_LABEL) {
    gchar* name = atspi_accessible_get_name(node, nullptr);
    if (name != nullptr && *name != '\0') window->labels.emplace_back(name);
    g_free(name);
  } else if (count == 0 && depth > 0) {
    const wxRect rect = ExtentsOf(node);
    if (!rect.IsEmpty()) window->bareControls.push_back(rect);
  }
  for (gint i = 0; i < count; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
      ReadNode(child, depth + 1, window);
      g_object_unref(child);
    }
  }
}

// The windows that process `pid` shows, as the accessibility service reports them now; none
// when the service cannot be reached.
inline std::vector<ReadWindow> ReadWindowsOf(pid_t pid) {
  static const bool started = atspi_init() <= 1;
  std::vector<ReadWindow> windows;
  if (!started) return windows;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return windows;
  atspi_accessible_clear_cache(desktop);
  const gint applications = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint a = 0; a < applications; ++a) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, a, nullptr);
    if (application == nullptr) continue;
    if (atspi_accessible_get_process_id(application, nullptr) == static_cast<guint>(pid)) {
      const gint count = atspi_accessible_get_child_count(application, nullptr);
      for (gint w = 0; w < count; ++w) {
        AtspiAccessible* node = atspi_accessible_get_child_at_index(application, w, nullptr);
        if (node == nullptr) continue;
        ReadWindow window;
        window.role = atspi_accessible_get_role(node, nullptr);
        window.rect = ExtentsOf(node);
        gchar* name = atspi_accessible_get_name(node, nullptr);
        window.name = name != nullptr ? name : "";
        g_free(name);
        ReadNode(node, 0, &window);
        windows.push_back(std::move(window));
        g_object_unref(node);
      }
    }
    g_object_unref(application);
  }
  g_object_unref(desktop);
  return windows;
}

// The label texts of the message boxes (role "alert") that process `pid` shows now.
inline std::vector<std::string> AlertTexts(pid_t pid) {
  std::vector<std::string> texts;
  for (const ReadWindow& window : ReadWindowsOf(pid))
    if (window.role == ATSPI_ROLE_ALERT)
      texts.insert(texts.end(), window.labels.begin(), window.labels.end());
  return texts;
}

// `text` with each run of white space (a wrapped label's line breaks among them) as one space.
inline std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Whether one of the window's labels reads `text` (wrapped or not).
inline bool Says(const ReadWindow& window, const std::string& text) {
  return std::any_of(window.labels.begin(), window.labels.end(),
                     [&](const std::string& label) { return OneLine(label) == OneLine(text); });
}

// The size and place of `rect`, for a failure's message.
inline std::string Placed(const wxRect& rect) {
  return std::to_string(rect.width) + "x" + std::to_string(rect.height) + " at " +
         std::to_string(rect.x) + "," + std::to_string(rect.y);
}

// What was read, for a failure's message.
inline std::string Described(const std::vector<ReadWindow>& windows) {
  std::string out;
  for (const ReadWindow& window : windows) {
    out += "[\"" + window.name + "\" " + Placed(window.rect) + ":";
    for (const std::string& label : window.labels) out += " \"" + label + "\"";
    for (const wxRect& control : window.bareControls) out += " (" + Placed(control) + ")";
    out += "] ";
  }
  return out.empty() ? "nothing" : out;
}

}  // namespace tavro::application::testing
