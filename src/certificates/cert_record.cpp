#include "certificates/cert_record.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cctype>
#include <ctime>
#include <stdexcept>

#include "infra/encodings.h"
#include "infra/openssl_support.h"

namespace {

// Reads `count` decimal digits at text[pos]; false if any is not a digit.
bool ReadDigits(const std::string& text, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

void AppendJsonString(std::u16string& out, const std::u16string& value) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    for (const char16_t c : value) {
        switch (c) {
            case u'"': out += u"\\\""; break;
            case u'\\': out += u"\\\\"; break;
            case u'\b': out += u"\\b"; break;
            case u'\f': out += u"\\f"; break;
            case u'\n': out += u"\\n"; break;
            case u'\r': out += u"\\r"; break;
            case u'\t': out += u"\\t"; break;
            default:
                if (c < 0x20) {
                    out += u"\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
}

}  // namespace

const std::string& RecordField(const CertRecord& record, const std::string& name) {
    static const std::string empty;
    const auto it = record.find(name);
    return it == record.end() ? empty : it->second;
}

std::string CertTimeText(const ASN1_TIME* time) {
    if (time == nullptr) return {};
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                           static_cast<std::size_t>(ASN1_STRING_length(time)));
    int year = 0;
    std::size_t pos = 0;
    const int type = ASN1_STRING_type(time);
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
    if (!ReadDigits(text, pos, 2, month) || !ReadDigits(text, pos + 2, 2, day) ||
        !ReadDigits(text, pos + 4, 2, hour) || !ReadDigits(text, pos + 6, 2, minute) ||
        !ReadDigits(text, pos + 8, 2, second)) {
        return {};
    }
    // Whatever follows the digits (Z, fractions, an offset) is ignored: the
    // digits are a UTC date and time.
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    const std::time_t instant = timegm(&utc);
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr) return {};
    char buffer[32];
    const std::size_t written = std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
    // Only 14 digits keep byte order equal to time order.
    if (written != 14) return {};
    return std::string(buffer, written);
}

std::string NameLineText(const X509_NAME* name, std::size_t bufferSize) {
    if (name == nullptr || bufferSize == 0 || X509_NAME_entry_count(name) == 0) return {};
    std::string buffer(bufferSize, '\0');
    if (X509_NAME_oneline(name, buffer.data(), static_cast<int>(bufferSize)) == nullptr) return {};
    std::string line(buffer.c_str());
    if (!line.empty() && line[0] == '/') line.erase(0, 1);
    for (char& c : line) {
        if (c == '/') c = ',';
    }
    return line;
}

std::string CommonNameText(const X509_NAME* name) {
    if (name == nullptr) return {};
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    if (value == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
    return text.substr(0, text.find('\0'));
}

std::string SerialHexText(const ASN1_INTEGER* serial) {
    if (serial == nullptr) return {};
    BignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!number) return {};
    OpensslString hex(BN_bn2hex(number.get()));
    return hex ? std::string(hex.get()) : std::string();
}

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

int BuildCertRecord(X509* cert, CertRecord& record) {
    record["cn"] = CommonNameText(X509_get_subject_name(cert));
    record["subject"] = NameLineText(X509_get_subject_name(cert));
    record["serial"] = SerialHexText(X509_get0_serialNumber(cert));
    record["notBefore"] = CertTimeText(X509_get0_notBefore(cert));
    record["notAfter"] = CertTimeText(X509_get0_notAfter(cert));
    record["issuer"] = NameLineText(X509_get_issuer_name(cert));
    const std::vector<unsigned char> der = CertificateDer(cert);
    record["certHash"] = LowerHex(ComputeDigest(der.data(), der.size(), "SHA1"));
    return 0;
}

std::unique_ptr<CertSummary> SummaryFromRecord(const CertRecord& record) {
    auto summary = std::make_unique<CertSummary>();
    summary->notBefore = RecordField(record, "notBefore");
    summary->notAfter = RecordField(record, "notAfter");
    summary->serial = RecordField(record, "serial");
    summary->cn = RecordField(record, "cn");
    return summary;
}

std::u16string CertSummaryText(const CertSummary& summary) {
    const std::pair<const char16_t*, const std::string*> fields[] = {
        {u"notBefore", &summary.notBefore},
        {u"notAfter", &summary.notAfter},
        {u"serial", &summary.serial},
        {u"cn", &summary.cn},
    };
    std::u16string text = u"{";
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) text += u", ";
        first = false;
        text += u'"';
        text += name;
        text += u"\": \"";
        AppendJsonString(text, Utf8ToUtf16Le(*value));
        text += u'"';
    }
    text += u'}';
    return text;
}
