// The installer's entry: mode, items, acceptance, then the start-up.
#include "installer/installer_entry.h"

#include "installer/installer_text.h"

namespace tavro::installer {

namespace {

// Gives Format a real string to print for an unset value, so a key that was never given shows as
// "(null)" in the echoed command line.
const char* Shown(const HeapString& value) { return value ? value->c_str() : "(null)"; }

}  // namespace

// Writes every refusal to out and returns false at the first bad item. All globals it owns are
// reset first, so a second call keeps nothing from an earlier one.
bool ParseInstallerArguments(const std::vector<std::string>& args, InstallerGlobals* globals,
                             std::ostream& out) {
  InstallerGlobals& g = *globals;
  const bool hasFirst = args.size() > 1;
  const std::string first = hasFirst ? args[1] : std::string();
  // Command mode means a first argument that is not a wizard launch word and does not start with
  // "-psn_". For example "install" is command mode, while "PHASE_ONE", "-psn_0_42" or no argument
  // at all leaves the wizard mode.
  g.gCommandLineMode = hasFirst && first != "PKG_MODE" && first != "PHASE_ONE" &&
                       first != "PHASE_TWO" && first.rfind("-psn_", 0) != 0;
  g.gDoingRemove = g.gDoingUpdate = g.gDoingInstall = g.gDoingCreate = false;
  g.gPrinterURL.reset();
  g.gPrinterName.reset();
  g.gPrinterPPD.reset();
  g.gPrinterPPDorig.reset();
  g.ppdPathGiven = false;
  g.gExistingPrinters.reset();
  g.gExistingURLs.reset();
  g.gExistingLpOpts.reset();
  g.gExistingPpdOpts.reset();
  g.gExistingNames.reset();
  g.gExistingPPDs.reset();
  g.gExistingLangs = std::string();

  // Only command mode checks the first argument; the wizard launch words never reach this list.
  if (g.gCommandLineMode) {
    if (first == "remove") {
      g.gDoingRemove = true;
    } else if (first == "update") {
      g.gDoingUpdate = true;
    } else if (first == "install") {
      g.gDoingInstall = true;
    } else if (first == "create") {
      g.gDoingCreate = true;
    } else {
      out << Format("error: unexpected command '%s' in argv \n", first.c_str());
      out << "       valid commands are 'create' and 'install' and 'remove' and 'update' \n";
      return false;
    }
  }

  bool haveUrl = false, haveName = false, havePpd = false;
  // Items after the first argument are parsed in both modes by the same rules. A repeated key
  // overwrites its earlier value, and the have-flags count it once.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& item = args[i];
    size_t equals = item.find('=');
    // This check runs before the '=' search result is used, so "=abc" is reported as having no key
    // rather than as having no '='.
    if (!item.empty() && item[0] == '=') {
      out << Format("error: no key in argv item '%s' \n", item.c_str());
      return false;
    }
    if (equals == std::string::npos) {
      out << Format("error: no '=' after argv key '%s' \n", item.c_str());
      return false;
    }
    std::string value = item.substr(equals + 1);
    if (value.empty()) {
      out << Format("error: no value after argv key '%s' \n", item.c_str());
      return false;
    }
    if (value.size() >= kMaxItemValue) {
      out << Format("argv value is too long (>= %d bytes): '%s' \n",
                    static_cast<int>(kMaxItemValue), value.c_str());
      return false;
    }
    // The key keeps its '=', so only the exact lower-case forms match. For example
    // "ppdpath=/x.ppd" gives the key "ppdpath=" and the value "/x.ppd".
    std::string_view key(item.data(), equals + 1);
    if (key == "serverurl=") {
      malstrcpy(&g.gPrinterURL, value);
      haveUrl = true;
    } else if (key == "printername=") {
      malstrcpy(&g.gPrinterName, value);
      haveName = true;
    } else if (key == "ppdpath=") {
      malstrcpy(&g.gPrinterPPD, value);
      havePpd = true;
    } else {
      out << Format("error: unexpected key=value '%s' in argv \n", item.c_str());
      out << "       valid keys are 'ppdpath=' and 'printername=' and 'serverurl=' \n";
      return false;
    }
  }
  // The PPD path given on the command line is copied here as the original, and this happens only
  // in command mode.
  if (g.gCommandLineMode && havePpd) {
    g.gPrinterPPDorig = g.gPrinterPPD;
    g.ppdPathGiven = true;
  }

  if (g.gCommandLineMode) {
    out << "\nremote installer: " << first << " ";
    out << Format("serverurl=%s ", Shown(g.gPrinterURL));
    out << Format("printername=%s ", Shown(g.gPrinterName));
    out << Format("ppdpath=%s\n\n", Shown(g.gPrinterPPD));
  }

  const int n = int(haveUrl) + int(haveName) + int(havePpd);
  const char* illegal = "error: key/value pairs are illegal for '%s' \n";
  const char* bothRequired =
      "error: 'serverurl=<url>' and 'printername=<name>' are both required for '%s' \n";
  // Remove and update take no items at all, so any key is refused with both the error line and the
  // package installer's failure line.
  if ((g.gDoingRemove || g.gDoingUpdate) && n > 0) {
    out << Format(illegal, first.c_str());
    // The command was named and did nothing: a caller reads its failure as it reads every
    // other refusal of that command, in the package installer's form.
    out << "installer: The " << first << " failed (key/value pairs are illegal for '" << first
        << "')\n";
    return false;
  }
  const bool installOrCreate = g.gDoingInstall || g.gDoingCreate;
  // Install with no items passes. Install or create with one item fails, and with two items the
  // pair must be serverurl and printername. Create also needs at least two items. For example
  // "install serverurl=u ppdpath=p" has n == 2 with a PPD, so it is refused.
  if ((g.gDoingCreate && n <= 1) || (installOrCreate && n == 1) ||
      (installOrCreate && n == 2 && havePpd)) {
    out << Format(bothRequired, first.c_str());
    return false;
  }
  return true;
}

int RunInstaller(const std::vector<std::string>& args, InstallerContext context, std::ostream& out,
                 const WizardRunner& wizard) {
  InstallerGlobals globals;
  // A refused command line did nothing of what it asked for; its error lines say why.
  if (!ParseInstallerArguments(args, &globals, out)) {
    out.flush();
    return 1;
  }
  out.flush();
  context.arguments = args;
  // Wizard mode returns 0 whether or not a wizard runner was supplied.
  if (!globals.gCommandLineMode) {
    if (wizard) {
      wizard(globals, std::move(context));
    } else if (context.log) {
      *context.log << "The wizard is not part of this build; use a command: create, install, "
                      "remove or update\n";
    }
    return 0;
  }
  NullView view;
  // Failure answers then go to the same stream as the parse errors and the echoed command line.
  if (context.out == nullptr) context.out = &out;
  InstallerController controller(view, globals, std::move(context));
  // AwakeFromNib runs inside the outermost Guarded, so a program end thrown anywhere in the
  // command unwinds to this call. The exit code then depends only on whether a failure line was
  // answered.
  controller.Guarded([&controller] { controller.AwakeFromNib(); });
  out.flush();
  return controller.commandFailed() ? 1 : 0;
}

int RunInstaller(const std::vector<std::string>& args, const std::string& executablePath,
                 std::ostream& out, std::ostream& log, const WizardRunner& wizard) {
  return RunInstaller(args, ContextFromEnvironment(args, executablePath, &log), out, wizard);
}

}  // namespace tavro::installer
