#pragma once
// How this executable takes up a newer version, fixed when it was built.
#include "update/startup_update.h"

UpdateMode BuiltUpdateMode();
