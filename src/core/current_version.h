#pragma once
// The client's product version: four dot-separated parts, the last a
// ten-digit build stamp, compiled in by the build. GetVersion replies with it.
#include <string>

// The compiled-in product version.
const std::string& CurrentVersion();
