/*
 * Wraps the OpenSSL calls the certificate code needs, returning owning holders or byte vectors.
 * PKCS #12 decoding and parsing first load the providers once per process. They then check the
 * file's iteration counts before any key is derived: DecodePkcs12 checks what is visible without a
 * password, and ParsePkcs12 checks what the password opens. The two provider pointers are
 * process-wide state, set once and released at exit.
 */
#include "infra/openssl_support.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "core/operation_result.h"
#include "infra/pkcs12_limits.h"

namespace {

// Set inside EnsureOpenSslProviders' call_once; null when a load failed, which UnloadProviders
// skips.
OSSL_PROVIDER* defaultProvider = nullptr;
OSSL_PROVIDER* legacyProvider = nullptr;

// Registered after OpenSSL's own exit handler, so it runs before it and
// OpenSSL's clean-up finds nothing of ours left.
void UnloadProviders() {
    if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
    if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
    legacyProvider = defaultProvider = nullptr;
}

}  // namespace

void EnsureOpenSslProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading "legacy" explicitly stops the implicit load of "default", so
        // both are named. The providers stay loaded for the whole run.
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        // A failed load leaves entries on the error queue; clearing them keeps later callers from
        // reading them as their own.
        ERR_clear_error();
        std::atexit(UnloadProviders);
    });
}

Pkcs12Ptr DecodePkcs12(const unsigned char* data, std::size_t length, Pkcs12Decoding* outcome) {
    EnsureOpenSslProviders();
    Pkcs12Decoding ignored;
    // outcome may be null, so a local stands in and every path writes through one reference.
    Pkcs12Decoding& result = outcome != nullptr ? *outcome : ignored;
    result = Pkcs12Decoding::NotPkcs12;
    // BIO_new_mem_buf takes an int length, so longer input is refused and reported as NotPkcs12,
    // as are null and empty input.
    if (data == nullptr || length == 0 || length > static_cast<std::size_t>(INT_MAX)) return nullptr;
    BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(length)));
    if (!bio) return nullptr;
    // Errors are cleared at once, so input that is not PKCS #12 leaves nothing on the queue.
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    ERR_clear_error();
    if (!p12) return nullptr;
    if (!Pkcs12WithinWorkLimits(p12.get())) {
        result = Pkcs12Decoding::TooCostly;
        return nullptr;
    }
    result = Pkcs12Decoding::Ok;
    return p12;
}

Pkcs12Ptr DecodePkcs12(const std::vector<unsigned char>& data, Pkcs12Decoding* outcome) {
    return DecodePkcs12(data.data(), data.size(), outcome);
}

bool ParsePkcs12(PKCS12* p12, const std::string& password, ParsedPkcs12& out) {
    EnsureOpenSslProviders();
    out = ParsedPkcs12{};
    if (p12 == nullptr) return false;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* extra = nullptr;
    // The same password PKCS12_parse will get is used, so encrypted contents are opened at counts
    // DecodePkcs12 already checked.
    if (!Pkcs12InnerBagsWithinWorkLimits(p12, password.empty() ? nullptr : password.c_str())) return false;
    const int ok = PKCS12_parse(p12, password.empty() ? nullptr : password.c_str(), &key, &cert, &extra);
    // Taken into the holders even when parsing fails, so anything PKCS12_parse handed back is
    // freed with out.
    out.key.reset(key);
    out.cert.reset(cert);
    out.extraCerts.reset(extra);
    ERR_clear_error();
    return ok == 1;
}

std::vector<unsigned char> CertificateDer(X509* cert) {
    // With a null output pointer i2d_X509 only measures; the second call fills the sized vector. A
    // null certificate counts as failure.
    const int length = cert == nullptr ? -1 : i2d_X509(cert, nullptr);
    if (length < 0) throw std::runtime_error("Failed to encode certificate to DER format");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    if (i2d_X509(cert, &cursor) != length) throw std::runtime_error("Failed to encode certificate to DER format");
    return der;
}

X509Ptr DecodeCertificate(const unsigned char* data, std::size_t length) {
    // d2i_X509 takes a long length, so anything longer is refused.
    if (data == nullptr || length == 0 || length > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    const unsigned char* cursor = data;
    X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    ERR_clear_error();
    return cert;
}

std::vector<unsigned char> ComputeDigest(const unsigned char* data, std::size_t length,
                                         const std::string& algorithm) {
    using MdPtr = OpensslPtr<EVP_MD, EVP_MD_free>;
    // Fetching takes the provider store's locks every time; the two digests
    // the program uses are fetched once.
    static const MdPtr sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    static const MdPtr sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    MdPtr other;
    // Other names are fetched per call and freed with other.
    const EVP_MD* md = algorithm == "SHA1" ? sha1.get() : algorithm == "SHA256" ? sha256.get() : nullptr;
    if (md == nullptr) {
        other.reset(EVP_MD_fetch(nullptr, algorithm.c_str(), nullptr));
        md = other.get();
    }
    if (md == nullptr) return {};
    std::vector<unsigned char> digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int size = 0;
    // A null pointer is swapped for a valid one-byte address, so EVP_Digest always receives one.
    static const unsigned char kNothing = 0;
    if (EVP_Digest(data == nullptr ? &kNothing : data, length, digest.data(), &size, md, nullptr) != 1) {
        return {};
    }
    // Trimmed to the bytes actually written, 32 for SHA256.
    digest.resize(size);
    return digest;
}

int32_t EncodePkcs12(PKCS12* p12, std::vector<unsigned char>& der) {
    der.clear();
    BioPtr bio(BIO_new(BIO_s_mem()));
    // A null p12 or a failed encoding returns ResultCode::Exception with der left empty.
    if (!bio || p12 == nullptr || i2d_PKCS12_bio(bio.get(), p12) != 1) {
        ERR_clear_error();
        return ResultCode::Exception;
    }
    char* data = nullptr;
    // data points into memory the BIO owns, so the bytes are copied before bio frees it.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0) return kEmptyPkcs12Encoding;
    der.assign(reinterpret_cast<unsigned char*>(data), reinterpret_cast<unsigned char*>(data) + length);
    return ResultCode::Success;
}
