#pragma once
// Writing files so that only regular files are ever written, nothing blocks
// on a named pipe, new files are private to the user whatever the umask, and
// a whole-file write interrupted at any moment (even by SIGKILL) leaves the
// old content whole and no copy of the new one behind.
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "infra/file_handle.h"

// Puts the bytes in place of the file named by systemPath atomically. Refused
// (false, nothing opened or replaced) when the name holds anything but a
// regular file: a symbolic link, a named pipe, a device, a socket, a folder.
// The content is written into an unnamed file of the same folder (O_TMPFILE)
// that gets a name only once it is whole and flushed: a new file appears
// under its own name at once, an existing one is replaced by a rename from a
// name held for that moment only. Where the file system has no unnamed files
// a named temporary ".NAME.XXXXXX" holds the content instead. Temporaries of
// the same file left by a process that died are removed first. The file gets
// the given mode (or keeps its current mode when keepMode is set and it
// exists), independent of the umask.
bool ReplaceFileAtomically(const std::string& systemPath, const unsigned char* data, std::size_t length,
                           mode_t mode, bool keepMode = false);

// The path with links, "." and ".." resolved (realpath); the path as it is
// when it cannot be resolved (missing, say).
std::string ResolvedPath(const std::string& systemPath);

// The same after following symbolic links: a link to a regular file keeps
// pointing at it and the file it names gets the content. A link that points
// nowhere is refused.
bool ReplaceFileFollowingLinks(const std::string& systemPath, const unsigned char* data, std::size_t length,
                               mode_t mode, bool keepMode = false);

// Opens a regular file for writing with the extra flags (such as O_APPEND),
// creating it with mode 0600 (not subject to the umask) when it is missing.
// Anything else at the path (a named pipe, a device, a folder) gives an
// invalid handle at once, never a wait for a reader. Links are followed.
FileHandle OpenRegularFileForWriting(const std::string& systemPath, int flags);
