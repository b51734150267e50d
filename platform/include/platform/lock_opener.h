// The one opener of the lock files that only the system root's owner (root on a machine) may
// open: the driver guard's and the installers' queue lock. Each folder from the system root
// down is opened from the folder opened before it, so what another user put on the way (a
// link to a folder of root's, a folder of theirs) is never made into, given away or used.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavro::lock_opener {

// How one lock judges what it finds.
struct Rules {
  // The system root's owner: folders and the file made where missing are given to it.
  uid_t owner = 0;
  // The last folder and the file must be the owner's; otherwise root's will do as well.
  bool ownerOnly = false;
  // A link of root's lying in a folder of root's that no one else may write is followed (the
  // run folder is one on Linux: /var/run leads to /run); any other link is refused.
  bool followRootsLinks = false;
  // Folders are judged by their owner and who may write them (as below); without it a folder
  // is only never a link: for a walk that makes a folder beneath a tree of any owner's.
  bool judgeFolders = true;
};

// The names of `path` (a macOS path of the system root's tree, "/var/run/x.lock"), from the
// top folder down: empty components dropped.
std::vector<std::string> PathNames(const std::string& path);

// Opens the lock file `names.back()` beneath the open system root `root` (the folder itself,
// trusted as the caller opened it), each folder of `names` opened from the one before it,
// never through a link but as `rules` allow, and made where missing (mode 0755 at most, given
// to the owner through its descriptor, so a link put in its place is never given away). A
// folder on the way must be root's or the owner's and written by no one else (a sticky one
// will do on the way, never as the last); the lock file, made where missing with mode 0600
// and never through a link, must be a regular file of one link, root's or the owner's, that no
// one else may open. Answers the open descriptor (read only, close-on-exec, not locked), or
// -1 with `why` saying what stood there (ELOOP for a link at the file: "a link stands in its
// place"). The caller has checked that it may open it (root or the owner).
int OpenBeneath(int root, const std::vector<std::string>& names, const Rules& rules,
                std::string* why);

// Opens the folder `names.back()` beneath the open folder `root`, each folder of `names`
// (the last one too) opened, made and judged as OpenBeneath does with those on the way to its
// lock file. Answers the open descriptor (close-on-exec), or -1 with `why` saying what stood
// in the way.
int OpenFolderBeneath(int root, const std::vector<std::string>& names, const Rules& rules,
                      std::string* why);

// Opens the folder `name` in the open folder `dir` as OpenBeneath opens a folder on the way to
// a lock (never through a link unless `rules` allow it; judged unless `rules` say not), for a
// caller that walks a tree from the system root down by itself. Where missing it is made with
// exactly `mode` (set-id bits dropped), whatever the caller's umask, given through its
// descriptor to the owner; `made` (may be null) says whether this call made it. Answers the
// open descriptor (close-on-exec), or -1 with `why` ("the folder X is a link, not followed").
int OpenFolderIn(int dir, const std::string& name, const Rules& rules, mode_t mode, bool* made,
                 std::string* why);

}  // namespace tavro::lock_opener
