// The user of the graphical session: the stand-in of the system configuration store's
// console user.
#pragma once

#include <optional>
#include <string>

namespace tavro::console_user {

// Where ConsoleUser() looks, in this order; tests point them at files of their own.
struct Sources {
  // A console login hands this device to the user who logged in.
  std::string consoleDevice = "/dev/console";
  // Folder of the X display sockets; the socket of a display belongs to its session's user.
  std::string displaySocketFolder = "/tmp/.X11-unix";
};

// The name of the user who owns the graphical session: the owner of the console device
// when it is not root, else the owner of the lowest-numbered X display socket ("X0",
// "X1", ...) that is not root's. Nothing when neither names a user with an entry in the
// password database: a machine without a graphical session has no console user (root is
// never taken for one, because a root-owned console is what a machine without a logged-in
// user shows).
std::optional<std::string> ConsoleUser(const Sources& sources = Sources());

// True for a name that can be a user name and nothing more: 1 to 32 characters of letters,
// digits, ".", "_" and "-", not beginning with "-" or ".". Names from outside are checked
// with it before they become part of a path.
bool IsPlainUserName(const std::string& name);

// Test double: while one is alive, ConsoleUser() answers `user`. Scopes nest.
class ScopedConsoleUser {
 public:
  explicit ScopedConsoleUser(std::optional<std::string> user);
  ~ScopedConsoleUser();
  ScopedConsoleUser(const ScopedConsoleUser&) = delete;
  ScopedConsoleUser& operator=(const ScopedConsoleUser&) = delete;

 private:
  bool hadPrevious_;
  std::optional<std::string> previous_;
};

}  // namespace tavro::console_user
