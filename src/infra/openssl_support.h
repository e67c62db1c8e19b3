#pragma once
// Owning holders for the OpenSSL objects the certificate services pass around,
// and the provider set-up that lets Windows-made PFX files be read.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "infra/c_object.h"

template <typename T, void (*Free)(T*)>
using OpensslPtr = CObjectPtr<T, Free>;

using X509Ptr = OpensslPtr<X509, X509_free>;
using EvpPkeyPtr = OpensslPtr<EVP_PKEY, EVP_PKEY_free>;
using Pkcs12Ptr = OpensslPtr<PKCS12, PKCS12_free>;
using BioPtr = OpensslPtr<BIO, BIO_free_all>;
using BignumPtr = OpensslPtr<BIGNUM, BN_free>;
using Pkcs7Ptr = OpensslPtr<PKCS7, PKCS7_free>;
using P8InfoPtr = OpensslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// Stacks free their elements too.
struct X509StackFree { void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); } };
struct Pkcs7StackFree { void operator()(STACK_OF(PKCS7)* p) const { sk_PKCS7_pop_free(p, PKCS7_free); } };
struct SafeBagStackFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG)* p) const { sk_PKCS12_SAFEBAG_pop_free(p, PKCS12_SAFEBAG_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackFree>;
using SafeBagStackPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagStackFree>;

// Text OpenSSL allocated (OPENSSL_free is a macro, not a function).
struct OpensslStringFree { void operator()(char* p) const { OPENSSL_free(p); } };
using OpensslString = std::unique_ptr<char, OpensslStringFree>;

// The result code of a PKCS #12 encoding that produced no bytes.
inline constexpr int32_t kEmptyPkcs12Encoding = 1214107;

// Loads OpenSSL 3's "legacy" provider beside "default" once per process, so
// that PFX files protected with RC2-40 or 3DES (what Windows writes) decode.
// Safe to call from anywhere and any number of times.
void EnsureOpenSslProviders();

// The result of PKCS12_parse, owned.
struct ParsedPkcs12 {
    EvpPkeyPtr key;
    X509Ptr cert;
    X509StackPtr extraCerts;
};

enum class Pkcs12Decoding {
    Ok,
    NotPkcs12,
    TooCostly,  // asks for more key-derivation work than any real file (pkcs12_limits.h)
};

// Decodes DER PKCS #12 bytes; null when they are not PKCS #12 or when its MAC
// or visible encryptions ask for too many iterations. outcome, when given,
// says which.
Pkcs12Ptr DecodePkcs12(const unsigned char* data, std::size_t length, Pkcs12Decoding* outcome = nullptr);
Pkcs12Ptr DecodePkcs12(const std::vector<unsigned char>& data, Pkcs12Decoding* outcome = nullptr);

// PKCS12_parse with the password; an empty password is passed as no password,
// which OpenSSL also tries as the empty text. False on failure (wrong password
// included, and keys inside encrypted contents that ask for too many
// iterations); the OpenSSL error queue is cleared either way.
bool ParsePkcs12(PKCS12* p12, const std::string& password, ParsedPkcs12& out);

// DER bytes of a PKCS #12 object. Returns 0, 9999 (encoding failed) or
// kEmptyPkcs12Encoding; does not touch any result record.
int32_t EncodePkcs12(PKCS12* p12, std::vector<unsigned char>& der);

// DER encoding of a certificate; throws std::runtime_error("Failed to encode
// certificate to DER format") when OpenSSL cannot encode it.
std::vector<unsigned char> CertificateDer(X509* cert);

// Decodes one DER certificate; null when the bytes are not a certificate.
X509Ptr DecodeCertificate(const unsigned char* data, std::size_t length);

// Digest of a byte block by algorithm name ("SHA1", "SHA256"); empty when the
// algorithm is unknown or the digest fails.
std::vector<unsigned char> ComputeDigest(const unsigned char* data, std::size_t length,
                                         const std::string& algorithm);
