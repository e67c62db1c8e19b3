#include "infra/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "infra/diagnostics.h"
#include "infra/encodings.h"
#include "infra/file_handle.h"
#include "infra/local_time.h"
#include "infra/safe_write.h"

namespace {

constexpr off_t kLogSizeLimit = 3145728;  // 3 MiB; a larger log is deleted at start

std::mutex logLock;
std::string logFilePath;  // the system's (UTF-8) file name; empty until LogInit

void ReportToSystemLog(const std::string& text) {
    openlog("kovixpc", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", text.c_str());
    closelog();
}

void ReportException(const char* description) {
    std::string text(description);
    if (text.size() > 1024) text.resize(1024);
    ReportToSystemLog("Logger exception: " + text);
}

// Every line feed is stored as CR LF, the line's own end included.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool IsUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool MatchesIdPattern(const std::u16string& text, std::size_t at) {
    if (at + 10 > text.size()) return false;
    if (!IsUpper(text[at]) || (text[at + 1] != u'1' && text[at + 1] != u'2')) return false;
    for (std::size_t i = at + 2; i < at + 10; ++i) {
        if (!IsDigit(text[i])) return false;
    }
    return true;
}

}  // namespace

std::string CutForLog(const std::string& utf8) {
    if (utf8.size() <= kMaxLoggedValueBytes) return utf8;
    std::size_t cut = kMaxLoggedValueBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return utf8.substr(0, cut) + " [... cut, " + std::to_string(utf8.size()) + " bytes in all]";
}

bool IsValidPersonalId(const std::u16string& id) {
    static constexpr char16_t kLetters[] = u"ABCDEFGHJKLMNPQRSTUVXYWZIO";
    if (id.size() != 10) return false;
    const std::u16string letters(kLetters);
    const std::size_t position = letters.find(id[0]);
    if (position == std::u16string::npos) return false;
    for (std::size_t i = 1; i < 10; ++i) {
        if (!IsDigit(id[i])) return false;
    }
    const int code = static_cast<int>(position) + 10;
    int sum = code / 10 + (code % 10) * 9;
    for (int i = 1; i <= 8; ++i) {
        sum += (id[i] - u'0') * (9 - i);
    }
    sum += id[9] - u'0';
    return sum % 10 == 0;
}

std::u16string MaskPersonalIds(const std::u16string& text) {
    std::u16string masked = text;
    std::size_t i = 0;
    while (i + 10 <= text.size()) {
        if (!MatchesIdPattern(text, i)) {
            ++i;
            continue;
        }
        if (IsValidPersonalId(text.substr(i, 10))) {
            masked.replace(i + 4, 3, u"***");
        }
        i += 10;  // matches never overlap
    }
    return masked;
}

bool CreateSecureDirectory(const std::u16string& folderPath) {
    std::string path;
    try {
        path = WideToUtf8(folderPath);
        if (ContainsNul(path)) throw std::invalid_argument("a path holds a NUL character");
    } catch (const std::exception&) {
        DiagnosticError("Failed to create the directory.");
        return false;
    }
    // Only the user may enter the folder, whatever the umask; an existing
    // folder keeps its mode.
    if (::mkdir(path.c_str(), 0700) == 0) {
        ::chmod(path.c_str(), 0700);
    } else if (errno != EEXIST) {
        DiagnosticError("Failed to create the directory.");
        return false;
    }
    DiagnosticInfo("Directory created with secure permissions.");
    return true;
}

void LogInit(const std::u16string& path) {
    std::string systemPath;
    try {
        systemPath = WideToUtf8(path);
    } catch (const std::exception& e) {
        ReportException(e.what());
    }
    {
        std::lock_guard<std::mutex> guard(logLock);
        logFilePath = systemPath;
    }
    try {
        const std::size_t cut = path.find_last_of(u"\\/");
        if (cut != std::u16string::npos && cut > 0) {
            const std::u16string folder = path.substr(0, cut + 1);
            struct stat info {};
            if (::stat(WideToUtf8(folder).c_str(), &info) != 0) {
                if (errno != ENOENT && errno != ENOTDIR) {
                    throw std::runtime_error(std::strerror(errno));
                }
                CreateSecureDirectory(folder);
            }
        }
    } catch (const std::exception& e) {
        ReportException(e.what());
    }
    if (systemPath.empty()) return;
    struct stat info {};
    if (::stat(systemPath.c_str(), &info) == 0 && info.st_size > kLogSizeLimit) {
        if (::unlink(systemPath.c_str()) != 0) {
            ReportToSystemLog("Failed to delete log file: " + systemPath + " - " + std::strerror(errno));
        }
    }
}

void LogWrite(const std::u16string& message, const std::u16string& level) {
    try {
        std::lock_guard<std::mutex> guard(logLock);
        if (logFilePath.empty()) return;
        // Opened for each line, in append mode, so that another instance can
        // share the file and anybody may copy or delete it between lines.
        // A log path that names a pipe or a device is not written: a pipe
        // without a reader would stop the client at its first line.
        FileHandle file = OpenRegularFileForWriting(logFilePath, O_APPEND);
        if (!file.Valid()) return;
        // Masked before it is cut, so that a cut never leaves half an ID unmasked.
        const std::string line = WithCrLf("[" + LocalTimeText("%Y/%m/%d %H:%M:%S") + "] " + WideToUtf8(level) + " - " +
                                          CutForLog(WideToUtf8(MaskPersonalIds(message))) + "\n");
        // One write per line keeps lines of two processes apart.
        if (!WriteAll(file.Get(), line.data(), line.size())) throw std::runtime_error(std::strerror(errno));
    } catch (const std::exception& e) {
        ReportException(e.what());
    } catch (...) {
        ReportToSystemLog("Logger encountered an unknown exception.");
    }
}

void LogInfo(const std::u16string& message) { LogWrite(message, u"INFO"); }

void LogError(const std::u16string& message) { LogWrite(message, u"ERROR"); }
