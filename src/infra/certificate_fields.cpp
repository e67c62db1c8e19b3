/*
 * Turns OpenSSL certificate parts into plain strings: times as 14-digit local-time text, names as
 * one comma-separated line, the common name, and the serial number as hex. Each text function
 * returns an empty string for a null input or a part it cannot read, so callers test for emptiness
 * rather than for errors. The ASN1_TIME overload of CertTimeText first copies the raw type and
 * bytes through CertTimeOf, then parses those digits.
 */
#include "infra/certificate_fields.h"

#include <openssl/bn.h>

#include <cctype>
#include <ctime>

#include "infra/openssl_support.h"

namespace {

// Reads `count` decimal digits at text[pos]; false if any is not a digit.
bool ReadDigits(const std::string& text, std::size_t pos, std::size_t count, int& value) {
    // Checked before any byte is read, so a time text that is too short gives false instead of
    // reading past its end.
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        // For "12", value goes 0, then 1, then 12.
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

CertTime CertTimeOf(const ASN1_TIME* time) {
    if (time == nullptr) return {};
    // The ASN.1 bytes are copied by their stated length, so the copy does not depend on a
    // terminating zero.
    return {ASN1_STRING_type(time), std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                                                static_cast<std::size_t>(ASN1_STRING_length(time)))};
}

std::string CertTimeText(const ASN1_TIME* time) { return time == nullptr ? std::string() : CertTimeText(CertTimeOf(time)); }

std::string CertTimeText(const CertTime& time) {
    const std::string& text = time.text;
    const int type = time.type;
    int year = 0;
    std::size_t pos = 0;
    if (type == V_ASN1_UTCTIME) {
        // Always 20YY: 99 is 2099, there is no 1950-1999 window.
        if (!ReadDigits(text, 0, 2, year)) return {};
        year += 2000;
        pos = 2;
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        if (!ReadDigits(text, 0, 4, year) || year <= 1900) return {};
        pos = 4;
    } else {
        return {};
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // For the UTCTime "250102030405Z", pos is 2, giving month 1, day 2, hour 3, minute 4 and
    // second 5.
    if (!ReadDigits(text, pos, 2, month) || !ReadDigits(text, pos + 2, 2, day) ||
        !ReadDigits(text, pos + 4, 2, hour) || !ReadDigits(text, pos + 6, 2, minute) ||
        !ReadDigits(text, pos + 8, 2, second)) {
        return {};
    }
    // Whatever follows the digits (Z, fractions, an offset) is ignored: the
    // digits are a UTC date and time.
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0.
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as UTC; localtime_r then gives the same instant in the local zone.
    const std::time_t instant = timegm(&utc);
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr) return {};
    char buffer[32];
    // A local year of 10000 or more would give 15 digits, and the check below rejects that.
    const std::size_t written = std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
    // Only 14 digits keep byte order equal to time order.
    if (written != 14) return {};
    return std::string(buffer, written);
}

std::string NameLineText(const X509_NAME* name, std::size_t bufferSize) {
    // A null name, a zero-sized buffer or a name with no entries gives "" before OpenSSL is
    // called.
    if (name == nullptr || bufferSize == 0 || X509_NAME_entry_count(name) == 0) return {};
    std::string buffer(bufferSize, '\0');
    if (X509_NAME_oneline(name, buffer.data(), static_cast<int>(bufferSize)) == nullptr) return {};
    // Building from c_str stops at the first zero byte, which drops the unused tail of the buffer;
    // for example, "/C=TW/CN=x" becomes "C=TW,CN=x".
    std::string line(buffer.c_str());
    if (!line.empty() && line[0] == '/') line.erase(0, 1);
    for (char& c : line) {
        if (c == '/') c = ',';
    }
    return line;
}

std::string CommonNameText(const X509_NAME* name) {
    if (name == nullptr) return {};
    // The search starts from -1, so it returns the first common-name entry.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    if (value == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
    // If there is no zero byte, find gives npos and the whole text is kept.
    return text.substr(0, text.find('\0'));
}

std::string SerialHexText(const ASN1_INTEGER* serial) {
    if (serial == nullptr) return {};
    // With nullptr as its second argument, ASN1_INTEGER_to_BN creates a new BIGNUM.
    BignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!number) return {};
    OpensslString hex(BN_bn2hex(number.get()));
    return hex ? std::string(hex.get()) : std::string();
}

