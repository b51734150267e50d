// The session an updater hands to the update tool it starts with rights: what the updater
// started again by the tool needs of the asking updater's environment, kept in a file beside
// the tool, since a prompt for the rights may last until the asking updater has long quit.
#pragma once

#include <string>
#include <vector>

namespace tavro::update_tool_session {

// "<folder>/updatehelper.session" for the tool "<folder>/<name>": the file the updater
// writes before it starts the tool, in the folder it judged as its own for the tool. Empty
// for a path without a folder.
std::string PathBeside(const std::string& toolPath);

// Whether an environment variable belongs to the session handed over: the desktop's display,
// authority, session bus and runtime folder, the language, the home, the way to the service
// (proxies, the certificates curl trusts), and the program's own TAVRO_* settings (its system
// root among them). Nothing that chooses code to run or where
// programs are found (LD_PRELOAD, PATH, ...) ever does.
bool IsSessionVariable(const std::string& name);

// The session's entries of `environment` ("NAME=value" each, ending with a null), in order,
// as the file holds them: each entry followed by a NUL.
std::string TextOf(const char* const* environment);

// The session's entries in a file's text: only names IsSessionVariable accepts, only
// "NAME=value" entries of kLongestEntry bytes at most, kMostEntries at most.
constexpr size_t kLongestEntry = 8192, kMostEntries = 256;
std::vector<std::string> EntriesOf(const std::string& text);

// The largest file the tool reads.
constexpr size_t kLargestFile = 256 * 1024;

// Replaces the file at `path` with the session of `environment`, readable by its owner only
// (atomicfile::ReplaceFile). False when it could not (the file then is not the session).
bool Write(const std::string& path, const char* const* environment);

}  // namespace tavro::update_tool_session
