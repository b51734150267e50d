// Extraction of a zip archive into a folder, for the package installer's patch archives.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavro::pipeline {

// Called after each extracted file with the progress value reached before that file: the
// progress starts at 10 and each file entry adds 60 divided by the number of entries.
using ZipProgress = std::function<void(int percent)>;

// Extracts every entry of `archive` into `destination` (created with its missing parents),
// in archive order. Before anything is written the whole archive is checked, and refused
// when an entry's name is absolute or has a ".." component, when a stored link's target is
// not a relative path of plain names (such a link could lead out), or when the entries would
// extract to more than a hundred times the archive's size (plus a margin) or more than the
// disk holds: a zip bomb writes nothing. Names are UTF-8 when flagged so, else code page
// 437; data put in front of the archive and 64-bit records are read. Each file is written
// under a hidden name and renamed into place only once its size and checksum are right, so a
// cut or damaged entry leaves neither half a file nor a changed earlier one. Nothing is ever
// written through a symbolic link found in the destination; set-id and sticky bits and
// write for the group and others are dropped from every mode, and a folder made on the way
// is 0755 whatever the umask. An archive whose end records count other than the entries of
// its directory is damaged. Answers false after reporting through the toolkit's error log
// when the archive cannot be opened or is refused, an entry cannot be read or its target
// cannot be created; the entries extracted before the failure stay.
bool ExtractZipArchive(const wxString& archive, const wxString& destination,
                       const ZipProgress& progress);

// Reads `length` bytes at `offset` of an archive into `out`; false when it cannot.
using ZipByteReader =
    std::function<bool(std::uint64_t offset, std::size_t length, std::string* out)>;

// The raw entry names of the central directory of an archive of `archiveSize` bytes, as
// stored (before the clean-up a reader applies, which turns "/x" into "x"), in directory
// order; the 64-bit end records are followed wherever they are. False when no end record or
// a damaged directory (one its end records count otherwise) is found.
bool ReadZipEntryNames(std::uint64_t archiveSize, const ZipByteReader& read,
                       std::vector<std::string>* names);

// Whether a stored entry name stays inside the destination: not empty, not absolute, and
// without a ".." component.
bool IsSafeZipEntryName(const std::string& name);

}  // namespace tavro::pipeline
