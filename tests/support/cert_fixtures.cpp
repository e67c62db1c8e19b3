/*
 * Builds test certificates, keys and PFX files with OpenSSL, plus file and time-zone helpers for
 * the tests. MakeCert is the core: it fills a fresh X509 from CertOptions, adds one
 * basic-constraints variant and signs it with the issuer's key, or its own key when there is no
 * issuer. MakeRoot, MakeIntermediate and StandardCerts are presets over it; StandardCerts builds
 * one root → intermediate → leaves chain once per process and shares it. Any failed OpenSSL step
 * throws through Require. TestCert objects feed MakePfx, whose bytes go to AddPfxToUserStore or
 * WriteBytes.
 */
#include "cert_fixtures.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "certificates/cert_compare.h"
#include "certificates/cert_record.h"
#include "certificates/store_access.h"
#include "core/operation_result.h"
#include "infra/encodings.h"
#include "infra/openssl_support.h"

namespace fixtures {
namespace {

// Turns each failed OpenSSL step into a std::runtime_error prefixed "fixture: ", so a broken
// fixture stops the test instead of yielding a half-built object.
void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fixture: ") + what);
}

// The X509_free deleter lets copies of a TestCert share one certificate, which is freed when the
// last copy goes.
std::shared_ptr<X509> Share(X509* cert) { return std::shared_ptr<X509>(cert, X509_free); }

// A non-empty text wins over the offset. Otherwise the time is now plus offset seconds, so -30L *
// 86400 gives thirty days ago.
void SetTime(ASN1_TIME* time, const std::string& text, long offset) {
    if (!text.empty()) {
        Require(ASN1_TIME_set_string(time, text.c_str()) == 1, "time text");
    } else {
        Require(X509_gmtime_adj(time, offset) != nullptr, "time offset");
    }
}

// Appends at the end of the extension list (-1). X509_add_ext stores its own copy, so the passed
// extension is freed here in every case.
void AddExtension(X509* cert, X509_EXTENSION* extension) {
    Require(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
}

// The old basic-constraints extension: SEQUENCE { BIT STRING subjectType }.
X509_EXTENSION* OldConstraints(unsigned char unusedBits, unsigned char subjectType) {
    const unsigned char der[] = {0x30, 0x04, 0x03, 0x02, unusedBits, subjectType};
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, der, sizeof der);
    ASN1_OBJECT* oid = OBJ_txt2obj("2.5.29.10", 1);
    // The extension is made non-critical (0). The 1 given to OBJ_txt2obj above accepts only the
    // numeric OID form. The extension keeps its own copies of oid and value, so both are freed
    // next.
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value);
    ASN1_OBJECT_free(oid);
    ASN1_OCTET_STRING_free(value);
    return extension;
}

std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A variable that was absent is unset again rather than set to an empty value, so the environment
// returns to exactly its earlier state.
void RestoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

}  // namespace

std::vector<unsigned char> TestCert::Der() const { return CertificateDer(cert.get()); }

// EVP_PKEY2PKCS8 wraps the key unencrypted. i2d with a null output pointer allocates the buffer,
// which is copied into the vector and released with OPENSSL_free. A null info or a non-positive
// length throws.
std::vector<unsigned char> TestCert::KeyPkcs8Der() const {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
    unsigned char* der = nullptr;
    const int length = info != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : -1;
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0) throw std::runtime_error("PKCS #8 encoding failed");
    std::vector<unsigned char> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// The SHA-1 digest is taken over the DER of the whole certificate, not over the key.
std::string TestCert::Sha1Hex() const {
    const auto der = Der();
    return LowerHex(ComputeDigest(der.data(), der.size(), "SHA1"));
}

std::string TestCert::Fingerprint() const { return CertFingerprint(cert.get()); }

// Version-1 entry layout: a header line, the key flag, the certificate and the plain PKCS #8 key
// as Base64, and an "end" line.
std::string PlainStoreEntryText(const TestCert& cert, bool exportable) {
    return std::string("KOVIXPC-CERT 1\nkey: ") + (exportable ? "exportable" : "non-exportable") +
           "\ncert: " + Base64Encode(cert.Der()) + "\npkcs8: " + Base64Encode(cert.KeyPkcs8Der()) + "\nend\n";
}

// Providers are loaded first so that EVP_EC_gen can find the P-256 implementation.
std::shared_ptr<EVP_PKEY> MakeKey() {
    EnsureOpenSslProviders();
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Require(key != nullptr, "key");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

TestCert MakeCert(const CertOptions& options, const TestCert* issuer) {
    TestCert made;
    made.key = options.key ? options.key : MakeKey();
    made.cert = Share(X509_new());
    X509* cert = made.cert.get();
    // The value 2 is zero-based and means an X.509 v3 certificate, which extensions require.
    Require(X509_set_version(cert, 2) == 1, "version");

    BIGNUM* number = nullptr;
    // BN_hex2bn returns how many characters it used, and 0 when nothing parses. A leading "-"
    // gives a negative serial.
    Require(BN_hex2bn(&number, options.serialHex.c_str()) > 0, "serial");
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(number, nullptr);
    BN_free(number);
    Require(serial != nullptr && X509_set_serialNumber(cert, serial) == 1, "serial");
    ASN1_INTEGER_free(serial);

    X509_NAME* subject = X509_get_subject_name(cert);
    for (const auto& [field, value] : options.subject) {
        Require(X509_NAME_add_entry_by_txt(subject, field.c_str(), MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
                "subject entry");
    }
    // Must come after the subject entries. The issuer name is copied at this point, so a
    // self-signed certificate whose subject was filled later would have an empty issuer.
    Require(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->X()) : subject) == 1, "issuer");
    SetTime(X509_getm_notBefore(cert), options.notBeforeText, options.notBeforeOffset);
    SetTime(X509_getm_notAfter(cert), options.notAfterText, options.notAfterOffset);
    Require(X509_set_pubkey(cert, made.key.get()) == 1, "public key");

    X509V3_CTX context;
    // The context names the issuing certificate (or the certificate itself) that
    // X509V3_EXT_conf_nid may consult while building the extension.
    X509V3_set_ctx(&context, issuer ? issuer->X() : cert, cert, nullptr, nullptr, 0);
    switch (options.constraints) {
        case BasicConstraints::None: break;
        case BasicConstraints::EndEntity:
            AddExtension(cert, X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:FALSE"));
            break;
        case BasicConstraints::Ca:
            AddExtension(cert, X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:TRUE"));
            break;
        case BasicConstraints::LegacyEe: AddExtension(cert, OldConstraints(6, 0x40)); break;
        case BasicConstraints::LegacyCa: AddExtension(cert, OldConstraints(7, 0x80)); break;
        case BasicConstraints::LegacyNone: AddExtension(cert, OldConstraints(0, 0x00)); break;
    }
    // Self-signed when there is no issuer. X509_sign returns the signature size, so any positive
    // value means success.
    EVP_PKEY* signer = issuer ? issuer->Key() : made.key.get();
    Require(X509_sign(cert, signer, EVP_sha256()) > 0, "sign");
    return made;
}

// Serial 01, valid 3650 days either side of now.
TestCert MakeRoot(const std::string& cn) {
    CertOptions options;
    options.subject = {{"C", "TW"}, {"O", "Kovix Test CA"}, {"CN", cn}};
    options.serialHex = "01";
    options.notBeforeOffset = -3650L * 86400;
    options.notAfterOffset = 3650L * 86400;
    options.constraints = BasicConstraints::Ca;
    return MakeCert(options, nullptr);
}

// Its 3000-day window lies inside the root's 3650-day one, so the chain is valid now at every
// level.
TestCert MakeIntermediate(const TestCert& issuer, const std::string& cn) {
    CertOptions options;
    options.subject = {{"C", "TW"}, {"O", "Kovix Test CA"}, {"OU", "Issuing"}, {"CN", cn}};
    options.serialHex = "02";
    options.notBeforeOffset = -3000L * 86400;
    options.notAfterOffset = 3000L * 86400;
    options.constraints = BasicConstraints::Ca;
    return MakeCert(options, &issuer);
}

const CertSet& StandardCerts() {
    // A function-local static is built once, and its initialisation is thread-safe. The root must
    // exist before the intermediate, and the intermediate before the leaves it signs.
    static const CertSet set = [] {
        CertSet made;
        made.root = MakeRoot();
        made.intermediate = MakeIntermediate(made.root);
        CertOptions user;
        made.user = MakeCert(user, &made.intermediate);
        CertOptions other;
        other.subject = {{"C", "TW"}, {"O", "Kovix Test"}, {"CN", "Other Person"}};
        other.serialHex = "ABCDEF1234";
        made.other = MakeCert(other, &made.intermediate);
        CertOptions expired;
        expired.serialHex = "0E";
        expired.notBeforeOffset = -400L * 86400;
        // Ended one day ago and began 400 days ago, so it is expired now.
        expired.notAfterOffset = -86400;
        made.expired = MakeCert(expired, &made.intermediate);
        CertOptions future;
        future.serialHex = "0F";
        // Starts one day from now, so it is not yet valid.
        future.notBeforeOffset = 86400;
        future.notAfterOffset = 400L * 86400;
        made.future = MakeCert(future, &made.intermediate);
        return made;
    }();
    return set;
}

std::vector<unsigned char> MakePfx(const TestCert& cert, const std::string& password,
                                   const std::vector<const TestCert*>& chain, PfxStyle style) {
    EnsureOpenSslProviders();
    X509StackPtr extra(sk_X509_new_null());
    for (const TestCert* link : chain) {
        // Each chain certificate gets an extra reference for the stack, so the stack's release
        // does not take the TestCert's own reference.
        X509_up_ref(link->X());
        sk_X509_push(extra.get(), link->X());
    }
    const bool legacy = style == PfxStyle::Legacy;
    // Legacy uses 3DES for the key and RC2-40 for the certificates. Modern uses AES-256-CBC for
    // both.
    const int keyNid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const int certNid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    const int iterations = 2048;
    // The MAC is set separately so that its digest is certain.
    Pkcs12Ptr p12(PKCS12_create_ex(password.c_str(), "kovix test", cert.Key(), cert.X(), extra.get(), keyNid,
                                   certNid, iterations, -1, 0, nullptr, nullptr));
    Require(p12 != nullptr, "PKCS12_create");
    Require(PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, iterations,
                           legacy ? EVP_sha1() : EVP_sha256()) == 1,
            "PKCS12_set_mac");
    // The first call with a null output only measures the length. The second writes through a
    // cursor copy, because i2d advances the pointer it is given.
    const int length = i2d_PKCS12(p12.get(), nullptr);
    Require(length > 0, "i2d_PKCS12");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    i2d_PKCS12(p12.get(), &cursor);
    return der;
}

// The UTF-8 password is widened for the store layer. ADD_FAILURE marks the test failed but lets it
// continue.
void AddPfxToUserStore(const std::vector<unsigned char>& pfx, const std::string& password, bool exportable) {
    const OperationResult result = ImportPfxToStoreWithKeyFlag(HomeStores(), pfx.data(), pfx.size(), Utf8ToWide(password), exportable);
    if (!result.Ok()) ADD_FAILURE() << "importing a fixture PFX into the store failed with " << result.code;
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // trunc replaces any earlier contents. A failed open or write throws.
    Require(out.good(), "write file");
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, so the result is an empty vector.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The old TZ, or its absence, is saved first. tzset makes the C library's local-time conversions
// use the new zone at once.
ScopedTimeZone::ScopedTimeZone(const std::string& tz) : old_(GetEnv("TZ")) {
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    RestoreEnv("TZ", old_);
    ::tzset();
}

// "%Y%m%d%H%M%S" gives 4+2+2+2+2+2 = 14 digits, well within the 32-byte buffer. strftime returns 0
// if it does not fit.
std::string LocalTimeText(long offsetSeconds) {
    const std::time_t at = std::time(nullptr) + offsetSeconds;
    std::tm local{};
    localtime_r(&at, &local);
    char buffer[32];
    const std::size_t written = std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
    return std::string(buffer, written);
}

}  // namespace fixtures
