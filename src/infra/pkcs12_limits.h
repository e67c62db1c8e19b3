#pragma once
// The work a PKCS #12 file may ask for. Its MAC and each of its password-based
// encryptions name their own iteration counts, and the MAC's count is not
// even covered by the MAC: a file that asks for 2^31 iterations keeps the
// client busy for minutes. Real files use 2,000 to 10,000 (Windows and
// OpenSSL); counts above the limit are refused before any key is derived.
#include <openssl/pkcs12.h>

inline constexpr long kMaxPkcs12Iterations = 1000000;

// The MAC, every encrypted content and every shrouded key bag that can be
// seen without the password.
bool Pkcs12WithinWorkLimits(const PKCS12* p12);

// The shrouded key bags inside encrypted contents, which only the password
// shows; each encrypted content is opened with it once (at a count already
// checked). password may be null, as PKCS12_parse takes it. True when the
// password opens nothing, as there is then nothing further to derive.
bool Pkcs12InnerBagsWithinWorkLimits(const PKCS12* p12, const char* password);
