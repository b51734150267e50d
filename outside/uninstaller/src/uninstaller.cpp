// The uninstaller stand-in: installed applications and drivers from a JSON fixture.
#include "uninstaller/uninstaller.h"

#include "driver_forms.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths.h"

namespace tavro::uninstaller {

namespace {

using Json = nlohmann::ordered_json;

std::string Resolve(const std::string& dir, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return dir + "/" + path;
}

void AppendLog(const std::string& logPath, const std::vector<std::string>& args) {
  if (logPath.empty()) return;
  // One JSON array per call: every argument survives whatever characters it holds.
  const std::string line = Json(args).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

bool LoadFixture(const std::string& path, Json& fixture, std::string& err) {
  if (path.empty()) {
    fixture = Json::object();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err += "Tavro Software Uninstaller: cannot read " + path + "\n";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  fixture = Json::parse(text.str(), nullptr, false);
  if (fixture.is_discarded() || !fixture.is_object()) {
    err += "Tavro Software Uninstaller: " + path + " is not a JSON object\n";
    return false;
  }
  return true;
}

std::string Text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

void InstalledApps(const Json& fixture, std::string& out) {
  const auto it = fixture.find("installedApps");
  if (it == fixture.end() || !it->is_array()) return;
  for (const auto& line : *it) out += Text(line) + "\n";
}

// INI text as the updater's reader takes it: a group per driver, its keys in fixture
// order. Plug-in paths are macOS paths in the fixture and come out as file-system paths
// beneath the system root, as the updater then opens them.
void InstalledDrivers(const Json& fixture, std::string& out) {
  const auto it = fixture.find("installedDrivers");
  if (it == fixture.end() || !it->is_array()) return;
  for (const auto& driver : *it) {
    if (!driver.is_object()) continue;
    out += "[" + Text(driver.value("name", Json(""))) + "]\n";
    for (const auto& [key, value] : driver.items()) {
      if (key == "name") continue;
      std::string text = Text(value);
      if (key == "plugins" && !text.empty() && text[0] == '/') text = paths::MapPath(text);
      out += key + "=" + text + "\n";
    }
  }
}

}  // namespace

Settings LoadSettings(const std::string& executableDir) {
  Settings s;
  std::ifstream conf(executableDir + "/uninstaller.conf");
  std::string line;
  while (std::getline(conf, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "fixture") s.fixturePath = Resolve(executableDir, value);
    if (key == "log") s.logPath = Resolve(executableDir, value);
  }
  if (const char* f = std::getenv("TAVRO_UNINSTALLER_FIXTURE"); f != nullptr && *f != '\0')
    s.fixturePath = f;
  if (const char* l = std::getenv("TAVRO_UNINSTALLER_LOG"); l != nullptr && *l != '\0')
    s.logPath = l;
  return s;
}

int Run(const std::vector<std::string>& args, const Settings& settings, std::string& out,
        std::string& err) {
  AppendLog(settings.logPath, args);
  // The installer's own forms ("-S"): see driver_forms.h.
  if (!args.empty() && args[0] == "-S") return RunDriverForms(args, out, err);

  std::string command;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-s" && i + 1 < args.size()) {
      ++i;  // the user: every user sees the same installation here
    } else if (args[i] == "-getInstalledApps" || args[i] == "-getInstalledDriversDetails") {
      command = args[i].substr(1);
    } else {
      err += "Tavro Software Uninstaller: unknown argument " + args[i] + "\n";
      return 2;
    }
  }
  if (command.empty()) {
    err +=
        "usage: Tavro Software Uninstaller -s USER -getInstalledApps | "
        "-getInstalledDriversDetails\n";
    return 2;
  }

  Json fixture;
  if (!LoadFixture(settings.fixturePath, fixture, err)) return 1;

  // Knobs per command: {"sleepMs": n} first, then {"fail": status} or {"empty": true}.
  Json knob = Json::object();
  if (auto f = fixture.find("faults"); f != fixture.end() && f->is_object()) {
    if (auto k = f->find(command); k != f->end() && k->is_object()) knob = *k;
  }
  if (auto s = knob.find("sleepMs"); s != knob.end() && s->is_number_integer())
    std::this_thread::sleep_for(std::chrono::milliseconds(s->get<long long>()));
  if (auto f = knob.find("fail"); f != knob.end()) {
    err += "Tavro Software Uninstaller: " + command + " failed\n";
    return f->is_number_integer() ? f->get<int>() : 1;
  }
  if (knob.value("empty", false)) return 0;

  if (command == "getInstalledApps")
    InstalledApps(fixture, out);
  else
    InstalledDrivers(fixture, out);
  return 0;
}

}  // namespace tavro::uninstaller
