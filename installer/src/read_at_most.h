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
// whole: a writer that only paused while the file was read has that long to show that it is
// still at work. A file whose text ends at a line end is looked at for a moment; one that ends
// inside a line, where a writer in the middle of a line stops, for longer than such a writer
// pauses between its bursts (a whole file may end so too, and is then taken, later). It is
// looked at every kSettleLookEvery, and refused at the first change.
constexpr std::chrono::milliseconds kSettleAtLineEnd{300};
constexpr std::chrono::milliseconds kSettleInsideLine{3000};
constexpr std::chrono::milliseconds kSettleLookEvery{100};

// The reader's pause between two looks at the file: sleeps that long in the program (tests
// move a writer by as much instead). None: the file is looked at once more at once.
using Settle = std::function<void(std::chrono::milliseconds)>;

// At most `limit` bytes of the regular file at `path`, in `out`; a larger file is cut there
// (a caller that must not take a cut file asks for one byte more than it accepts). What
// stands at the path is not trusted: it is opened without following a symbolic link and
// without waiting on a FIFO, and anything but a regular file is refused. A file that changes
// while it is read or while the reader settles (its size, its change time or its
// modification time are not what they were when it was opened; the settle's length is
// kSettleAtLineEnd or kSettleInsideLine, by where the text read ends), or that gives other
// than its size in bytes (or `limit`), is refused as well: it is still being written, and
// what came is not the file. False, with `out`
// empty, when the file was not read, with `why` saying what was found and errno its code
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
