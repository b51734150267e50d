// The updater's road bed: a system root and home with an installed driver, the sample update,
// file and analytics services on 127.0.0.1, the driver patch and (optionally) a newer updater
// as images in the service's catalogue, and the Tavro Driver Updater program run beneath them
// as a user runs it; plus what tests read back (top-level windows, the program's log).
//
// How to use it (a test program linking tavro_platform, tavro_xvfb, X11 and the toolkit):
//   tavro::testing::UpdaterRoadBed bed(paths);        // paths: the build's folders, below
//   ASSERT_TRUE(bed.Prepare()) << bed.error();        // root, home, driver 6.3.0, updater
//   ASSERT_TRUE(bed.Start()) << bed.error();          // patch image, services, catalogue
//   tavro::process::Child program;
//   ASSERT_TRUE(bed.Launch(program));                 // the installed program, plain start
//   WaitFor([] { return FindTopLevel("Tavro Driver Updater").has_value(); });
// Set `UpdaterRoadBed::listedUpdater` (and the image with PackUpdaterImage) before Start()
// to offer a newer updater; WriteFaults() sets the service's fault knobs for the patch.
// Every service is stopped by its process id when the bed goes; the caller stops the
// programs it launched.
#pragma once

// The toolkit's and GoogleTest's headers come first: Xlib's macros (None, Status, Bool)
// would change them.
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console_user.h"
#include "platform/md5.h"
#include "platform/process.h"
#include "testsupport/as_nobody.h"
#include "testsupport/file_util.h"
#include "testsupport/sample_service.h"
#include "testsupport/temp_dir.h"
#include "testsupport/updater_bed.h"
#include "testsupport/xvfb.h"

namespace tavro::testing {

// Where the build put what the bed needs (the test passes its compile definitions).
struct UpdaterRoadPaths {
  std::string updaterApp;        // <build>/dist/Applications/Tavro Driver Updater.app
  std::string toolsDir;          // <build>/platform-tools (hdiutil, installer, pkgutil...)
  std::string updateService;     // outside/updateservice/updateservice.py
  std::string analyticsService;  // outside/analyticsservice/analyticsservice.py
};

// Why the Tavro Driver Updater program would end at its start for the user running the test,
// as the program judges it (it runs only for an administrator at the screen: root or a member
// of group sudo); empty when it runs for them. Asked of the platform as the program asks it,
// once the test's display is DISPLAY: where no login manager names the user at the screen,
// the owner of that display is the one.
inline std::string UpdaterProgramRefusesTheUser() {
  const std::optional<std::string> user = tavro::console_user::ConsoleUser();
  if (!user)
    return "the updater program runs only for an administrator at the screen, and no user is "
           "found at the screen here";
  if (tavro::console_user::IsAdministrator(*user, tavro::console_user::AdministratorGroupMembers()))
    return {};
  return "the updater program runs only for an administrator at the screen (root or a member of "
         "group sudo), and " +
         *user + " is not one";
}

// The names the updater and its catalogue use for the road's products.
inline const std::string kRoadAppName = "Tavro Driver Updater.app";
inline const std::string kRoadDriverPid = "10000986";
inline const std::string kRoadUpdaterPid = "10000990";
// The product master's id, the update service's first answer to every check.
inline const std::string kRoadMasterPid = "10000984";
inline const std::string kRoadPluginRel = "/Library/Printers/Tavro/PDEs/ZU731406.plugin";
inline const std::string kRoadPatchPath = "/pkgs/KR5_Patch.dmg";
inline const std::string kRoadUpdaterImagePath = "/pkgs/TavroDriverUpdater.dmg";

// A driver's bundle description with this version.
inline std::string RoadInfoPlist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleVersion</key><string>" +
         version + "</string></dict></plist>\n";
}

class UpdaterRoadBed {
 public:
  explicit UpdaterRoadBed(UpdaterRoadPaths paths, const std::string& prefix = "updater-road")
      : paths_(std::move(paths)), tmp_(std::make_unique<TempDir>(prefix)) {}
  ~UpdaterRoadBed() { StopServices(); }
  UpdaterRoadBed(const UpdaterRoadBed&) = delete;
  UpdaterRoadBed& operator=(const UpdaterRoadBed&) = delete;

  // A newer updater the catalogue lists as the self-update product (empty: none listed).
  std::string listedUpdater;
  // Where the catalogue says the newer updater's image lies on the file service.
  std::string listedUpdaterPath = kRoadUpdaterImagePath;
  // More "NAME=value" settings of the program's environment (the update tool's knobs, say),
  // for the starts from then on.
  std::vector<std::string> extraEnvironment;
  // The bulk of the driver patch's payload, in bytes: a few MB let the row's meter show
  // progress (a package under 1 MB shows none).
  size_t patchFiller = 1 << 20;
  // More drivers' plug-ins (macOS paths) that the one driver patch brings to 6.3.1 beside
  // the road's own, as one patch updates every driver of its family.
  std::vector<std::string> alsoPatched;
  // Where the driver patch's plug-in lies beneath the system root (a test that lays the
  // driver out otherwise patches that one).
  std::string patchPluginRel = kRoadPluginRel;
  // The driver patch's preinstall script (a test may hold the installation in it).
  std::string patchPreinstall = "#!/bin/sh\nexit 0\n";

  // Makes the system root (system version, the package installer at /usr/sbin, the driver
  // 6.3.0), the home, the test certificate, and installs the build's updater bundle at
  // <root>/Applications. False, with error() saying why, on any failure.
  bool Prepare() {
    namespace fs = std::filesystem;
    root_ = tmp_->mkdir("root");
    home_ = tmp_->mkdir("home");
    std::error_code ec;
    fs::create_directories(home_ + "/Library/Preferences", ec);
    fs::create_directories(home_ + "/Library/Application Support", ec);
    fs::create_directories(root_ + "/Volumes", ec);
    fs::create_directories(root_ + "/usr/sbin", ec);
    if (!WriteFile(tmp_->mkdir("root/System/Library/CoreServices") + "/SystemVersion.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                   "<key>ProductName</key><string>Mac OS X</string>"
                   "<key>ProductVersion</key><string>10.13.6</string>"
                   "<key>ProductBuildVersion</key><string>17G65</string></dict></plist>"))
      return Fail("cannot write the system version");
    fs::copy_file(paths_.toolsDir + "/installer", root_ + "/usr/sbin/installer", ec);
    if (ec) return Fail("cannot place the package installer: " + ec.message());

    const std::string plugin = root_ + kRoadPluginRel;
    fs::create_directories(plugin + "/Contents", ec);
    if (!WriteFile(plugin + "/Contents/Info.plist", RoadInfoPlist("6.3.0")))
      return Fail("cannot install the driver");
    // The uninstaller tool reports the macOS path; it lies beneath the system root.
    if (!WriteFile(tmp_->file("installed.json"),
                   "{\"installedApps\": [], \"installedDrivers\": [{\"name\": \"Tavro Press 7\", "
                   "\"plugins\": \"" +
                       kRoadPluginRel + "\", \"models\": \"Tavro Press 7\"}]}\n"))
      return Fail("cannot write the inventory");

    if (!MakeTestCertificate(tmp_->mkdir("tls"), cert_)) return Fail("no test certificate");
    catalogue_ = tmp_->mkdir("catalogue");
    fs::create_directories(catalogue_ + "/pkgs", ec);
    fs::create_directories(catalogue_ + "/updateinfo", ec);
    return InstallUpdater(paths_.updaterApp);
  }

  // Copies the bundle `app` to <root>/Applications/Tavro Driver Updater.app (replacing one
  // there), with its analytics address pointing at the bed's service once it runs.
  bool InstallUpdater(const std::string& app) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(installedApp(), ec);
    fs::create_directories(root_ + "/Applications", ec);
    fs::copy(app, installedApp(), fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             ec);
    if (ec) return Fail("cannot install the updater: " + ec.message());
    return analytics_ ? PointReportingAt(installedApp()) : true;
  }

  // Builds the updater image (the hdiutil stand-in's format: a tar archive holding the
  // application) from the bundle `app`, named `kRoadAppName` inside; its analytics address
  // is the bed's. Call after Start() when `app` must report to the bed's service.
  bool PackUpdaterImage(const std::string& app) {
    namespace fs = std::filesystem;
    const std::string work = tmp_->mkdir("updater-image");
    std::error_code ec;
    fs::remove_all(work + "/" + kRoadAppName, ec);
    fs::copy(app, work + "/" + kRoadAppName,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return Fail("cannot copy the new updater: " + ec.message());
    if (analytics_ && !PointReportingAt(work + "/" + kRoadAppName)) return false;
    updaterImage_ = catalogue_ + kRoadUpdaterImagePath;
    if (!Tar(updaterImage_, work, kRoadAppName)) return Fail("cannot pack the updater image");
    return services_ ? WriteCatalogue() : true;
  }

  // Builds the driver patch 6.3.1 (a package folder in a tar image), starts the file
  // service (TLS), the update service and the analytics service (TLS), and writes the
  // product master and the update information. False, with error(), on any failure.
  bool Start() {
    namespace fs = std::filesystem;
    const std::string work = tmp_->mkdir("patch");
    const std::string pkg = work + "/image/Tavro_Printer_Driver_patch.pkg";
    std::error_code ec;
    fs::create_directories(pkg + "/Payload" + patchPluginRel + "/Contents", ec);
    fs::create_directories(pkg + "/Payload/Applications/Tavro/zuv_pkg_version", ec);
    fs::create_directories(pkg + "/Scripts", ec);
    if (!WriteFile(pkg + "/PackageInfo", "identifier=com.zuv.driver.ZU731406\nversion=6.3.1\n") ||
        !WriteFile(pkg + "/Payload" + patchPluginRel + "/Contents/Info.plist",
                   RoadInfoPlist("6.3.1")) ||
        !WriteFile(pkg + "/Payload/Applications/Tavro/zuv_pkg_version/6.3.1", "") ||
        !WriteFile(pkg + "/Scripts/preinstall", patchPreinstall))
      return Fail("cannot build the driver patch");
    for (const std::string& plugin : alsoPatched) {
      fs::create_directories(pkg + "/Payload" + plugin + "/Contents", ec);
      if (!WriteFile(pkg + "/Payload" + plugin + "/Contents/Info.plist", RoadInfoPlist("6.3.1")))
        return Fail("cannot build the driver patch");
    }
    fs::permissions(pkg + "/Scripts/preinstall", fs::perms::owner_all, ec);
    // Enough bytes that a stall can catch a transfer.
    std::string filler(patchFiller, '\0');
    for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 7919) >> 5);
    if (!WriteFile(pkg + "/Payload" + patchPluginRel + "/Contents/Resources.bin", filler))
      return Fail("cannot build the driver patch");
    patchImage_ = catalogue_ + kRoadPatchPath;
    if (!Tar(patchImage_, work + "/image", "Tavro_Printer_Driver_patch.pkg"))
      return Fail("cannot pack the driver patch");

    files_ = std::make_unique<SampleService>(
        paths_.updateService,
        std::vector<std::string>{"--root", catalogue_, "--tls", cert_.certFile, cert_.keyFile},
        tmp_->file("files.log"));
    if (!files_->Start()) return Fail("file service: " + files_->error());
    klov_ = std::make_unique<SampleService>(paths_.updateService,
                                            std::vector<std::string>{"--root", catalogue_},
                                            tmp_->file("klov.log"));
    if (!klov_->Start()) return Fail("update service: " + klov_->error());
    analytics_ = std::make_unique<SampleService>(
        paths_.analyticsService, std::vector<std::string>{"--tls", cert_.certFile, cert_.keyFile},
        tmp_->file("analytics.log"));
    if (!analytics_->Start()) return Fail("analytics service: " + analytics_->error());
    services_ = true;
    if (!PointReportingAt(installedApp())) return false;
    return WriteCatalogue();
  }

  // Lists the driver patch (the same image) as `version` in the update information, with
  // the service's `knobs` for the answer ("\"holdWhile\": \"name\"") beside its items.
  // Call after Start().
  bool ListDriverPatch(const std::string& version, const std::string& knobs = {}) {
    return WriteUpdateInfo(kRoadDriverPid, version, files_->Url("", true) + kRoadPatchPath,
                           tavro::md5::OfFile(patchImage_).value_or(""), SizeOf(patchImage_),
                           knobs);
  }

  // The product master's entry in the update information given the service's `knobs` too,
  // kept when the catalogue is written again: every check asks for it first, before it reads
  // the catalogue, so that a check held there (`"holdWhile"`) reads what the catalogue says
  // once it is let go. Call after Start().
  bool ListProductMaster(const std::string& knobs) {
    masterKnobs_ = knobs;
    return WriteUpdateInfo(kRoadMasterPid, "1.0", files_->Url("", true) + "/ProductMaster.xml", "",
                           "", masterKnobs_);
  }

  // Stops the services by their process ids (also done when the bed goes).
  void StopServices() {
    files_.reset();
    klov_.reset();
    analytics_.reset();
    services_ = false;
  }

  // The service's fault knobs (outside/updateservice, faults.json) as given.
  bool WriteFaults(const std::string& json) { return WriteFile(catalogue_ + "/faults.json", json); }

  // The environment the program runs in: the bed's root and home, the tools first on PATH,
  // the test authority trusted, the update service's address, English, no proxies.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = UpdaterBedEnvironment(
        {home_, root_, paths_.toolsDir, cert_.caFile, klov_ ? klov_->Url("") : std::string(),
         tmp_->file("installed.json"), tmp_->file("uninstaller.log")});
    env.insert(env.end(), {"TAVRO_UPDATEHELPER_LOG=" + tmp_->file("updatehelper.log"),
                           "LANGUAGE=en", "LANG=C.UTF-8"});
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    for (const char* keep : {"DISPLAY", "XAUTHORITY", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                             "TSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
    return env;
  }

  // Lets the unprivileged user `uid` run the program on the bed: the bed's folders
  // readable, the home, the mount folder <root>/Volumes and the hdiutil stand-in's mount
  // records (<root>/private/var/run; on a Mac a system service mounts for the user) its own. A
  // program run as that user has no administrator rights (no pkexec grants them), so each request
  // for them is refused.
  bool OpenTo(uid_t uid, gid_t gid) {
    std::error_code ec;
    std::filesystem::permissions(tmp_->path(), std::filesystem::perms(0755), ec);
    std::filesystem::create_directories(root_ + "/private/var/run", ec);
    if (ec) return Fail("cannot open the bed: " + ec.message());
    if (!tavro::process::Run({"chown", "-R", std::to_string(uid) + ":" + std::to_string(gid), "--",
                              home_, root_ + "/Volumes", root_ + "/private/var/run"})
             .succeeded())
      return Fail("cannot give the home to " + std::to_string(uid));
    runAs_ = uid;
    runAsGroup_ = gid;
    return true;
  }

  // Starts the installed program with `arguments` in the bed's environment (as the user
  // given to OpenTo, when one was); its output goes where the test's goes.
  bool Launch(tavro::process::Child& program, const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv{programPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (runAs_ >= 0)
      argv = AsUser(static_cast<uid_t>(runAs_), static_cast<gid_t>(runAsGroup_), std::move(argv));
    tavro::process::Options options;
    options.captureOutput = false;
    options.environment = Environment();
    return program.Start(argv, options);
  }

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  const std::string& catalogue() const { return catalogue_; }
  const std::string& error() const { return error_; }
  const TempDir& temp() const { return *tmp_; }
  std::string installedApp() const { return root_ + "/Applications/" + kRoadAppName; }
  std::string programPath() const {
    return installedApp() + "/Contents/MacOS/Tavro Driver Updater";
  }
  std::string pluginInfo() const { return root_ + kRoadPluginRel + "/Contents/Info.plist"; }
  std::string supportFolder() const {
    return home_ + "/Library/Application Support/Tavro Driver Updater";
  }
  // The program's log (UTF-32LE; see LogText).
  std::string logFile() const { return supportFolder() + "/Logs/TRQX.log"; }
  std::string filesLog() const { return tmp_->file("files.log"); }
  std::string klovLog() const { return tmp_->file("klov.log"); }
  std::string analyticsLog() const { return tmp_->file("analytics.log"); }
  std::string updateHelperLog() const { return tmp_->file("updatehelper.log"); }
  SampleService* files() const { return files_.get(); }
  SampleService* klov() const { return klov_.get(); }
  SampleService* analytics() const { return analytics_.get(); }

 private:
  std::string masterKnobs_;

  static bool Tar(const std::string& archive, const std::string& dir, const std::string& member) {
    return tavro::process::Run({"tar", "-cf", archive, "-C", dir, member}).succeeded();
  }

  // The bundle's Reporting.settings, with the bed's analytics address and the same hash.
  bool PointReportingAt(const std::string& app) {
    const std::string file = app + "/Contents/Resources/Reporting.settings";
    std::string hash;
    std::istringstream lines(ReadFile(file));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("REPORTING_AUTHORIZATION_HASH=", 0) == 0) hash = line;
    if (!WriteFile(file, "REPORTING_URL=" + analytics_->Url("/api/v1/analytics/driver/", true) +
                             "\n" + hash + "\n"))
      return Fail("cannot write " + file);
    return true;
  }

  bool WriteCatalogue() {
    const std::string base = files_->Url("", true);
    std::string master = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n<product id=\"" +
                         kRoadDriverPid +
                         "\" name=\"Tavro Extended Applications\"><system_type>client</system_type>"
                         "<os type=\"mac\"/></product>\n";
    if (!listedUpdater.empty() && !updaterImage_.empty())
      master += "<product id=\"" + kRoadUpdaterPid +
                "\" name=\"Tavro Driver Updater\"><system_type>self</system_type>"
                "<os type=\"mac\"><url>" +
                base + listedUpdaterPath + "</url><size>" + SizeOf(updaterImage_) +
                "</size><md5>" + tavro::md5::OfFile(updaterImage_).value_or("") +
                "</md5><version>" + listedUpdater + "</version></os></product>\n";
    master += "</products>\n";
    if (!WriteFile(catalogue_ + "/ProductMaster.xml", master) ||
        !WriteUpdateInfo(kRoadMasterPid, "1.0", base + "/ProductMaster.xml", "", "",
                         masterKnobs_) ||
        !WriteUpdateInfo(kRoadDriverPid, "6.3.1", base + kRoadPatchPath,
                         tavro::md5::OfFile(patchImage_).value_or(""), SizeOf(patchImage_)))
      return Fail("cannot write the catalogue");
    return true;
  }

  bool WriteUpdateInfo(const std::string& pid, const std::string& version, const std::string& url,
                       const std::string& md5, const std::string& size,
                       const std::string& knobs = {}) {
    return WriteFile(catalogue_ + "/updateinfo/" + pid + ".json",
                     "{" + (knobs.empty() ? std::string() : knobs + ", ") +
                         "\"items\": [{\"version\": \"" + version +
                         "\", \"title\": \"T\", \"infoUrl\": \"\", \"action\": \"\", "
                         "\"md5\": \"" +
                         md5 + "\", \"size\": \"" + size + "\", \"params\": \"\", \"urls\": [\"" +
                         url + "\"]}]}\n");
  }

  static std::string SizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? std::string("0") : std::to_string(size);
  }

  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }

  UpdaterRoadPaths paths_;
  std::unique_ptr<TempDir> tmp_;
  std::string root_, home_, catalogue_, patchImage_, updaterImage_, error_;
  TestCertificate cert_;
  std::unique_ptr<SampleService> files_, klov_, analytics_;
  bool services_ = false;
  long runAs_ = -1, runAsGroup_ = -1;
};

// The processes whose first argument is `program` (the program's path as started), live or
// not yet reaped; a program the update tool started is no child of the test.
inline std::vector<pid_t> ProcessesOf(const std::string& program) {
  std::vector<pid_t> found;
  for (const ProcessCommandLine& process : ProcessCommandLines()) {
    const std::string& cmdline = process.arguments;
    if (cmdline.substr(0, cmdline.find('\0')) == program) found.push_back(process.pid);
  }
  return found;
}

// The program's log as UTF-8: the updater writes UTF-32LE characters.
inline std::string LogText(const std::string& path) {
  const std::string raw = ReadFile(path);
  std::string text;
  for (size_t i = 0; i + 3 < raw.size(); i += 4) {
    const std::uint32_t c =
        static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8 |
        static_cast<unsigned char>(raw[i + 2]) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(raw[i + 3])) << 24;
    text += wxString(wxUniChar(c)).utf8_string();
  }
  return text;
}

// A mapped top-level window of DISPLAY: where it lies on the screen, and whose process it is
// (_NET_WM_PID, 0 when the toolkit did not set it).
struct TopLevel {
  wxRect rect;
  long pid = 0;
};

// The mapped top-level windows of DISPLAY titled `title`, in the X server's order. Without a
// window manager a top-level window is a child of the root; with one, the client window is
// looked up below the frames too. The main window and the toolkit's message boxes share a
// title: tell them apart by size.
inline std::vector<TopLevel> FindTopLevels(const std::string& title) {
  std::vector<TopLevel> found;
  TestDisplay connection;
  Display* display = connection.get();
  if (display == nullptr) return found;
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  std::vector<unsigned long> pending{DefaultRootWindow(display)};
  for (int depth = 0; depth < 3; ++depth) {
    std::vector<unsigned long> next;
    for (const unsigned long window : pending) {
      for (const unsigned long child : ChildWindows(display, window)) {
        next.push_back(child);
        // A window that goes while it is read is not listed, whatever the reads before said.
        const unsigned long gone = connection.gone();
        XWindowAttributes attributes{};
        char* name = nullptr;
        if (!XGetWindowAttributes(display, child, &attributes) ||
            attributes.map_state != IsViewable || !XFetchName(display, child, &name) ||
            name == nullptr)
          continue;
        const bool same = title == name;
        XFree(name);
        if (!same) continue;
        TopLevel top;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, child, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr && items == 1)
          top.pid = *reinterpret_cast<long*>(data);
        if (data != nullptr) XFree(data);
        int x = 0, y = 0;
        Window ignored = None;
        if (!XTranslateCoordinates(display, child, DefaultRootWindow(display), 0, 0, &x, &y,
                                   &ignored) ||
            connection.gone() != gone)
          continue;
        top.rect = wxRect(x, y, attributes.width, attributes.height);
        found.push_back(top);
      }
    }
    pending.swap(next);
  }
  return found;
}

// The first mapped top-level window titled `title` of the process `pid` (any when 0) whose
// size is `size` (any when empty), or none.
inline std::optional<TopLevel> FindTopLevel(const std::string& title, long pid = 0,
                                            wxSize size = wxSize()) {
  for (const TopLevel& top : FindTopLevels(title))
    if ((pid == 0 || top.pid == pid) && (size == wxSize() || top.rect.GetSize() == size))
      return top;
  return std::nullopt;
}

// The main window's rows end in an action button filled with the updater's blue
// (COLOR_BLUE, 20/144/240), the only large blue area in the right quarter of the window.
// The centres of those buttons, top to bottom, as the X server shows `window` now.
inline std::vector<wxPoint> FindActionButtons(const wxRect& window) {
  std::vector<wxPoint> centres;
  const std::vector<std::uint32_t> pixels =
      ReadScreenArea(window.x, window.y, window.width, window.height);
  if (pixels.empty()) return centres;
  auto blue = [&](int x, int y) {
    const std::uint32_t p = pixels[static_cast<size_t>(y) * window.width + x];
    auto near = [](int value, int want) { return value >= want - 12 && value <= want + 12; };
    return near((p >> 16) & 0xff, 20) && near((p >> 8) & 0xff, 144) && near(p & 0xff, 240);
  };
  // A row of the screen crosses a button when it holds a stretch of blue in the right part
  // of the window (the label's letters break it into the margins either side).
  const int from = window.width * 3 / 5;
  auto blueRun = [&](int y, int& left, int& right) {
    int best = 0, start = -1;
    for (int x = from; x <= window.width; ++x) {
      if (x < window.width && blue(x, y)) {
        if (start < 0) start = x;
        continue;
      }
      if (start >= 0 && x - start > best) {
        best = x - start;
        left = start;
        right = x - 1;
      }
      start = -1;
    }
    return best >= 12;
  };
  for (int y = 0; y < window.height;) {
    int left = 0, right = 0;
    if (!blueRun(y, left, right)) {
      ++y;
      continue;
    }
    int end = y, l = 0, r = 0;
    while (end < window.height && blueRun(end, l, r)) ++end;
    if (end - y >= 15)
      centres.emplace_back(window.x + (left + right) / 2, window.y + (y + end) / 2);
    y = end;
  }
  return centres;
}

}  // namespace tavro::testing
