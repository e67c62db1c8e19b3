#pragma once
// Re-protecting a PKCS #12 under a new password by building it anew, for the
// files OpenSSL's PKCS12_newpass refuses (PBES2: AES with PBKDF2). The new
// file keeps the key and certificate algorithms, PBKDF2 PRFs, iteration
// counts, MAC digest, MAC iterations and MAC salt length of the old one.
#include <string>

#include "infra/openssl_support.h"

// How a PKCS #12 is protected, as read from its structure.
struct Pkcs12Protection {
    struct Pbe {
        int nid = -1;     // PKCS #12 PBE algorithm, or the cipher under PBES2; -1 when not encrypted
        bool pbes2 = false;
        int prfNid = -1;  // PBKDF2's PRF under PBES2
        long iterations = 1;
    };
    Pbe certs;
    Pbe key;
    bool keyInClear = false;  // a key bag sits in an unencrypted safe
    bool hasMac = false;
    int macDigestNid = -1;
    long macIterations = 1;
    int macSaltLength = 8;
};

// False when the structure cannot be read (old password needed for nothing:
// only the algorithm identifiers are read).
bool ReadPkcs12Protection(PKCS12* p12, Pkcs12Protection& protection);

// A new PKCS #12 with the content of p12 (opened with oldPassword) under
// newPassword, protected as p12 was. An empty password means no password.
// Null on failure.
Pkcs12Ptr RebuildPkcs12(PKCS12* p12, const std::string& oldPassword, const std::string& newPassword);
