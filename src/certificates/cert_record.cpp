/*
 * Builds the string map describing a certificate, reduces it to a four-field summary, and writes
 * that summary as a JSON object in UTF-16 with its own escaping.
 */
#include "certificates/cert_record.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cctype>
#include <ctime>
#include <stdexcept>

#include "infra/encodings.h"
#include "infra/openssl_support.h"

namespace {

void AppendJsonString(std::u16string& out, const std::u16string& value) {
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
                    const std::string hex = LowerHex({static_cast<unsigned char>(c)});
                    out += u"\\u00";
                    out.append(hex.begin(), hex.end());
                } else {
                    out += c;
                }
        }
    }
}

}  // namespace

const std::string& RecordField(const CertRecord& record, const std::string& name) {
    // A static empty string lets a missing field return a reference that outlives the call; it
    // reads as "".
    static const std::string empty;
    const auto it = record.find(name);
    return it == record.end() ? empty : it->second;
}

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        // Only ASCII a-z change; bytes of multibyte UTF-8 characters are left alone.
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
    // 40 lower-case SHA-1 digits, distinct from the 64 upper-case SHA-256 fingerprint digits; the
    // store search keys on this value.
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
    // Fields come out in the fixed order notBefore, notAfter, serial, cn, separated by ", ", each
    // value converted from UTF-8 and then escaped.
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
