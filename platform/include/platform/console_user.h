// The user of the graphical session: the stand-in of the system configuration store's
// console user.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavro::console_user {

// Where ConsoleUser() looks, in this order; tests point them at files of their own.
struct Sources {
  // The login manager's record of the first seat: its ACTIVE_UID line names the user
  // whose session is in front on the screen.
  std::string seatFile = "/run/systemd/seats/seat0";
  // A console login hands this device to the user who logged in.
  std::string consoleDevice = "/dev/console";
  // Folder of the X display sockets; the socket of a display belongs to its session's user.
  std::string displaySocketFolder = "/tmp/.X11-unix";
  // The display this process shows its windows on (":0", "host:1.0"); empty for none.
  // Taken from DISPLAY when the sources are made.
  std::string display = DisplayFromEnvironment();

  static std::string DisplayFromEnvironment();
};

// The name of the user logged in at the screen, from the first source that names one:
// 1. the active session of the seat file (root included: a root login at the screen is
//    one);
// 2. the owner of the socket of `display` when it is a local display (":N" or ":N.S"),
//    root included: whoever owns the display this process uses is the one at it;
// 3. the owner of the console device when it is not root;
// 4. the owner of the lowest-numbered X display socket ("X0", "X1", ...) that is not
//    root's.
// Nothing when no source names a user with an entry in the password database: a machine
// without a graphical session has no console user (3 and 4 never take root, because a
// root-owned console or display socket is what a machine without a logged-in user shows).
std::optional<std::string> ConsoleUser(const Sources& sources = Sources());

// The members of the administrators' group ("sudo" here, which stands for the Mac's "admin"),
// as the group database lists them: a user whose primary group it is, and nobody else names
// it, is not among them.
std::vector<std::string> AdministratorGroupMembers();

// Whether `user` administers this machine: root, or one of `administrators` (the members of
// the administrators' group, AdministratorGroupMembers()). Names are compared as they are.
bool IsAdministrator(const std::string& user, const std::vector<std::string>& administrators);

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
