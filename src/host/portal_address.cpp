/*
 * Reads the portal's base address, from the environment or from the build, and builds the
 * navigation address with a fresh random verification number and the identifyNo made from it. Each
 * call reads the environment again, so BuildPortalAddress always uses the current setting.
 */
#include "host/portal_address.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "bridge/identity_numbers.h"
#include "core/operation_result.h"
#include "infra/encodings.h"

#ifndef KOVIXPC_DEFAULT_PORTAL_BASE
#error "KOVIXPC_DEFAULT_PORTAL_BASE must be defined by the build"
#endif

namespace {

constexpr char kPortalBaseVariable[] = "KOVIXPC_PORTAL_BASE";
constexpr std::size_t kPortalVerifyNoLength = 9;

}  // namespace

std::u16string PortalBaseAddress() {
    // An empty variable counts as unset, and the built-in address is used.
    if (const char* configured = std::getenv(kPortalBaseVariable); configured && *configured) {
        try {
            return Utf8ToWide(configured);
        } catch (const std::exception&) {
            // An override that is not UTF-8 cannot name an address; keep the built-in one.
        }
    }
    return Utf8ToWide(KOVIXPC_DEFAULT_PORTAL_BASE);
}

std::string MakePortalVerifyNo() {
    std::random_device source;
    std::mt19937 generator(source());
    std::uniform_int_distribution<int> digit(0, 9);
    std::string number;
    number.reserve(kPortalVerifyNoLength);
    // Each of the nine characters is one digit from 0 to 9, so leading zeros are kept: the number
    // is text, not an integer.
    for (std::size_t i = 0; i < kPortalVerifyNoLength; ++i) {
        number += static_cast<char>('0' + digit(generator));
    }
    return number;
}

std::u16string BuildPortalAddress() {
    const std::string verifyNo = MakePortalVerifyNo();
    // ReturnParams and MemberNo go out empty, and the same empty memberNo feeds MakeIdentifyNo.
    const std::string returnParams;
    const std::string memberNo;

    // The navigation goes ahead with an empty identifyNo if it cannot be made;
    // the portal then refuses the request itself.
    const std::u16string identifyNo =
        MakeIdentifyNo(kBusinessNo, verifyNo, kApiVersion, kHashKeyNo2, kHashKey2, memberNo).value;

    return RemoveSpaces(PortalBaseAddress()) + u"/Kovix?openerOrigin=&BusinessNo=" + Big5ToWide(kBusinessNo) +
           u"&ApiVersion=" + Big5ToWide(kApiVersion) + u"&HashKeyNo=" + Big5ToWide(kHashKeyNo2) + u"&VerifyNo=" +
           Big5ToWide(verifyNo) + u"&ReturnParams=" + Big5ToWide(returnParams) + u"&MemberNo=" +
           Big5ToWide(memberNo) + u"&RAFunc=" + Big5ToWide(kRaFunc) + u"&IdentifyNo=" + identifyNo;
}
