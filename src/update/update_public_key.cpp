#include "update/update_public_key.h"

#ifndef KOVIXPC_UPDATE_PUBLIC_KEY_DER_BASE64
#error "KOVIXPC_UPDATE_PUBLIC_KEY_DER_BASE64 must be defined by the build"
#endif

namespace {

// Checked by the configure: empty, or the 60 base64 characters of an Ed25519 public key.
constexpr char kDerBase64[] = KOVIXPC_UPDATE_PUBLIC_KEY_DER_BASE64;

}  // namespace

const std::string& CompiledUpdatePublicKey() {
    static const std::string pem = sizeof kDerBase64 > 1 ? std::string("-----BEGIN PUBLIC KEY-----\n") +
                                                               kDerBase64 + "\n-----END PUBLIC KEY-----\n"
                                                         : std::string();
    return pem;
}
