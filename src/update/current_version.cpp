#include "update/current_version.h"

const std::string& CurrentVersion() {
    static const std::string version = KOVIXPC_PRODUCT_VERSION;
    return version;
}
