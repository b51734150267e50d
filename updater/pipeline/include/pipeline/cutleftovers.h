// What a cut run of the updater's own work leaves beneath the system root, and its clearing at
// the next start: the driver patch's mounted image, the patch's note of the driver's folder
// that its scripts read, and the hidden copy the update tool makes beside the installed
// updater.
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
// (mapped "/Applications/.Tavro Driver Updater.app.update", update_tool_lock::HiddenCopyPath):
// the new application while it is copied, the old one after the swap until the tool removes
// it.
std::string UpdateToolCopyPath();

// Whether this process can tell that an update tool is at work on its hidden copy: true only
// when it could try the tool's lock (update_tool_lock.h: as root or the owner of the
// Applications folder) and another holds it. False when the lock is free, and when it cannot
// be tried from here: the removal of the copy, run with rights, then honours the lock itself.
bool UpdateToolKnownAtWork();

// What ClearLeftoversOfCutRuns found and cleared (mapped paths), for the log and for tests.
struct ClearedLeftovers {
  std::vector<std::string> found;    // what read as left by a cut run
  std::vector<std::string> cleared;  // what is gone now
  bool guardRefused = false;         // another program changes the driver: nothing touched
};

// Clears what a cut run of the updater left, at its start: the driver patch's mounts of
// ended runs (detached through hdiutil, which detaches only what its attach made), the
// patch's folder note "/Applications/.dpatch.log" (a regular file of root's or the user's),
// and the update tool's hidden copy (a folder of root's or the user's, removed with rights
// only under the update tool's lock, which is made where missing: a tool at work keeps it).
// Nothing is touched unless something was found, and then only while this process holds the
// driver guard: a live install (its installer and scripts hold the guard however their
// caller ended) still uses its image and folder note. The removals run with administrator
// rights, asked for only then (a prompt may show), and only in a folder root's alone or this
// user's (root_folder::OpenRootsAlone): where its group, another user or everyone may write,
// the folder note and the copy stay, the reason logged. Anything else, of any other name or kind,
// stays.
ClearedLeftovers ClearLeftoversOfCutRuns();

}  // namespace tavro::pipeline
