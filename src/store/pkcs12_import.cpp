#include "infra/encodings.h"
#include "infra/wiped_bytes.h"
#include "store/cert_store.h"

bool OpenPkcs12ForImport(const unsigned char* data, std::size_t length, const std::u16string& password,
                         std::vector<ImportedCertificate>& certificates) {
    certificates.clear();
    WipedText utf8Password;
    try {
        utf8Password = WipedText(WideToUtf8(password));
    } catch (const std::exception&) {
        return false;
    }
    Pkcs12Ptr p12 = DecodePkcs12(data, length);
    ParsedPkcs12 parsed;
    // A PFX may hold certificates without a key; PKCS12_parse then gives no
    // main certificate but lists them all as extra ones.
    const bool ok = p12 && ParsePkcs12(p12.get(), utf8Password.Text(), parsed) &&
                    (parsed.cert || (parsed.extraCerts && sk_X509_num(parsed.extraCerts.get()) > 0));
    utf8Password.Wipe();
    if (!ok) return false;
    // The key belongs to the certificate PKCS12_parse paired it with.
    if (parsed.cert) certificates.push_back({std::move(parsed.cert), std::move(parsed.key)});
    if (parsed.extraCerts) {
        while (sk_X509_num(parsed.extraCerts.get()) > 0) {
            certificates.push_back({X509Ptr(sk_X509_shift(parsed.extraCerts.get())), nullptr});
        }
    }
    return true;
}
