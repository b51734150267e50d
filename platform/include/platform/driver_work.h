// The work every program does on the machine's printer driver and its way back: the backup
// kept in the backup folder, the record of an install under way, and the recovery of what a
// cut backup, rollback or install left. The updater and the installer share it.
//
// Each step of that work is one rename or removal between names of its own in the backup
// folder (a folder of root's that nobody else may write), or beside the driver in a folder
// equally root's alone where the two lie on different file systems, or one copy whose result
// counts only once renamed, so what a cut run left says how far it came, and the next program that
// takes the driver guard finishes or undoes it from the names alone. Every step with rights runs a
// file tool through privilege::Run with `rights` and is judged by its exit status and by what the
// file system shows afterwards.
#pragma once

#include <string>
#include <vector>

#include "platform/privilege.h"

namespace tavro::driver_work {

// The backup folder, "/Library/Application Support/ZUV/Tavro Driver Updater/Backup" mapped.
std::string BackupFolder();
// The name of the driver folder that holds the plug-in at `pluginPath` (the name its backup,
// status and marks carry); empty for a path without a folder above it.
std::string DriverFolderName(const std::string& pluginPath);

// --- the backup's status ---

// Writes the status file "RESULT_<name>" ("BackupStatus=1") into the backup folder with
// `rights` (from a private temporary file). False, changing nothing, when it exists already,
// `name` is not one plain name, or it could not be written.
bool WriteBackupStatus(privilege::Handle rights, const std::string& name);
// Whether "RESULT_<name>" has a line BackupStatus=1 (either in any case), read as the
// programs' own files are (text_file::ReadPlain): anything but a bounded plain file is none.
bool BackupStatusComplete(const std::string& name);

// --- cut work: found with no rights and no guard, put right only under the driver guard ---

// Whether a backup, rollback or install of the driver that holds the plug-in at `pluginPath`
// left names to put right. Reads only; needs no rights.
bool WorkWasCut(const std::string& pluginPath);
// Whether the backup folder holds what cut work on any driver left (the names WorkWasCut
// looks for), without knowing where the driver lies. Reads only; false when the folder
// cannot be read.
bool AnyWorkWasCut();
// Whether the driver of the plug-in at `pluginPath` holds files a cut package installer
// staged and never put in place (".<name>.tavro-staged"), which RecoverEveryCutWork removes.
// Reads only; needs no rights.
bool StagedLeftoversIn(const std::string& pluginPath);
// For a caller that holds the driver guard: brings what a cut run left on the driver of
// `pluginPath` to a whole driver with its way back. A driver aside returns to its place, a
// backup's status aside to its copy, a backup cut in its swap keeps one complete copy, and an
// install that began and did not end gets the complete backup taken before it back in the
// driver's place and the earlier backup back as the way back, unless its package was
// installed whole since (the receipt of the package the record names, with its version,
// newer than the record, and the driver no longer the version it had; for an earlier
// updater's record, which names no package, a newer receipt of exactly the version the
// driver has now): then that install is kept. A record of a run that kept no backup has
// nothing to put back and is dropped. A record that cannot be read whole (empty, cut, with
// lines this system never writes) is known to say nothing: the driver and the backup stay as
// they are, and the record is set aside as ".RESULT_<name>.unread" with a console line. A
// driver set aside by a rollback is removed only where the backup's copy is known to have
// taken its place (across two file systems: a copy beside the driver that never moved in is
// removed and the driver comes back from its aside); beside anything else at the driver's
// place both stay, with a console line, and the answer is false. The files a cut package installer
// staged inside the driver's folder and never put in place go too. A "<driver>_old" folder is
// touched only where a rollback's status aside says an earlier updater made it. True when nothing
// of a cut run is left and the driver is in place; false for a path not beneath the printers
// folder, without rights, or when a step failed (what it could not do stays for the next).
bool RecoverCutWork(privilege::Handle rights, const std::string& pluginPath);
// The same, under the guard, for every driver whose marks are in the backup folder: its
// plug-in is read from the install's record, else taken from
// `knownPlugins` (a plug-in path whose folder has the driver's name); the drivers of
// `knownPlugins` have their staged leftovers removed as well. True when nothing of a cut
// run is left; marks of a driver whose folder is found nowhere stay, with a console line.
bool RecoverEveryCutWork(privilege::Handle rights, const std::vector<std::string>& knownPlugins);

// --- backup and rollback (the caller holds the driver guard) ---

// Copies the folder that holds the plug-in into the backup folder, after making the backup
// folder root's and putting right what a cut run left (false, touching nothing more, when
// that cannot be done, or when the driver lies on another file system than the backup folder
// in a folder others than root may write: there the backup could not be put back, see
// PutBackupInPlace). The driver folder
// must lie beneath the printers folder, reached without a link or "..". A complete new copy (modes
// and times kept) with its status, on disk (the copy's file system synced after the copy, then the
// status, then the folder's names), replaces an earlier one; on any failure the earlier backup and
// its status stay as they were. True when backed up.
bool TakeBackup(privilege::Handle rights, const std::string& pluginPath);

// Why a backup may not be put in the driver's place.
enum class Restore {
  kMay,            // a complete backup of root's beside a driver folder
  kNotADriver,     // the path is not a plug-in's in a driver folder beneath the printers folder
  kNoDriver,       // the driver's folder or the folder above it is missing
  kNoCopy,         // no backup's copy
  kIncomplete,     // a copy without its complete status
  kNotRootsAlone,  // something of the backup (or its folder) is not root's alone
};
// Reads only.
Restore CheckRestore(const std::string& pluginPath);
// Puts the backup's copy in the driver's place: the status steps aside, the driver steps aside
// (under a name of the backup folder's own), the copy moves in, and the replaced driver and
// the spent status go; each step undone on a failure. Every move is one rename within one
// file system: where the driver lies on another file system than the backup folder, the
// driver steps aside beside its place (".<name>.aside"), the copy is copied beside it
// (".<name>.incoming") and synced, the status aside is renamed to mark it whole
// (".RESULT_<name>.placing"), and the copy is renamed into the driver's place; then the aside,
// the backup's copy and the mark go. That is done only in a folder of root's (or the system
// root's owner's) that nobody else may write; elsewhere it is refused with a console line. The
// outcome is synced to disk (the driver's parent and the backup folder) before the answer, so a
// power cut once it has answered neither brings the replaced driver back nor offers the spent
// backup again. True when the backup is the driver now.
bool PutBackupInPlace(privilege::Handle rights, const std::string& pluginPath);

// --- the way back of an install (the caller holds the guard throughout) ---
// An install of a driver patch keeps the earlier backup aside until it has succeeded, so a
// refused, failed or cut install leaves the driver and its way back as they were.

// Takes the backup an install needs (as TakeBackup does), and writes the install's record
// (the driver's plug-in and its version now) before the earlier pair steps aside. From then on,
// until KeepInstall or UndoInstall, the install counts as cut to every other program. False,
// with the earlier backup in place and nothing new left, when it could not be done.
bool BackUpBeforeInstall(privilege::Handle rights, const std::string& pluginPath);
// Names in the install's record the package about to run (its identifier and version, from
// the package at `packagePath`), replacing the record whole; on disk before the answer. Only
// that package's receipt can show the install whole later. False when there is no record,
// the package cannot be read, or it could not be written (the record stands as it was).
bool NameInstallPackage(privilege::Handle rights, const std::string& pluginPath,
                        const std::string& packagePath);
// The install succeeded: its record goes (on disk before anything else), then the earlier
// backup kept aside. True when both are gone.
bool KeepInstall(privilege::Handle rights, const std::string& pluginPath);
// The install did not happen: refused after the backup (`installerRan` false: the driver is
// untouched and the new backup dropped), or failed or stopped (the backup goes back in the
// driver's place, whatever the installer left and whatever receipt it wrote). Either way the
// earlier backup returns as the way back and the record goes. True when that is done.
bool UndoInstall(privilege::Handle rights, const std::string& pluginPath, bool installerRan);

// --- a package run that keeps no backup (the installer's) ---

// What a package is and which drivers its payload installs: every "<name>.plugin" of the
// payload inside a folder beneath the printers folder, mapped as installed.
struct PackageRun {
  std::string identifier;
  std::string version;
  std::vector<std::string> plugins;
};
// False, with the reason in `why`, when the package cannot be read (see package_format.h).
bool DescribePackage(const std::string& packagePath, PackageRun* run, std::string* why);

// The record of a package run, for a caller that holds the driver guard: made before the
// package's tools run, cleared when the object goes. Its making first brings whole what cut
// runs left (RecoverEveryCutWork with the package's drivers), then writes, for each driver of
// the package, the record that names it, the package and that it keeps no backup, whole on
// disk. Marks of cut work that could not be put right, on a driver whose name is a folder on
// a payload path beneath the printers folder (or on any, when the package cannot be read),
// refuse the run: refusal() says why, and no tool of it may run.
// With a null `rights` the caller's own rights are taken when it is root (granted without a
// prompt); another caller's tools run without rights and change no driver of root's, and
// no record is kept. A package that cannot be read has no drivers to record.
class PackageRunRecord {
 public:
  PackageRunRecord(privilege::Handle rights, const std::string& packagePath);
  ~PackageRunRecord();
  PackageRunRecord(const PackageRunRecord&) = delete;
  PackageRunRecord& operator=(const PackageRunRecord&) = delete;

  // Leaves the record in place when the object goes: the run's end is not known while a
  // process of it may still change the driver, so it is the next guard holder's to judge.
  void Leave() { recorded_.clear(); }
  // Why the run may not change the driver (the failing line's text); empty when it may.
  const std::string& refusal() const { return refusal_; }

 private:
  privilege::Handle rights_ = nullptr;
  privilege::Handle own_ = nullptr;
  std::vector<std::string> recorded_;  // plug-in paths whose record this run wrote
  std::string refusal_;
};

}  // namespace tavro::driver_work
