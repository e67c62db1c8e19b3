#pragma once
// Certificates, keys and PFX files made with OpenSSL for the tests, and the
// temporary HOME / time-zone helpers they run under. Every fixture is made
// fresh; nothing is committed as an opaque blob.
//
//   TempHome home;                               // HOME, XDG_DATA_HOME -> temp
//   const CertSet& set = StandardCerts();        // root, intermediate, users
//   auto pfx = MakePfx(set.user, "pass", {&set.intermediate, &set.root});
//   WriteBytes(home.Path("u.pfx"), pfx);
//   AddPfxToUserStore(pfx, "pass");             // or /*exportable=*/false
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "certificates/store_access.h"
#include "temp_home.h"

namespace fixtures {

// A certificate with its private key. Copies share the OpenSSL objects.
struct TestCert {
    std::shared_ptr<X509> cert;
    std::shared_ptr<EVP_PKEY> key;

    X509* X() const { return cert.get(); }
    EVP_PKEY* Key() const { return key.get(); }
    std::vector<unsigned char> Der() const;
    std::vector<unsigned char> KeyPkcs8Der() const;  // the private key, unencrypted PKCS #8
    std::string Sha1Hex() const;      // lower case, as the store records it
    std::string Fingerprint() const;  // SHA-256, upper case, as the portal has it
};

enum class BasicConstraints {
    None,         // no basic-constraints extension
    EndEntity,    // 2.5.29.19 with CA false
    Ca,           // 2.5.29.19 with CA true
    LegacyEe,     // old 2.5.29.10 form, subject type 0x40
    LegacyCa,     // old 2.5.29.10 form, subject type 0x80
    LegacyNone,   // old 2.5.29.10 form, subject type 0x00
};

// What a made certificate looks like. Times are seconds relative to now
// unless an explicit ASN.1 text is given ("YYMMDDHHMMSSZ" is a UTCTime,
// "YYYYMMDDHHMMSSZ" a GeneralizedTime).
struct CertOptions {
    // Subject entries in certificate order, e.g. {{"C","TW"},{"O","Org"},{"CN","NAME"}}.
    std::vector<std::pair<std::string, std::string>> subject = {{"C", "TW"}, {"O", "Kovix Test"}, {"CN", "Test User"}};
    std::string serialHex = "1A2B";  // may start with "-" for a negative serial
    long notBeforeOffset = -30L * 86400;
    long notAfterOffset = 365L * 86400;
    std::string notBeforeText;  // overrides the offset when not empty
    std::string notAfterText;
    BasicConstraints constraints = BasicConstraints::EndEntity;
    // Reuse this key instead of making a new one (speeds up bulk fixtures).
    std::shared_ptr<EVP_PKEY> key;
};

// A fresh EC P-256 key.
std::shared_ptr<EVP_PKEY> MakeKey();
// Self-signed CA (CA true, subject = issuer).
TestCert MakeRoot(const std::string& cn = "Kovix Test Root");
// CA signed by issuer.
TestCert MakeIntermediate(const TestCert& issuer, const std::string& cn = "Kovix Test Intermediate CA");
// A certificate signed by issuer, or self-signed when issuer is null.
TestCert MakeCert(const CertOptions& options, const TestCert* issuer);

// The shared set most tests need (made once per process, EC P-256 keys).
struct CertSet {
    TestCert root;          // CN=Kovix Test Root
    TestCert intermediate;  // CN=Kovix Test Intermediate CA, issued by root
    TestCert user;          // CN=Test User, serial 1A2B, valid now, by intermediate
    TestCert other;         // CN=Other Person, serial ABCDEF1234, valid now, by intermediate
    TestCert expired;       // CN=Test User, serial 0E, expired a day ago
    TestCert future;        // CN=Test User, serial 0F, valid from tomorrow
};
const CertSet& StandardCerts();

enum class PfxStyle {
    Modern,  // OpenSSL 3 defaults: AES-256-CBC with PBKDF2 for key and certs, SHA-256 MAC
    Legacy,  // what Windows writes: 3DES key, RC2-40 certificates, SHA-1 MAC
};

// A PFX of the certificate with its key and the chain certificates. An empty
// password is written as OpenSSL writes one.
std::vector<unsigned char> MakePfx(const TestCert& cert, const std::string& password,
                                   const std::vector<const TestCert*>& chain = {},
                                   PfxStyle style = PfxStyle::Modern);

// Imports a PFX into the user's stores through the store layer (the way
// kovixpc-store does): exportable=false makes a key that cannot be exported.
// The password is UTF-8. Fails the calling test on error.
void AddPfxToUserStore(const std::vector<unsigned char>& pfx, const std::string& password,
                       bool exportable = true);

// The text of a store entry as the store wrote it before private keys were
// sealed (version 1: the key as plain PKCS #8), for migration tests.
std::string PlainStoreEntryText(const TestCert& cert, bool exportable = true);

// Files by system (UTF-8) name.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReadBytes(const std::string& path);
using ::FileExists;

using ::TempHome;


// Sets TZ (e.g. "UTC0", "CST-8" for UTC+8) for its lifetime.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

// The 14-digit local-time text of now + offsetSeconds.
std::string LocalTimeText(long offsetSeconds);

}  // namespace fixtures

// The certificate stores under the current HOME (a test's TempHome).
inline UserStores& HomeStores() {
    static HomeUserStores stores;
    return stores;
}
