/*
 * Holds the version string the build defines, refusing to compile when the macro is missing or
 * expands to an empty string.
 */
#include "core/current_version.h"

#ifndef KOVIXPC_PRODUCT_VERSION
#error "KOVIXPC_PRODUCT_VERSION must be defined by the build"
#endif

namespace {
constexpr char kProductVersion[] = KOVIXPC_PRODUCT_VERSION;
static_assert(sizeof kProductVersion > 1, "the product version must not be empty");
}  // namespace

const std::string& CurrentVersion() {
    static const std::string version = kProductVersion;
    return version;
}
