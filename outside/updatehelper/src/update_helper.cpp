// The update tool's steps: wait, copy beside, swap into place, start.
#include "update_helper.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/plist.h"
#include "platform/process.h"
#include "platform/processlist.h"
#include "platform/update_tool_lock.h"
#include "platform/update_tool_session.h"

namespace tavro::updatehelper {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool IsOn(const std::string& v) { return v == "1" || v == "yes" || v == "true"; }

class Log {
 public:
  explicit Log(const std::string& path) {
    if (!path.empty()) file_.open(path, std::ios::app);
  }
  void Line(const std::string& text) {
    if (file_.is_open()) {
      file_ << text << "\n" << std::flush;
    } else {
      std::fprintf(stderr, "ZuvUpdateHelper: %s\n", text.c_str());
    }
  }

 private:
  std::ofstream file_;
};

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutableOf(const std::string& app) {
  std::string name = app.substr(app.rfind('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
    name.resize(name.size() - 4);
  plist::Value info;
  if (plist::ReadFile(app + "/Contents/Info.plist", info) && info.type == plist::Type::Dict) {
    const plist::Value* exe = info.Find("CFBundleExecutable");
    if (exe && exe->type == plist::Type::String && !exe->bytes.empty() &&
        exe->bytes.find('/') == std::string::npos && exe->bytes != "..") {
      name = exe->bytes;
    }
  }
  return app + "/Contents/MacOS/" + name;
}

// What a tree holds, by path below its top: the kind of each entry, a file's size, a link's
// target. Links are never followed.
std::map<std::string, std::string> TreeOf(const std::string& top) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    std::string what = std::to_string(static_cast<int>(st.type()));
    if (st.type() == fs::file_type::regular) what += " " + std::to_string(it->file_size(ec));
    if (st.type() == fs::file_type::symlink)
      what += " " + fs::read_symlink(it->path(), ec).string();
    tree[it->path().lexically_relative(top).string()] = what;
  }
  if (ec) tree["(unreadable)"] = ec.message();
  return tree;
}

// A descriptor closed with its scope.
struct Held {
  explicit Held(int d) : fd(d) {}
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int fd;
};

// The deepest tree the tool copies or removes: far beyond any application's.
constexpr int kDeepestTree = 256;

// The names a folder open at `dir` holds, "." and ".." left out, in the order of their
// inode numbers (as cp reads them: the disk is read in its order, and what was made first
// is copied first).
std::vector<std::string> NamesIn(int dir) {
  std::vector<std::pair<ino_t, std::string>> entries;
  std::vector<std::string> names;
  const int copy = ::dup(dir);
  DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (listing == nullptr) {
    if (copy >= 0) ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") entries.emplace_back(e->d_ino, name);
  }
  ::closedir(listing);
  std::sort(entries.begin(), entries.end());
  for (auto& entry : entries) names.push_back(std::move(entry.second));
  return names;
}

// Removes `name` in the folder open at `dir` with all it holds, as root may where others
// write beside the application: a link is removed itself, a folder is entered only through
// the descriptor its name opened without following a link, and every name is removed
// relative to the folder holding it, so nothing outside is ever reached. True when nothing
// is left at the name.
bool RemoveTreeAt(int dir, const std::string& name, int depth = 0) {
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if ((errno != EISDIR && errno != EPERM) || depth > kDeepestTree) return false;
  const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return false;
  for (const std::string& inner : NamesIn(sub)) RemoveTreeAt(sub, inner, depth + 1);
  ::close(sub);
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// The mode a copied entry gets: the source's, without set-id bits and without write for the
// group and everyone, whatever the image or the caller's umask say.
mode_t CopyMode(const struct stat& st) { return st.st_mode & 0755; }

// Copies the regular file `name` from the folder open at `from` into the one open at `to`,
// made there anew (O_EXCL, never through a link). False with the reason in `why`.
bool CopyFileAt(int from, int to, const std::string& name, std::string* why) {
  const int in = ::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "cannot read " + name;
    if (in >= 0) ::close(in);
    return false;
  }
  const int out =
      ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    *why = "cannot make " + name + " (" + std::strerror(errno) + ")";
    ::close(in);
    return false;
  }
  bool whole = tavro::atomicfile::CopyAll(in, out);
  if (whole && ::fchmod(out, CopyMode(st)) != 0) whole = false;
  if (::close(out) != 0) whole = false;
  ::close(in);
  if (!whole) *why = "cannot write " + name + " (" + std::strerror(errno) + ")";
  return whole;
}

// Copies what the folder open at `from` holds into the empty folder open at `to`, as
// `cp -R -P` would: folders, regular files, and links as links; anything else is refused.
// Every name is made anew relative to a folder this copy made, and each folder stays 0700
// until it is filled: inside the copy's top (0700, root's) nobody else can reach anything
// while it is built. False with the failing name in `why`.
bool CopyTreeInto(int from, int to, const std::string& where, std::string* why, int depth = 0) {
  if (depth > kDeepestTree) {
    *why = where + " is nested too deep";
    return false;
  }
  for (const std::string& name : NamesIn(from)) {
    const std::string path = where + "/" + name;
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *why = "cannot read " + path;
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      if (!CopyFileAt(from, to, name, why)) {
        *why = where + "/" + *why;
        return false;
      }
    } else if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
      const ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size() ||
          ::symlinkat(std::string(target.data(), static_cast<size_t>(n)).c_str(), to,
                      name.c_str()) != 0) {
        *why = "cannot copy the link " + path;
        return false;
      }
    } else if (S_ISDIR(st.st_mode)) {
      const int in = ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int out =
          ::mkdirat(to, name.c_str(), 0700) == 0
              ? ::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
              : -1;
      bool copied = false;
      if (in >= 0 && out >= 0)
        copied = CopyTreeInto(in, out, path, why, depth + 1);
      else
        *why = "cannot copy the folder " + path;
      const bool moded = copied && ::fchmod(out, CopyMode(st)) == 0;
      if (in >= 0) ::close(in);
      if (out >= 0) ::close(out);
      if (!moded) {
        if (copied) *why = "cannot set the mode of " + path;
        return false;
      }
    } else {
      *why = path + " is neither a file, a folder nor a link";
      return false;
    }
  }
  return true;
}

// The user an update run with rights was asked for (pkexec names it), and that user's session
// as the updater that asked had it: the updater is started again as that user, in that
// session, never as root.
struct StartAs {
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::vector<std::string> environment;
};

// A file mode as ls and chmod write it.
std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// Reads the session file `path` as the user `as` names, the way that user would: in a child
// that has given up root's rights for that user's, opening no link, taking only a regular
// file of that user's alone (one name, no one else may read or write it), and removes it once
// read, so that it serves one start. Answers its text, or nothing with the reason in `why`.
std::optional<std::string> ReadSessionAs(const std::string& path, const StartAs& as,
                                         std::string* why) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    auto answer = [&](char kind, const std::string& text) {
      const std::string message = kind + text;
      size_t done = 0;
      while (done < message.size()) {
        const ssize_t n = ::write(pipe[1], message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::_exit(0);
    };
    if (::setgroups(as.groups.size(), as.groups.data()) != 0 ||
        ::setresgid(as.gid, as.gid, as.gid) != 0 || ::setresuid(as.uid, as.uid, as.uid) != 0 ||
        ::geteuid() != as.uid)
      answer('!', "cannot become user " + std::to_string(as.uid));
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) answer('!', "cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) answer('!', path + " is not a regular file");
    if (st.st_uid != as.uid || st.st_nlink != 1 || (st.st_mode & 077) != 0)
      answer('!', path + " is not the user's alone (owner " + std::to_string(st.st_uid) +
                      ", links " + std::to_string(st.st_nlink) + ", mode " +
                      Octal(st.st_mode & 0777) + ")");
    if (static_cast<size_t>(st.st_size) > update_tool_session::kLargestFile)
      answer('!', path + " is too large");
    std::string text;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      if (text.size() > update_tool_session::kLargestFile) answer('!', path + " is too large");
    }
    ::close(fd);
    (void)::unlink(path.c_str());  // as the user: only what the user may remove anyway
    answer('=', text);
  }
  ::close(pipe[1]);
  std::string message;
  if (child > 0) {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      message.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(pipe[0]);
  if (message.empty()) {
    *why = child < 0 ? "cannot start the reader" : "the reader ended without a word";
    return std::nullopt;
  }
  if (message[0] != '=') {
    *why = message.substr(1);
    return std::nullopt;
  }
  return message.substr(1);
}

// The user `uid`, their groups and home, and their session as the asking updater left it in
// the session file `sessionPath`: the updater may have quit long before (a prompt for the
// rights lasts as long as the user takes), so nothing of it is read from its process.
StartAs SessionOf(uid_t uid, const std::string& sessionPath, Log& log) {
  StartAs as;
  as.drop = true;
  as.uid = uid;
  as.gid = static_cast<gid_t>(uid);
  std::string home = "/", name;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    as.gid = found->pw_gid;
    name = found->pw_name;
    if (found->pw_dir && *found->pw_dir) home = found->pw_dir;
    int count = 64;
    std::vector<gid_t> groups(count);
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
      groups.resize(count);
      if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) count = 0;
    }
    groups.resize(count);
    as.groups = groups;
  }
  if (as.groups.empty()) as.groups = {as.gid};
  std::map<std::string, std::string> env{{"HOME", home}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  if (!name.empty()) env["USER"] = env["LOGNAME"] = name;
  std::string why;
  const std::optional<std::string> text =
      sessionPath.empty() ? std::nullopt : ReadSessionAs(sessionPath, as, &why);
  if (text) {
    for (const std::string& e : update_tool_session::EntriesOf(*text)) {
      const size_t eq = e.find('=');
      env[e.substr(0, eq)] = e.substr(eq + 1);
    }
    log.Line("the session of user " + std::to_string(uid) + " read from " + sessionPath);
  } else {
    log.Line("no session of user " + std::to_string(uid) + " to start the updater in: " +
             (sessionPath.empty() ? std::string("no session file") : why));
  }
  for (const auto& [key, value] : env) as.environment.push_back(key + "=" + value);
  return as;
}

// Waits (until `deadline`) for the process `pid` to end, and answers whether it has. With
// `asker`, only a process of that user is waited for: the pid of an updater that quit during a
// long prompt may have been taken by another's process since. The process is held by a
// descriptor while its user is read, so the user read is of the process then waited for.
bool WaitForEnd(pid_t pid, std::optional<uid_t> asker,
                std::chrono::steady_clock::time_point deadline, Log& log) {
  const int held = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (held < 0) {
    if (errno == ESRCH) return true;
    // No process descriptors here: only the pid is left to watch.
    while (!processlist::HasEnded(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return processlist::HasEnded(pid);
  }
  // Readable once the process it holds has ended (a zombie included).
  auto endedBy = [held](int ms) {
    struct pollfd p {
      held, POLLIN, 0
    };
    return ::poll(&p, 1, ms) != 0;
  };
  if (asker) {
    const long owner = processlist::RealUserOf(pid);
    if (endedBy(0)) {
      ::close(held);
      return true;
    }
    if (owner != static_cast<long>(*asker)) {
      log.Line("process " + std::to_string(pid) + " is not user " + std::to_string(*asker) +
               "'s; not waiting for it");
      ::close(held);
      return true;
    }
  }
  bool ended = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (ended = endedBy(static_cast<int>(left.count() + 1)))) break;
  }
  ::close(held);
  return ended;
}

// Starts argv detached, as `as` says: with its user, groups and environment only, in its
// home. Answers the started process's id, or -1.
pid_t StartAsUser(const std::vector<std::string>& argv, const StartAs& as) {
  if (!as.drop) return process::StartDetached(argv);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string home = "/";
  for (const auto& e : as.environment) {
    envp.push_back(const_cast<char*>(e.c_str()));
    if (e.rfind("HOME=", 0) == 0) home = e.substr(5);
  }
  envp.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle == 0) {
    // The middle process only forks the real child and ends, so nobody has to reap it.
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
      }
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      // Rights are given up for good before anything of the user's is used: groups first,
      // then the group, then the user; a step that fails starts nothing.
      if (::setgroups(as.groups.size(), as.groups.data()) != 0 ||
          ::setresgid(as.gid, as.gid, as.gid) != 0 || ::setresuid(as.uid, as.uid, as.uid) != 0 ||
          ::getuid() != as.uid || ::geteuid() != as.uid || (as.uid != 0 && ::setuid(0) == 0))
        ::_exit(127);
      if (::chdir(home.c_str()) != 0) (void)!::chdir("/");
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    (void)!::write(report[1], &child, sizeof child);
    ::_exit(child < 0 ? 1 : 0);
  }
  ::close(report[1]);
  pid_t child = -1;
  if (middle > 0) {
    if (::read(report[0], &child, sizeof child) != sizeof child) child = -1;
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(report[0]);
  return child;
}

}  // namespace

Settings LoadSettings(const std::string& toolPath,
                      const std::function<const char*(const char*)>& getenv) {
  Settings s;
  auto apply = [&s](const std::string& key, const std::string& value) {
    if (key == "fail") s.fail = IsOn(value);
    if (key == "delay_ms") s.delayMs = std::atoi(value.c_str());
    if (key == "no_start") s.noStart = IsOn(value);
    if (key == "log") s.logPath = value;
    if (key == "cut_after_swap") s.cutAfterSwap = IsOn(value);
    if (key == "lock_wait_ms") s.lockWaitMs = std::atoi(value.c_str());
  };
  size_t slash = toolPath.rfind('/');
  s.sessionPath = update_tool_session::PathBeside(toolPath);
  if (slash != std::string::npos) {
    std::ifstream conf(toolPath.substr(0, slash) + "/updatehelper.conf");
    std::string line;
    while (std::getline(conf, line)) {
      line = Trim(line);
      size_t eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      apply(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
  }
  const std::pair<const char*, const char*> vars[] = {
      {"TAVRO_UPDATEHELPER_FAIL", "fail"},
      {"TAVRO_UPDATEHELPER_DELAY_MS", "delay_ms"},
      {"TAVRO_UPDATEHELPER_NO_START", "no_start"},
      {"TAVRO_UPDATEHELPER_LOG", "log"},
      {"TAVRO_UPDATEHELPER_CUT_AFTER_SWAP", "cut_after_swap"},
      {"TAVRO_UPDATEHELPER_LOCK_WAIT_MS", "lock_wait_ms"},
  };
  for (const auto& [var, key] : vars) {
    if (const char* v = getenv(var); v && *v) apply(key, v);
  }
  if (s.delayMs < 0) s.delayMs = 0;
  if (s.lockWaitMs < 0) s.lockWaitMs = 0;
  // pkexec names the user who asked; only digits name one.
  if (const char* v = getenv("PKEXEC_UID");
      v && *v && std::strlen(v) < 11 && std::strspn(v, "0123456789") == std::strlen(v)) {
    const unsigned long uid = std::strtoul(v, nullptr, 10);
    if (uid < 0xffffffffUL) s.askedBy = static_cast<uid_t>(uid);
  }
  return s;
}

int Run(const std::vector<std::string>& args, const Settings& settings) {
  Log log(settings.logPath);
  std::string line = "started:";
  for (const auto& a : args) line += " [" + a + "]";
  log.Line(line);
  if (args.size() != 5 || args[0] != "-update") {
    log.Line("usage: ZuvUpdateHelper -update <pid> <new app> <installed app> <old version>");
    return 2;
  }
  char* end = nullptr;
  long pid = std::strtol(args[1].c_str(), &end, 10);
  const std::string& newApp = args[2];
  const std::string& installed = args[3];
  const std::string& oldVersion = args[4];
  if (args[1].empty() || *end != '\0' || pid < 2 || newApp.empty() || installed.empty() ||
      installed[0] != '/' || installed.back() == '/') {
    log.Line("wrong arguments");
    return 2;
  }

  // Run with rights for someone else (pkexec names who asked), the updater is started again
  // as that user in the session the asking updater left beside this tool.
  StartAs startAs;
  std::optional<uid_t> asker;
  if (::geteuid() == 0 && settings.askedBy && *settings.askedBy != 0) {
    asker = settings.askedBy;
    startAs = SessionOf(*settings.askedBy, settings.sessionPath, log);
    log.Line("will start the updater as user " + std::to_string(*settings.askedBy));
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  log.Line(WaitForEnd(static_cast<pid_t>(pid), asker, deadline, log)
               ? "process " + args[1] + " ended"
               : "process " + args[1] + " still runs; going on");
  if (settings.delayMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.delayMs));
  if (settings.fail) {
    log.Line("failing as asked");
    return 1;
  }
  // From here on the updater has quit for this tool: a failure starts the installed copy
  // again, told that its self-update failed, so the user is not left without an updater
  // and the work it handed over is taken up again.
  auto failed = [&](const std::string& why) {
    log.Line(why);
    if (settings.noStart) return 1;
    const std::string exe = ExecutableOf(installed);
    const pid_t again =
        StartAsUser({exe, "-selfupdate", "-oldtrqx", oldVersion, "-selfupdatefailed"}, startAs);
    log.Line(again > 0 ? "started the installed " + exe + " again" : "cannot start " + exe);
    return 1;
  };
  if (!IsDir(newApp)) return failed("no new application at " + newApp);
  const size_t slash = installed.rfind('/');
  const std::string folder = slash == 0 ? "/" : installed.substr(0, slash);
  const std::string staging = update_tool_lock::HiddenCopyPath(installed);
  if (!IsDir(folder)) {
    log.Line("no folder " + folder);
    return 1;
  }
  // The hidden copy beside the installed application is this tool's only while it holds the
  // lock that the updater's start honours too: another tool at work on it is waited for, and
  // nothing there is touched without the lock.
  std::string why;
  bool busy = false;
  const update_tool_lock::Lock lock = update_tool_lock::Take(
      installed, std::chrono::milliseconds(settings.lockWaitMs),
      [&] { log.Line("another update tool works on " + staging + "; waiting for it"); }, &why,
      &busy);
  if (!lock.held()) {
    return failed(busy ? "another update tool still works on " + staging + " after " +
                             std::to_string(settings.lockWaitMs / 1000) + " s; not replaced"
                       : "cannot lock " + update_tool_lock::LockPath(installed) + ": " + why +
                             "; not replaced");
  }
  // Beside the installed one first: the swap into place then never crosses file systems.
  // Others than root may write that folder (its group, a plain owner): everything there is
  // done relative to the folder's descriptor without following a link, and the copy is built
  // in a folder of this tool's own, 0700, that nobody else can enter while it is filled.
  const std::string name = installed.substr(slash + 1);
  const std::string hidden = staging.substr(staging.rfind('/') + 1);
  const Held dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return failed("copy failed: cannot open " + folder);
  // What a cut tool left there goes first.
  if (!RemoveTreeAt(dir.fd, hidden)) return failed("copy failed: cannot remove " + staging);
  const Held source(::open(newApp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const Held copy(
      ::mkdirat(dir.fd, hidden.c_str(), 0700) == 0
          ? ::openat(dir.fd, hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
          : -1);
  std::string copyWhy = "cannot make " + staging + " (" + std::strerror(errno) + ")";
  // What was opened must be the folder just made: this tool's, 0700, empty.
  struct stat made {};
  struct stat top {};
  bool copied = source.fd >= 0 && copy.fd >= 0 && ::fstat(copy.fd, &made) == 0 &&
                ::fstat(source.fd, &top) == 0 && S_ISDIR(made.st_mode) &&
                made.st_uid == ::geteuid() && (made.st_mode & 07777) == 0700 &&
                NamesIn(copy.fd).empty();
  if (copied) copied = CopyTreeInto(source.fd, copy.fd, staging, &copyWhy);
  if (!copied) {
    RemoveTreeAt(dir.fd, hidden);
    return failed("copy failed: " + copyWhy);
  }
  // Only a whole copy is swapped in: whatever took part of it meanwhile, the installed
  // application stays. The copy is read through its descriptor, wherever its name went.
  if (TreeOf("/proc/self/fd/" + std::to_string(copy.fd)) != TreeOf(newApp)) {
    RemoveTreeAt(dir.fd, hidden);
    return failed("copy incomplete: " + staging + " is not what " + newApp + " holds");
  }
  // Its contents are root's and nobody else may write them: the top opens as the new one's.
  if (::fchmod(copy.fd, CopyMode(top)) != 0) {
    RemoveTreeAt(dir.fd, hidden);
    return failed("copy failed: cannot set the mode of " + staging);
  }
  struct stat before {};
  const bool replacing =
      ::fstatat(dir.fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(before.st_mode);
  if (::renameat2(dir.fd, hidden.c_str(), dir.fd, name.c_str(),
                  replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
    const std::string why =
        std::string(replacing ? "swap" : "rename") + " failed: " + std::strerror(errno);
    RemoveTreeAt(dir.fd, hidden);
    if (!replacing) {
      log.Line(why);
      return 1;
    }
    return failed(why);
  }
  // Another who may write the folder may have moved the copy away and put something of
  // theirs at its name before the swap: what now stands in place must be the copy made here,
  // else the swap is undone (what stood in place goes back) and nothing more is touched.
  struct stat placed {};
  if (::fstatat(dir.fd, name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 ||
      placed.st_dev != made.st_dev || placed.st_ino != made.st_ino) {
    if (replacing) (void)::renameat2(dir.fd, hidden.c_str(), dir.fd, name.c_str(), RENAME_EXCHANGE);
    return failed("swap failed: " + installed + " is not the copy this tool made");
  }
  if (replacing && settings.cutAfterSwap) {
    log.Line("cut after the swap, as asked");
    ::_exit(137);
  }
  if (replacing) RemoveTreeAt(dir.fd, hidden);  // now the old application
  log.Line("replaced " + installed);
  if (settings.noStart) {
    log.Line("not starting, as asked");
    return 0;
  }
  const std::string exe = ExecutableOf(installed);
  pid_t started = StartAsUser({exe, "-selfupdate", "-oldtrqx", oldVersion}, startAs);
  log.Line(started > 0 ? "started " + exe : "cannot start " + exe);
  return started > 0 ? 0 : 1;
}

}  // namespace tavro::updatehelper
