#pragma once
// Small file operations shared by the bridge and the certificate services.
// Narrow paths are Big5 and reach the system only through SystemPathFromNarrow.
#include <cstddef>
#include <string>
#include <vector>

#include "core/operation_result.h"
#include "infra/file_handle.h"

// The largest file read as a PFX or as a store entry. Real ones are a few
// KiB; anything larger (or a pipe, a device, a sparse giant) is refused
// before a byte is read.
inline constexpr std::size_t kMaxInputFileBytes = 1024 * 1024;

// Opens an existing regular file for reading only (links followed; a pipe,
// device or folder is refused without blocking). Writes "File opened successfully
// with secure permissions." to the diagnostic output, or "Failed to open the
// file. Error: N" (errno) to standard error. Invalid handle on failure.
FileHandle OpenSecureFileForRead(const std::u16string& path);

// Creates every folder named by a Big5 prefix of the path ending before a "/"
// (CreateSecureDirectory; its failures ignored), never the last part. False,
// with later prefixes not tried, when a prefix is not Big5.
bool CreateFoldersAlongPath(const std::string& path);

// Creates each missing folder of a system path, the last part included, with
// mode 0700 and without a word on the diagnostic output. True when the path
// is a folder at the end.
bool MakeFolderPath(const std::string& systemPath);

// Creates the folders before every "/" of the path (failures ignored), then
// puts the bytes in place of the file atomically (ReplaceFileFollowingLinks:
// new files 0600, an existing file keeps its mode). Anything but a regular
// file at the path is refused. Codes: 0, 1214001 (cannot write),
// 1214003 (path not Big5).
OperationResult WriteFileCreatingDirs(const std::string& path, const unsigned char* data, std::size_t length);

// $HOME as narrow text without a trailing "/"; empty when unset or when it
// holds a character above U+00FF or one Big5 cannot carry.
std::string GetProfileFolderPath();

// Replaces every "[@user]" in the path by the profile folder, in whichever
// encoding both are given.
std::string ReplaceUserPlaceholder(const std::string& path, const std::string& profile);

// Replaces every "[@user]" by the profile folder, then every "\" by "/".
std::string ExpandUserPath(const std::string& path);

// Reads everything left in an open regular file of at most maxBytes. False,
// without reading, for anything else, and on a read error.
bool ReadAllFromHandle(const FileHandle& handle, std::vector<unsigned char>& bytes,
                       std::size_t maxBytes = kMaxInputFileBytes);

enum class FileReadOutcome {
    Ok,
    OpenFailed,  // missing, no permission, or the name cannot be used
    Refused,     // not a regular file, or larger than allowed
    ReadFailed,
};

// Reads a whole regular file of at most maxBytes by its system (UTF-8) name.
FileReadOutcome ReadRegularFile(const std::string& systemPath, std::vector<unsigned char>& bytes,
                                std::size_t maxBytes = kMaxInputFileBytes);

// ReadRegularFile's outcome as a yes or no.
bool ReadWholeFile(const std::string& systemPath, std::vector<unsigned char>& bytes,
                   std::size_t maxBytes = kMaxInputFileBytes);
