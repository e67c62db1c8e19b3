#include "infra/pkcs12_limits.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "infra/openssl_support.h"

namespace {

// scrypt's work grows with N·r·p; the usual parameters (16384, 8, 1) are 2^17.
constexpr std::uint64_t kMaxScryptWork = std::uint64_t{1} << 22;

// A count that is absent means 1; one too large to read is refused.
bool CountWithinLimit(const ASN1_INTEGER* count, std::uint64_t limit = kMaxPkcs12Iterations) {
    if (count == nullptr) return true;
    std::int64_t value = 0;
    if (ASN1_INTEGER_get_int64(&value, count) != 1) return false;
    return value <= 0 || static_cast<std::uint64_t>(value) <= limit;
}

bool Product(const ASN1_INTEGER* a, const ASN1_INTEGER* b, const ASN1_INTEGER* c, std::uint64_t limit) {
    std::uint64_t product = 1;
    for (const ASN1_INTEGER* factor : {a, b, c}) {
        std::uint64_t value = 0;
        if (factor == nullptr || ASN1_INTEGER_get_uint64(&value, factor) != 1) return false;
        if (value > limit) return false;
        product *= value == 0 ? 1 : value;  // each factor is at most limit (2^22), so this cannot overflow
        if (product > limit) return false;
    }
    return true;
}

template <typename T>
std::unique_ptr<T, void (*)(T*)> Unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter, void (*free)(T*)) {
    return {static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameter)), free};
}

// The key derivation an encryption algorithm asks for. Algorithms that
// derive no key from the password cost nothing here.
bool AlgorithmWithinLimit(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr) return true;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    const int nid = OBJ_obj2nid(oid);
    const ASN1_TYPE* parameter = algorithm->parameter;
    if (nid == NID_pbes2) {
        const auto pbes2 = Unpack<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), parameter, PBE2PARAM_free);
        if (!pbes2 || pbes2->keyfunc == nullptr) return false;
        const int kdf = OBJ_obj2nid(pbes2->keyfunc->algorithm);
        if (kdf == NID_id_pbkdf2) {
            const auto pbkdf2 = Unpack<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter,
                                                    PBKDF2PARAM_free);
            return pbkdf2 && CountWithinLimit(pbkdf2->iter);
        }
        if (kdf == NID_id_scrypt) {
            const auto scrypt = Unpack<SCRYPT_PARAMS>(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbes2->keyfunc->parameter,
                                                      SCRYPT_PARAMS_free);
            return scrypt && Product(scrypt->costParameter, scrypt->blockSize, scrypt->parallelizationParameter,
                                     kMaxScryptWork);
        }
        return false;  // no other derivation is known to OpenSSL either
    }
    // PKCS #5 v1 and PKCS #12 password-based encryption share one parameter form.
    if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr) == 1) {
        const auto pbe = Unpack<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), parameter, PBEPARAM_free);
        return pbe && CountWithinLimit(pbe->iter);
    }
    return true;
}

// Shrouded key bags, also inside nested safe-contents bags (walked with a
// list, not recursion, as the nesting is the file's choice).
bool BagsWithinLimit(const STACK_OF(PKCS12_SAFEBAG)* bags) {
    std::vector<const STACK_OF(PKCS12_SAFEBAG)*> pending{bags};
    while (!pending.empty()) {
        const STACK_OF(PKCS12_SAFEBAG)* current = pending.back();
        pending.pop_back();
        for (int i = 0; current != nullptr && i < sk_PKCS12_SAFEBAG_num(current); ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(current, i);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
                case NID_pkcs8ShroudedKeyBag: {
                    const X509_ALGOR* algorithm = nullptr;
                    X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
                    if (!AlgorithmWithinLimit(algorithm)) return false;
                    break;
                }
                case NID_safeContentsBag:
                    pending.push_back(PKCS12_SAFEBAG_get0_safes(bag));
                    break;
                default:
                    break;
            }
        }
    }
    return true;
}

bool ContentsWithinLimit(const PKCS12* p12, const char* password, bool openEncrypted) {
    Pkcs7StackPtr contents(PKCS12_unpack_authsafes(p12));
    if (!contents) return true;  // nothing PKCS12_parse could read either
    for (int i = 0; i < sk_PKCS7_num(contents.get()); ++i) {
        PKCS7* content = sk_PKCS7_value(contents.get(), i);
        const int type = OBJ_obj2nid(content->type);
        if (type == NID_pkcs7_data) {
            if (openEncrypted) continue;  // seen already without the password
            SafeBagStackPtr bags(PKCS12_unpack_p7data(content));
            if (bags && !BagsWithinLimit(bags.get())) return false;
        } else if (type == NID_pkcs7_encrypted) {
            const PKCS7_ENC_CONTENT* encrypted =
                content->d.encrypted != nullptr ? content->d.encrypted->enc_data : nullptr;
            if (encrypted == nullptr) continue;
            if (!openEncrypted) {
                if (!AlgorithmWithinLimit(encrypted->algorithm)) return false;
                continue;
            }
            // No password is tried as none and as the empty text, as PKCS12_parse does.
            SafeBagStackPtr bags(PKCS12_unpack_p7encdata(content, password, password == nullptr ? 0 : -1));
            if (!bags && password == nullptr) bags.reset(PKCS12_unpack_p7encdata(content, "", 0));
            if (bags && !BagsWithinLimit(bags.get())) return false;
        }
    }
    return true;
}

}  // namespace

bool Pkcs12WithinWorkLimits(const PKCS12* p12) {
    if (p12 == nullptr) return true;
    const ASN1_INTEGER* macIterations = nullptr;
    const ASN1_OCTET_STRING* mac = nullptr;
    PKCS12_get0_mac(&mac, nullptr, nullptr, &macIterations, p12);
    const bool within = (mac == nullptr || CountWithinLimit(macIterations)) && ContentsWithinLimit(p12, nullptr, false);
    ERR_clear_error();
    return within;
}

bool Pkcs12InnerBagsWithinWorkLimits(const PKCS12* p12, const char* password) {
    if (p12 == nullptr) return true;
    const bool within = ContentsWithinLimit(p12, password, true);
    ERR_clear_error();
    return within;
}
