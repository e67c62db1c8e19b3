// Compiled once per executable with KOVIXPC_SELF_UPDATE set to 1 or 0, so a
// packaged build and its test double share every other object.
#include "platform/gtk/update_mode_setting.h"

UpdateMode BuiltUpdateMode() {
#if KOVIXPC_SELF_UPDATE
    return UpdateMode::ReplaceExecutable;
#else
    // The package manager owns the executable (root's file in /usr/bin).
    return UpdateMode::AnnounceOnly;
#endif
}
