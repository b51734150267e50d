// The installer's reader of files that lie where someone else may have put something else:
// its bundle's licence texts and PPDs, and the system PPD a queue is made from.
#pragma once

#include <cstddef>
#include <string>

namespace tavro::installer {

// The most of a PPD the installer takes: 5 MiB less one byte.
constexpr size_t kPpdReadLimit = 5242879;

// At most `limit` bytes of the regular file at `path`, in `out`; a larger file is cut there
// (a caller that must not take a cut file asks for one byte more than it accepts). What
// stands at the path is not trusted: it is opened without following a symbolic link and
// without waiting on a FIFO, and anything but a regular file is refused. False, with `out`
// empty, when the file was not read, with `why` saying what was found and errno its code
// (ELOOP for a link, EINVAL for a file of another type, the read's own code when a read
// fails, even after some bytes came: they are not the file).
bool ReadAtMost(const std::string& path, size_t limit, std::string* out, std::string* why);

}  // namespace tavro::installer
