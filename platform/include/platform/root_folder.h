// Folders that root's tools work in: who besides root may change what stands at a name
// there, the one judgement every tool with rights makes before it acts inside a folder.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tavro::root_folder {

// True when someone other than root (and `user`, the one whose rights a tool's work is done
// with, where given) may make, replace or remove names in the folder `st` describes: it
// belongs to another user (an owner may always change its mode and write it), or its group
// or everyone may write it. The sticky bit does not make such a folder root's alone: it only
// keeps others from removing or renaming what is not theirs, and they may still put a link
// or a folder of their own at any name not taken yet.
bool OthersMayWrite(const struct stat& folder, uid_t user = 0);

// Opens the folder `path` (a full path; O_PATH: search rights on the way suffice;
// close-on-exec) only when nobody but root (and `user`) can change what stands at its names
// or at the names that lead to it: every folder on the way from "/" is theirs alone or, being
// sticky and theirs, holds something of theirs at the next name; a link on the way is
// followed (as the system would when the path is used) only from such a folder; and the
// folder itself is theirs alone (OthersMayWrite false). Acting by this path inside the folder
// then reaches only what they put there. The descriptor, or -1 with the failing line in `why`.
int OpenRootsAlone(const std::string& path, std::string* why, uid_t user = 0);

}  // namespace tavro::root_folder
