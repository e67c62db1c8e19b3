#pragma once
// The client's product version: four dot-separated parts, the last a
// ten-digit build stamp, compiled in by the build. GetVersion replies with it.
#include <string>

// The product version as GetProductVersion last set it; the compiled-in
// version before that, so that a run without the start-up update sees it too.
const std::string& CurrentVersion();

// Sets CurrentVersion from the compiled-in product version and logs it
// ("產品版本號 : " + version).
void GetProductVersion();
