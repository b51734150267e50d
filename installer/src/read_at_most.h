// The installer's reader of files that lie where someone else may have put something else:
// its bundle's licence texts and PPDs, and the system PPD a queue is made from.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace tavro::installer {

// The most of a PPD the installer takes: 5 MiB less one byte.
constexpr size_t kPpdReadLimit = 5242879;

// How long a reader that settles keeps looking at a file it has read before it takes it as
// whole, and how often it looks meanwhile; it refuses the file at the first change. The look
// catches a writer at work as the file is read, one writing on within that moment. It cannot
// tell a writer that pauses longer from a file that is whole, whatever the text ends with, so
// it is as long wherever the text ends: the system PPDs' own writer, the driver package's run,
// is kept away by the driver guard instead, and what a pausing writer leaves open (an option,
// a group, a quoted value) is the PPD reader's to see.
constexpr std::chrono::milliseconds kSettle{300};
constexpr std::chrono::milliseconds kSettleLookEvery{100};

// The reader's pause between two looks at the file: sleeps that long in the program (tests
// move a writer by as much instead). None: the file is looked at once more at once.
using Settle = std::function<void(std::chrono::milliseconds)>;

// At most `limit` bytes of the regular file at `path`, in `out`; a larger file is cut there
// (a caller that must not take a cut file asks for one byte more than it accepts). What
// stands at the path is not trusted: it is opened without following a symbolic link and
// without waiting on a FIFO, and anything but a regular file is refused. A file that changes
// while it is read or while the reader settles for kSettle (its size or its modification
// time are not what they were when it was opened, or its change time moved while its links
// did not), or that gives other than its size in bytes (or `limit`), is refused as well: it
// is still being written, and what came is not the file. The file is judged through the
// descriptor read, not by its name: a file whole and unchanged is taken even when its name
// has meanwhile been given to another (an editor's save renames a new file over it). False, with
// `out` empty, when the file was not read, with `why` saying what was found and errno its code
// (ELOOP for a link, EINVAL for a file of another type, EAGAIN for a file that changed, the
// read's own code when a read fails, even after some bytes came: they are not the file).
bool ReadAtMost(const std::string& path, size_t limit, std::string* out, std::string* why,
                const Settle& settle = {});

// The same for the file at `relative` beneath the folder `root`: the folder is trusted as it
// stands (a link on the way to it is followed), what lies beneath it is not. Each component of
// `relative` is opened from the folder opened before it, without following a link, so a
// folder on the way that is (or becomes, between a caller's check and the read) a link is
// refused, ELOOP, rather than read through to a file outside `root`. A `relative` that is
// empty, absolute, or holds an empty, "." or ".." component is refused, EINVAL; errno and
// `why` are otherwise as ReadAtMost gives them (ENOTDIR for a component that is no folder).
bool ReadAtMostBeneath(const std::string& root, const std::string& relative, size_t limit,
                       std::string* out, std::string* why, const Settle& settle = {});

}  // namespace tavro::installer
