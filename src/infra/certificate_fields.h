#pragma once
// The texts read from a certificate's names, serial number and times, shared
// by the certificate records and the store's index (which keeps them so that
// choosing a certificate needs no decoding).
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstddef>
#include <string>

// X509_NAME_oneline into a buffer of bufferSize bytes, the leading "/" removed
// and every other "/" turned into ",". Empty for a name without entries.
std::string NameLineText(const X509_NAME* name, std::size_t bufferSize = 4096);

// The first common-name entry of the name up to its first zero byte; "" if none.
std::string CommonNameText(const X509_NAME* name);

// BN_bn2hex of an ASN.1 integer: upper case, whole bytes, "0" for zero, a
// leading "-" when negative. Empty if OpenSSL cannot convert it.
std::string SerialHexText(const ASN1_INTEGER* serial);

// A certificate time as written in the certificate: its ASN.1 type and text.
struct CertTime {
    int type = 0;
    std::string text;
};
CertTime CertTimeOf(const ASN1_TIME* time);

// A certificate time as the same instant in local time, "%Y%m%d%H%M%S".
// UTCTime years are always 20YY. Empty for any other time type, for a
// GeneralizedTime year of 1900 or earlier, or for a time not starting with
// the required digits.
std::string CertTimeText(const CertTime& time);
std::string CertTimeText(const ASN1_TIME* time);
