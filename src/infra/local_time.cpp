/*
 * Formats the current local time as text with a caller-given strftime format.
 */
#include "infra/local_time.h"

#include <ctime>

std::string LocalTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    const std::size_t written = std::strftime(buffer, sizeof buffer, format, &local);
    // On overflow strftime writes zero, giving an empty string.
    return std::string(buffer, written);
}
