#pragma once
// The client's product version as start-up read it: four dot-separated parts,
// the last a ten-digit build stamp. GetVersion replies with it.
#include <string>

const std::string& CurrentVersion();
