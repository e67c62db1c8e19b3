#pragma once
// The user's certificate stores "MY", "CA" and "ROOT", kept under
// $XDG_DATA_HOME/kovixpc/certstore (default ~/.local/share/...). The services
// see only this interface: open by name, enumerate in store order, find by
// SHA-1, add with "add newer", export with the private key, import a PKCS #12.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/certificate_fields.h"
#include "infra/openssl_support.h"

enum class KeyState { None, Exportable, NotExportable };

// One certificate as the store holds it.
struct StoreCertificate {
    std::vector<unsigned char> der;  // the certificate's bytes as stored
    std::string sha1Hex;             // SHA-1 of der, lower-case hex
    KeyState key = KeyState::None;
};

// What the store knows of one certificate without decoding it: enough to
// choose it by a filter and to show its summary.
struct CertificateFacts {
    std::string sha1Hex;            // SHA-1 of the stored bytes, lower-case hex
    std::string reencodedSha1Hex;   // SHA-1 of the certificate as OpenSSL encodes it again
    KeyState key = KeyState::None;
    std::string cn;                 // CommonNameText of the subject
    std::string subject;            // NameLineText of the subject
    std::string issuer;             // NameLineText of the issuer
    std::string serialHex;          // SerialHexText
    CertTime notBefore;
    CertTime notAfter;
};

enum class AddOutcome { Added, Replaced, KeptExisting, Failed };
enum class ExportOutcome { Ok, KeyUnavailable, Failed };

class CertStore {
public:
    virtual ~CertStore() = default;
    virtual const std::string& Name() const = 0;

    // Every certificate in the order it was first added (kept across runs).
    // Entries that cannot be read are left out.
    virtual std::vector<StoreCertificate> Enumerate() = 0;

    // The facts of every certificate that decodes, in store order, read from
    // the store's index (kept right by the store) rather than from the
    // certificates themselves.
    virtual std::vector<CertificateFacts> List() = 0;

    // The certificate whose SHA-1 is sha1Hex (either case).
    virtual std::optional<StoreCertificate> FindBySha1(const std::string& sha1Hex) = 0;

    // "Add newer": a certificate with the issuer and serial number of one held
    // replaces it (in its place) only when its notBefore is later. The same
    // certificate added again stays one copy; a key that comes with it is
    // attached when the held copy has none, or replaces the held key when
    // overwriteKey is set. key may be null.
    virtual AddOutcome AddNewer(X509* cert, EVP_PKEY* key, bool exportable, bool overwriteKey) = 0;

    // The certificate with its private key as PKCS #12 DER under the password
    // (OpenSSL's defaults: AES-256, PBKDF2, SHA-256 MAC). KeyUnavailable when
    // there is no key, it is not exportable or it cannot be unlocked here.
    virtual ExportOutcome ExportPkcs12(const std::string& sha1Hex, const std::u16string& password,
                                       std::vector<unsigned char>& der) = 0;

    // What ExportPkcs12 would answer before it builds the PKCS #12 (the key
    // is unlocked, nothing is built), and on Ok the certificate's stored bytes.
    virtual ExportOutcome CheckExport(const std::string& sha1Hex, std::vector<unsigned char>& certDer) = 0;

    virtual bool Remove(const std::string& sha1Hex) = 0;

    // For people: how the store's private keys are protected at rest; empty
    // for a store that holds none.
    virtual std::string KeyProtection() = 0;

    // Seals any key still kept in the clear and moves the master key from the
    // store's key file into the login keyring. False, with the reason in
    // report, when that cannot be done now.
    virtual bool ProtectKeys(std::string& report) = 0;
};

// The folder that holds the three stores, from the environment at each call.
std::string CertStoreRootPath();

// Opens (creating when needed) the store "MY", "CA" or "ROOT"; null for any
// other name or when its folder cannot be made.
std::unique_ptr<CertStore> OpenCertStore(const std::string& name);

// Says in the log, once per run, where the private keys of each store that
// holds any are protected (the login keyring or the store's key file), or
// why they cannot be unlocked. The programs call it at start-up.
void LogStoreKeyProtection();

// One certificate of a PKCS #12 import, with the private key that belongs to
// it (null for chain certificates).
struct ImportedCertificate {
    X509Ptr cert;
    EvpPkeyPtr key;
};

// The temporary store of an import: every certificate of the PFX, opened with
// the password (UTF-16, as UTF-8 to OpenSSL). False when the bytes are not
// PKCS #12 or the password is wrong.
bool OpenPkcs12ForImport(const unsigned char* data, std::size_t length, const std::u16string& password,
                         std::vector<ImportedCertificate>& certificates);
