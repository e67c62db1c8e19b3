/*
 * Keeps the build's compiled-in product version in a function-local string that CurrentVersion
 * returns; GetProductVersion resets it to that value and logs it.
 */
#include "update/current_version.h"

#include "infra/encodings.h"
#include "infra/logger.h"

#ifndef KOVIXPC_PRODUCT_VERSION
#error "KOVIXPC_PRODUCT_VERSION must be defined by the build"
#endif

namespace {

constexpr char kProductVersion[] = KOVIXPC_PRODUCT_VERSION;
static_assert(sizeof kProductVersion > 1, "the product version must not be empty");

std::string& StoredVersion() {
    static std::string version = kProductVersion;
    return version;
}

}  // namespace

const std::string& CurrentVersion() { return StoredVersion(); }

void GetProductVersion() {
    StoredVersion() = kProductVersion;
    LogInfo(u"產品版本號 : " + Big5ToWide(kProductVersion));
}
