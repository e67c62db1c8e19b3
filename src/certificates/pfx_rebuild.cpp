/*
 * Builds a PKCS #12 anew under a new password while copying how the old one was protected.
 * ReadPkcs12Protection walks the authenticated safes and the MAC and fills a Pkcs12Protection from
 * algorithm identifiers alone. RebuildPkcs12 then parses the file with the old password and puts
 * the certificate, the extra certificates and the key back into bags. It encrypts or shrouds those
 * bags with freshly salted identifiers that NewPbeAlgorithm makes from the recorded settings, and
 * sets a MAC with the recorded digest, iteration count and salt length. Ownership of each OpenSSL
 * object passes to its container right after a successful push or set, which is why the smart
 * pointers release at those points.
 */
#include "certificates/pfx_rebuild.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace {

using AlgorPtr = OpensslPtr<X509_ALGOR, X509_ALGOR_free>;

// Fills pbe from one algorithm identifier whose parameters must be a SEQUENCE. Under PBES2 the key
// function must be PBKDF2 with parameters, nid becomes the cipher, and a missing PRF reads as
// hmacWithSHA1, PBKDF2's default. Otherwise nid is the PKCS #12 PBE algorithm itself. For example,
// AES-256-CBC under PBKDF2 with hmacWithSHA256 and 2048 iterations gives pbes2 true, the AES nid,
// the SHA-256 HMAC nid and 2048.
bool ReadPbe(const X509_ALGOR* algorithm, Pkcs12Protection::Pbe& pbe) {
    const ASN1_OBJECT* object = nullptr;
    int parameterType = 0;
    const void* parameter = nullptr;
    X509_ALGOR_get0(&object, &parameterType, &parameter, algorithm);
    if (parameterType != V_ASN1_SEQUENCE) return false;
    // A stack ASN1_TYPE that only borrows the parameter so it can be unpacked; it is never freed
    // here.
    ASN1_TYPE type{};
    type.type = V_ASN1_SEQUENCE;
    type.value.sequence = static_cast<ASN1_STRING*>(const_cast<void*>(parameter));
    const int nid = OBJ_obj2nid(object);
    if (nid == NID_pbes2) {
        OpensslPtr<PBE2PARAM, PBE2PARAM_free> pbe2(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), &type)));
        if (!pbe2 || OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2 ||
            pbe2->keyfunc->parameter == nullptr) {
            return false;
        }
        OpensslPtr<PBKDF2PARAM, PBKDF2PARAM_free> kdf(static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
        if (!kdf) return false;
        pbe.pbes2 = true;
        pbe.nid = OBJ_obj2nid(pbe2->encryption->algorithm);
        pbe.prfNid = kdf->prf != nullptr ? OBJ_obj2nid(kdf->prf->algorithm) : NID_hmacWithSHA1;
        pbe.iterations = ASN1_INTEGER_get(kdf->iter);
    } else {
        OpensslPtr<PBEPARAM, PBEPARAM_free> param(
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), &type)));
        if (!param) return false;
        pbe.pbes2 = false;
        pbe.nid = nid;
        pbe.iterations = ASN1_INTEGER_get(param->iter);
    }
    // An unknown algorithm, or an iteration count that is not positive (ASN1_INTEGER_get gives -1
    // on error), rejects the identifier.
    return pbe.nid != NID_undef && pbe.iterations > 0;
}

// The algorithm identifier for encrypting under the given protection, with
// a fresh salt.
AlgorPtr NewPbeAlgorithm(const Pkcs12Protection::Pbe& pbe) {
    if (pbe.pbes2) {
        const EVP_CIPHER* cipher = EVP_get_cipherbynid(pbe.nid);
        if (cipher == nullptr) return nullptr;
        // A null salt and IV with length 0 let OpenSSL choose a random salt of its default length
        // and a random IV. Only the cipher, PRF and count carry over from the old file.
        return AlgorPtr(PKCS5_pbe2_set_iv_ex(cipher, static_cast<int>(pbe.iterations), nullptr, 0, nullptr,
                                             pbe.prfNid, nullptr));
    }
    return AlgorPtr(PKCS5_pbe_set_ex(pbe.nid, static_cast<int>(pbe.iterations), nullptr, 0, nullptr));
}

bool AddCertificate(STACK_OF(PKCS12_SAFEBAG)** bags, X509* cert) {
    return PKCS12_add_cert(bags, cert) != nullptr;
}

// An encrypted-data safe of the bags, as PKCS12_pack_p7encdata writes one,
// but with the algorithm identifier chosen here (so the PRF is kept).
Pkcs7Ptr PackEncrypted(STACK_OF(PKCS12_SAFEBAG)* bags, const Pkcs12Protection::Pbe& pbe, const char* password,
                       int passwordLength) {
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_encrypted) != 1) return nullptr;
    if (ASN1_INTEGER_set(p7->d.encrypted->version, 0) != 1) return nullptr;
    AlgorPtr algorithm = NewPbeAlgorithm(pbe);
    if (!algorithm) return nullptr;
    ASN1_OCTET_STRING* data = PKCS12_item_i2d_encrypt_ex(algorithm.get(), ASN1_ITEM_rptr(PKCS12_SAFEBAGS),
                                                         password, passwordLength, bags, 1, nullptr, nullptr);
    if (data == nullptr) return nullptr;
    // PKCS7_set_type leaves a default algorithm and data in place, so each is freed before its
    // replacement is set. The algorithm is released because p7 now owns it.
    X509_ALGOR_free(p7->d.encrypted->enc_data->algorithm);
    p7->d.encrypted->enc_data->algorithm = algorithm.release();
    ASN1_OCTET_STRING_free(p7->d.encrypted->enc_data->enc_data);
    p7->d.encrypted->enc_data->enc_data = data;
    return p7;
}

bool AddKeyBag(STACK_OF(PKCS12_SAFEBAG)** bags, EVP_PKEY* key, X509* cert, const Pkcs12Protection::Pbe& pbe,
               const char* password, int passwordLength) {
    P8InfoPtr info(EVP_PKEY2PKCS8(key));
    if (!info) return false;
    OpensslPtr<PKCS12_SAFEBAG, PKCS12_SAFEBAG_free> held;
    // nid -1 means the key was not shrouded, so it goes in a plain key bag. create0 takes info
    // only on success, hence the release after the check.
    if (pbe.nid == -1) {
        held.reset(PKCS12_SAFEBAG_create0_p8inf(info.get()));
        if (held) info.release();
    } else {
        AlgorPtr algorithm = NewPbeAlgorithm(pbe);
        if (!algorithm) return false;
        OpensslPtr<X509_SIG, X509_SIG_free> sig(
            PKCS8_set0_pbe_ex(password, passwordLength, info.get(), algorithm.get(), nullptr, nullptr));
        if (!sig) return false;
        algorithm.release();  // now owned by sig
        held.reset(PKCS12_SAFEBAG_create0_pkcs8(sig.get()));
        if (held) sig.release();
    }
    if (!held) return false;
    if (*bags == nullptr) *bags = sk_PKCS12_SAFEBAG_new_null();
    // If the push fails, held still frees the bag. After a successful push, a later failure leaves
    // the bag in the stack, which the caller frees.
    if (*bags == nullptr || !sk_PKCS12_SAFEBAG_push(*bags, held.get())) return false;
    PKCS12_SAFEBAG* bag = held.release();  // now owned by the stack
    // The key is tied to its certificate as PKCS12_create ties them.
    int idLength = 0;
    if (const unsigned char* id = X509_keyid_get0(cert, &idLength); id != nullptr) {
        if (!PKCS12_add_localkeyid(bag, const_cast<unsigned char*>(id), idLength)) return false;
    }
    int nameLength = 0;
    if (const unsigned char* name = X509_alias_get0(cert, &nameLength); name != nullptr) {
        if (!PKCS12_add_friendlyname_utf8(bag, reinterpret_cast<const char*>(name), nameLength)) return false;
    }
    return true;
}

}  // namespace

// protection is reset first, so a failed read leaves no values from an earlier call. Only
// encrypted-data and data safes are looked at, and with several encrypted safes the last one read
// sets certs. keyInClear is set for both plain and shrouded key bags found in a data safe, but
// only a shrouded one has an algorithm to read into key.
bool ReadPkcs12Protection(PKCS12* p12, Pkcs12Protection& protection) {
    protection = Pkcs12Protection{};
    Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12));
    if (!safes) return false;
    bool ok = true;
    for (int i = 0; i < sk_PKCS7_num(safes.get()) && ok; ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        const int type = OBJ_obj2nid(safe->type);
        if (type == NID_pkcs7_encrypted) {
            ok = ReadPbe(safe->d.encrypted->enc_data->algorithm, protection.certs);
        } else if (type == NID_pkcs7_data) {
            SafeBagStackPtr bags(PKCS12_unpack_p7data(safe));
            if (!bags) return false;
            for (int b = 0; b < sk_PKCS12_SAFEBAG_num(bags.get()); ++b) {
                const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), b);
                const int bagType = PKCS12_SAFEBAG_get_nid(bag);
                if (bagType == NID_keyBag) protection.keyInClear = true;
                if (bagType != NID_pkcs8ShroudedKeyBag) continue;
                protection.keyInClear = true;
                const X509_ALGOR* algorithm = nullptr;
                X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
                ok = ok && ReadPbe(algorithm, protection.key);
            }
        }
    }
    if (!ok) return false;
    const ASN1_OCTET_STRING* mac = nullptr;
    const X509_ALGOR* macAlgorithm = nullptr;
    const ASN1_OCTET_STRING* macSalt = nullptr;
    const ASN1_INTEGER* macIterations = nullptr;
    if (PKCS12_mac_present(p12)) {
        PKCS12_get0_mac(&mac, &macAlgorithm, &macSalt, &macIterations, p12);
        const ASN1_OBJECT* object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, macAlgorithm);
        protection.hasMac = true;
        protection.macDigestNid = OBJ_obj2nid(object);
        // A MAC without an iteration count or salt gets 1 and 8, the values the rebuild then
        // writes.
        protection.macIterations = macIterations != nullptr ? ASN1_INTEGER_get(macIterations) : 1;
        protection.macSaltLength = macSalt != nullptr ? ASN1_STRING_length(macSalt) : 8;
    }
    return true;
}

Pkcs12Ptr RebuildPkcs12(PKCS12* p12, const std::string& oldPassword, const std::string& newPassword) {
    Pkcs12Protection protection;
    ParsedPkcs12 parsed;
    // Both are needed: the structure gives the algorithms, and the old password opens the key and
    // certificates. A file without its own certificate is not rebuilt.
    if (!ReadPkcs12Protection(p12, protection) || !ParsePkcs12(p12, oldPassword, parsed) || !parsed.cert) {
        return nullptr;
    }
    // An empty new password becomes no password, passed with length 0, for the encryptions and the
    // MAC alike.
    const char* password = newPassword.empty() ? nullptr : newPassword.c_str();
    const int passwordLength = static_cast<int>(newPassword.size());

    // The stack is released into the raw pointer before each call and taken back after it, so a
    // stack that PKCS12_add_cert creates is owned by certBags on every return. The main
    // certificate goes first, then the extra ones in their order.
    STACK_OF(PKCS12_SAFEBAG)* rawCertBags = nullptr;
    bool ok = AddCertificate(&rawCertBags, parsed.cert.get());
    SafeBagStackPtr certBags(rawCertBags);
    for (int i = 0; ok && parsed.extraCerts && i < sk_X509_num(parsed.extraCerts.get()); ++i) {
        rawCertBags = certBags.release();
        ok = AddCertificate(&rawCertBags, sk_X509_value(parsed.extraCerts.get(), i));
        certBags.reset(rawCertBags);
    }
    // A key that was kept inside the encrypted safe goes back there: put in
    // a safe of its own without a shroud it would open without any password.
    const bool keyWithCerts = parsed.key && !protection.keyInClear && protection.certs.nid != -1;
    if (ok && keyWithCerts) {
        rawCertBags = certBags.release();
        ok = AddKeyBag(&rawCertBags, parsed.key.get(), parsed.cert.get(), Pkcs12Protection::Pbe{}, nullptr, 0);
        certBags.reset(rawCertBags);
    }
    if (!ok) return nullptr;

    Pkcs7StackPtr safes(sk_PKCS7_new_null());
    if (!safes) return nullptr;
    // Certificates that were not encrypted go into a plain data safe; otherwise they go into an
    // encrypted safe with the recorded algorithm under the new password.
    Pkcs7Ptr certSafe = protection.certs.nid == -1 ? Pkcs7Ptr(PKCS12_pack_p7data(certBags.get()))
                                                   : PackEncrypted(certBags.get(), protection.certs, password,
                                                                   passwordLength);
    if (!certSafe || !sk_PKCS7_push(safes.get(), certSafe.get())) return nullptr;
    // Released only after the push, once the stack owns the safe; if the push fails, certSafe
    // still frees it.
    certSafe.release();

    // A key that sat in a data safe gets its own data safe again, shrouded under protection.key,
    // or in a plain key bag when it was not shrouded.
    if (parsed.key && !keyWithCerts) {
        STACK_OF(PKCS12_SAFEBAG)* rawKeyBags = nullptr;
        ok = AddKeyBag(&rawKeyBags, parsed.key.get(), parsed.cert.get(), protection.key, password, passwordLength);
        SafeBagStackPtr keyBags(rawKeyBags);
        if (!ok) return nullptr;
        Pkcs7Ptr keySafe(PKCS12_pack_p7data(keyBags.get()));
        if (!keySafe || !sk_PKCS7_push(safes.get(), keySafe.get())) return nullptr;
        keySafe.release();
    }

    // 0 asks for the default plain data wrapper around the safes; the MAC is then computed over
    // that content.
    Pkcs12Ptr rebuilt(PKCS12_add_safes_ex(safes.get(), 0, nullptr, nullptr));
    if (!rebuilt) return nullptr;
    // The MAC is set with the new password and a fresh salt of the old length. A digest OpenSSL
    // cannot find fails the rebuild rather than leaving the MAC out.
    if (protection.hasMac) {
        const EVP_MD* digest = EVP_get_digestbynid(protection.macDigestNid);
        if (digest == nullptr ||
            PKCS12_set_mac(rebuilt.get(), password, passwordLength, nullptr, protection.macSaltLength,
                           static_cast<int>(protection.macIterations), digest) != 1) {
            return nullptr;
        }
    }
    // Errors queued by steps that still succeeded are cleared, so a successful rebuild hands back
    // an empty error queue.
    ERR_clear_error();
    return rebuilt;
}
