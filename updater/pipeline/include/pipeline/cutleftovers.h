// What a cut run of the updater's own work leaves beneath the system root, and its clearing at
// the next start: the driver patch's mounted image, the hand-over file the patch's scripts
// read, and the hidden copy the update tool makes beside the installed updater.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

namespace tavro::pipeline {

// The mount points below "/Volumes" (mapped) that runs of the updater attach `volumeName` at:
// the fixed name earlier versions used and "<volumeName>.<anything>", as each run names its
// own (PackageInstaller::ExtractPackage). Whether a folder there is an attached image is
// hdiutil's to say; this lists names only. Empty when the folder cannot be read.
std::vector<std::string> MountPointsOfVolume(const wxString& volumeName);

// The hidden copy the update tool ZuvUpdateHelper makes beside the installed updater
// (mapped "/Applications/.Tavro Driver Updater.app.update"): the new application while it is
// copied, the old one after the swap until the tool removes it.
std::string UpdateToolCopyPath();

// Whether an update tool is at work on its hidden copy at `path`: the tool holds a lock on
// the copy's folder (and on the application it swaps it with) for as long as it runs, so a
// folder whose lock can be taken is what a cut tool left. True, too, when the folder cannot
// be opened to tell: what cannot be judged is not removed.
bool UpdateToolWorksOn(const std::string& path);

// What ClearLeftoversOfCutRuns found and cleared (mapped paths), for the log and for tests.
struct ClearedLeftovers {
  std::vector<std::string> found;    // what read as left by a cut run
  std::vector<std::string> cleared;  // what is gone now
  bool guardRefused = false;         // another program changes the driver: nothing touched
};

// Clears what a cut run of the updater left, at its start: the driver patch's mounts of
// ended runs (detached through hdiutil, which detaches only what its attach made), the
// hand-over file "/Applications/.dpatch.log" (a regular file of root's or the user's), and
// the update tool's hidden copy (a folder of root's or the user's that no update tool holds).
// Nothing is touched unless something was found, and then only while this process holds the
// driver guard: a live install (its installer and scripts hold the guard however their
// caller ended) still uses its image and hand-over file. The removals run with administrator
// rights, asked for only then (a prompt may show). Anything else, of any other name or kind,
// stays.
ClearedLeftovers ClearLeftoversOfCutRuns();

}  // namespace tavro::pipeline
