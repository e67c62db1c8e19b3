#pragma once
// The clock as local time text.
#include <string>

// The current local time in strftime's format; at most 31 bytes.
std::string LocalTimeText(const char* format);
