#pragma once
// The two numbers by which the portal recognises this client: verifyNo, a
// fresh random number, and identifyNo, a keyed SHA-256 digest over it.
#include <string>

#include "core/result.h"

inline constexpr const char* kBusinessNo = "40318256";
inline constexpr const char* kApiVersion = "1.0";
inline constexpr const char* kRaFunc = "KovixPFX";
inline constexpr const char* kHashKeyNo1 = "1";
inline constexpr const char* kHashKey1 = "brenoza_1";
inline constexpr const char* kHashKeyNo2 = "2";
inline constexpr const char* kHashKey2 = "brenoza_2";

// 32 upper-case hexadecimal digits of a random 128-bit value, laid out as a GUID.
std::string MakeVerifyNo();

// 64 upper-case hexadecimal digits; "" and code 1212001 when hashing fails.
Result<std::u16string> MakeIdentifyNo(const std::string& businessNo, const std::string& verifyNo,
                                      const std::string& apiVersion, const std::string& hashKeyNo,
                                      const std::string& hashKey, const std::string& memberNo);

// UTF-8 to UTF-16 as the digest input is decoded: a leading byte-order mark is
// dropped (when more follows), a byte that cannot begin a sequence is skipped.
std::u16string Utf8ToUtf16ForHash(const std::string& utf8);
