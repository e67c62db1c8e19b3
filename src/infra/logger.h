#pragma once
// The program's log file: one UTF-8 line per call, CR LF line ends, personal
// identification numbers masked. Logging never fails visibly.
#include <cstddef>
#include <string>

// Sets the log file and prepares its folder; a log above 3 MiB is deleted here.
void LogInit(const std::u16string& logFilePath);
void LogWrite(const std::u16string& message, const std::u16string& level);
void LogInfo(const std::u16string& message);
void LogError(const std::u16string& message);

// No log line carries more than this many bytes of one value: a longer one
// is cut on a character boundary and a marker says how long it was.
inline constexpr std::size_t kMaxLoggedValueBytes = 4096;
std::string CutForLog(const std::string& utf8);

// Replaces characters 5 to 7 of every valid Taiwanese ID number with "***".
std::u16string MaskPersonalIds(const std::u16string& text);
bool IsValidPersonalId(const std::u16string& id);

// Creates one folder level with mode 0700 (whatever the umask); true when it
// was created or already existed.
bool CreateSecureDirectory(const std::u16string& folderPath);
