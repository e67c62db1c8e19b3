/*
 * Writes and reads a store folder's index as text: a fixed header line, one tab-separated row of
 * eighteen escaped fields per file, and a last line holding the SHA-256 hex of everything before
 * it. ListStampedFiles gives the files with their size, times and inode. MakeIndexRow turns one
 * decoded entry into a row, decoding its certificate once. EncodeStoreIndex writes rows in the
 * order given. DecodeStoreIndex checks header and digest before parsing any row, and refuses the
 * whole text when one row fails. The field order in EncodeStoreIndex and ParseRow must stay the
 * same.
 */
#include "store/store_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "infra/encodings.h"
#include "infra/file_handle.h"
#include "infra/openssl_support.h"

namespace {

// Compared byte for byte, newline included; sizeof minus one is its length, which is also where
// the first row starts.
constexpr char kHeader[] = "KOVIXPC-INDEX 1\n";
constexpr char kDigestLabel[] = "sha256 ";
// EncodeStoreIndex writes exactly this many fields per row: name, four stamp numbers, kind, key
// state, key form, three hashes or serial, two times of two fields each, cn, subject and issuer.
constexpr std::size_t kFields = 18;

// Lowercase hex of the SHA-1 of the DER bytes, the identifier a row is found by.
std::string Sha1Hex(const std::vector<unsigned char>& der) {
    return LowerHex(ComputeDigest(der.data(), der.size(), "SHA1"));
}

// Tabs and line ends separate the fields and rows: inside a field they (and
// the backslash) are escaped.
void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

// Undoes AppendEscaped: text with no backslash is copied as is, otherwise each pair is replaced,
// so the four characters a, backslash, t, b become a, tab, b. A trailing lone backslash or any
// other escaped letter fails, and with it the row.
bool Unescape(std::string_view text, std::string& out) {
    if (text.find('\\') == std::string_view::npos) {
        out.assign(text);
        return true;
    }
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return false;
        }
    }
    return true;
}

// Succeeds only when from_chars reads the whole, non-empty field, so "12x", an empty field or a
// value that does not fit Number is refused.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Compares against KeyStateText of each state, so reading accepts exactly what writing produced.
bool ParseKeyState(std::string_view text, KeyState& state) {
    for (const KeyState candidate : {KeyState::None, KeyState::Exportable, KeyState::NotExportable}) {
        if (text == KeyStateText(candidate)) {
            state = candidate;
            return true;
        }
    }
    return false;
}

// Values outside the switch are written as "none" too.
const char* KeyFormText(KeyForm form) {
    switch (form) {
        case KeyForm::Sealed: return "sealed";
        case KeyForm::Plain: return "plain";
        case KeyForm::None: break;
    }
    return "none";
}

bool ParseKeyForm(std::string_view text, KeyForm& form) {
    if (text == "sealed") form = KeyForm::Sealed;
    else if (text == "plain") form = KeyForm::Plain;
    else if (text == "none") form = KeyForm::None;
    else return false;
    return true;
}

std::string IndexDigest(std::string_view body) {
    return LowerHex(ComputeDigest(reinterpret_cast<const unsigned char*>(body.data()), body.size(), "SHA256"));
}

// Splits the line on tabs into exactly kFields views, then turns the kind field into the two
// flags: "ok" is entry and usable, "entry" entry only, "other" neither, the reverse of
// EncodeStoreIndex. The && chain stops at the first bad field, leaving row partly filled; the
// caller then throws the row away.
bool ParseRow(std::string_view line, IndexRow& row) {
    std::string_view fields[kFields];
    std::size_t count = 0;
    for (std::size_t from = 0;; ) {
        const std::size_t tab = line.find('\t', from);
        // Checked before storing, so a line with more than eighteen fields returns false instead
        // of writing past the array.
        if (count == kFields) return false;
        fields[count++] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
        if (tab == std::string_view::npos) break;
        from = tab + 1;
    }
    if (count != kFields) return false;
    const std::string_view kind = fields[5];
    if (kind != "ok" && kind != "entry" && kind != "other") return false;
    row.entry = kind != "other";
    row.usable = kind == "ok";
    CertificateFacts& facts = row.facts;
    return Unescape(fields[0], row.file) && ParseNumber(fields[1], row.stamp.size) &&
           ParseNumber(fields[2], row.stamp.modifiedNs) && ParseNumber(fields[3], row.stamp.changedNs) &&
           ParseNumber(fields[4], row.stamp.inode) && ParseKeyState(fields[6], facts.key) &&
           ParseKeyForm(fields[7], row.keyForm) && Unescape(fields[8], facts.sha1Hex) &&
           Unescape(fields[9], facts.reencodedSha1Hex) && Unescape(fields[10], facts.serialHex) &&
           ParseNumber(fields[11], facts.notBefore.type) && Unescape(fields[12], facts.notBefore.text) &&
           ParseNumber(fields[13], facts.notAfter.type) && Unescape(fields[14], facts.notAfter.text) &&
           Unescape(fields[15], facts.cn) && Unescape(fields[16], facts.subject) &&
           Unescape(fields[17], facts.issuer);
}

}  // namespace

// Clears files first, so a false return leaves it empty. fstatat with flags 0 follows links, so a
// link is stamped with its target's size, times and inode.
bool ListStampedFiles(const std::string& folder, bool (*isEntryName)(const std::string&),
                      std::vector<std::pair<std::string, FileStamp>>& files) {
    files.clear();
    const DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return false;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string name = item->d_name;
        if (!isEntryName(name)) continue;
        struct stat info {};
        FileStamp stamp;
        // A file that cannot be looked at (a link that points nowhere) keeps
        // the zero stamp: it cannot be read either, so it is not an entry.
        if (::fstatat(dirFd, name.c_str(), &info, 0) == 0) {
            // Times become nanoseconds, e.g. tv_sec 2 and tv_nsec 5 give 2000000005, so a change
            // within the same second still changes the stamp.
            stamp = {static_cast<long long>(info.st_size),
                     static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
                     static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec,
                     static_cast<unsigned long long>(info.st_ino)};
        }
        files.emplace_back(name, stamp);
    }
    // Fixed-width numbers: name order is store order.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return true;
}

// Without an entry only file and stamp are set and both flags stay false. usable is set only after
// the certificate decodes and encodes again; before that the row already has entry, key and
// sha1Hex.
IndexRow MakeIndexRow(const std::string& file, const FileStamp& stamp, const std::optional<StoreEntry>& entry) {
    IndexRow row;
    row.file = file;
    row.stamp = stamp;
    if (!entry) return row;
    row.entry = true;
    row.facts.key = entry->key;
    // When both are present the sealed key decides the form.
    if (entry->key != KeyState::None) {
        row.keyForm = !entry->sealedKey.empty() ? KeyForm::Sealed : !entry->plainKey.Empty() ? KeyForm::Plain
                                                                                            : KeyForm::None;
    }
    CertificateFacts& facts = row.facts;
    facts.sha1Hex = Sha1Hex(entry->certDer);  // found by it even when it does not decode
    const X509Ptr cert = DecodeCertificate(entry->certDer.data(), entry->certDer.size());
    // An undecodable certificate leaves an entry row that is not usable, with key, key form and
    // sha1Hex filled.
    if (!cert) return row;
    try {
        facts.reencodedSha1Hex = Sha1Hex(CertificateDer(cert.get()));
    } catch (const std::exception&) {
        return row;  // a certificate that cannot be encoded again is not chosen
    }
    facts.cn = CommonNameText(X509_get_subject_name(cert.get()));
    facts.subject = NameLineText(X509_get_subject_name(cert.get()));
    facts.issuer = NameLineText(X509_get_issuer_name(cert.get()));
    facts.serialHex = SerialHexText(X509_get0_serialNumber(cert.get()));
    facts.notBefore = CertTimeOf(X509_get0_notBefore(cert.get()));
    facts.notAfter = CertTimeOf(X509_get0_notAfter(cert.get()));
    row.usable = true;
    return row;
}

// The reserve is only a size hint. With no rows the text is the header followed by the digest
// line.
std::string EncodeStoreIndex(const std::vector<IndexRow>& rows) {
    std::string text = kHeader;
    text.reserve(rows.size() * 320);
    for (const IndexRow& row : rows) {
        const CertificateFacts& facts = row.facts;
        AppendEscaped(text, row.file);
        // The inode is written after this loop because it is unsigned long long, not long long.
        for (const long long number : {row.stamp.size, row.stamp.modifiedNs, row.stamp.changedNs}) {
            text += '\t';
            text += std::to_string(number);
        }
        text += '\t';
        text += std::to_string(row.stamp.inode);
        // usable is tested first, matching ParseRow, where "ok" also sets entry.
        text += row.usable ? "\tok\t" : row.entry ? "\tentry\t" : "\tother\t";
        text += KeyStateText(facts.key);
        text += '\t';
        text += KeyFormText(row.keyForm);
        for (const std::string* field : {&facts.sha1Hex, &facts.reencodedSha1Hex, &facts.serialHex}) {
            text += '\t';
            AppendEscaped(text, *field);
        }
        for (const CertTime* time : {&facts.notBefore, &facts.notAfter}) {
            text += '\t';
            text += std::to_string(time->type);
            text += '\t';
            AppendEscaped(text, time->text);
        }
        for (const std::string* field : {&facts.cn, &facts.subject, &facts.issuer}) {
            text += '\t';
            AppendEscaped(text, *field);
        }
        text += '\n';
    }
    // The digest covers the header and every row with its newline, the same bytes DecodeStoreIndex
    // takes as body.
    text += kDigestLabel + IndexDigest(text) + "\n";
    return text;
}

std::optional<std::vector<IndexRow>> DecodeStoreIndex(const std::string& text) {
    const std::string_view all(text);
    // The text must start with the header and end with a newline.
    if (all.substr(0, sizeof kHeader - 1) != kHeader || all.empty() || all.back() != '\n') return std::nullopt;
    // Searching from size minus two skips the final newline, so this finds the newline ending the
    // last row, or the header's when there are no rows; a text that is only the header has none
    // and is refused.
    const std::size_t lastLine = all.rfind('\n', all.size() - 2);
    if (lastLine == std::string_view::npos) return std::nullopt;
    const std::string_view body = all.substr(0, lastLine + 1);
    // The last line without its newline: the label followed by the digest, which must equal the
    // digest of body.
    const std::string_view trailer = all.substr(lastLine + 1, all.size() - lastLine - 2);
    if (trailer.substr(0, sizeof kDigestLabel - 1) != kDigestLabel ||
        trailer.substr(sizeof kDigestLabel - 1) != IndexDigest(body)) {
        return std::nullopt;
    }
    std::vector<IndexRow> rows;
    // Rows start after the header; body ends with a newline, so each find below succeeds. With no
    // rows the loop does not run and an empty vector is returned.
    for (std::size_t from = sizeof kHeader - 1; from < body.size();) {
        const std::size_t end = body.find('\n', from);
        IndexRow row;
        // An empty or damaged line fails ParseRow, and so does the whole index.
        if (!ParseRow(body.substr(from, end - from), row)) return std::nullopt;
        rows.push_back(std::move(row));
        from = end + 1;
    }
    return rows;
}
