/*
 * Turns a StoreEntry into the text of its entry file and back, and converts private keys to and
 * from PKCS #8 DER. Encoding always writes the version 2 header with a sealed key. Decoding
 * accepts both headers, takes the "pkcs8: " or "sealed-key: " line by version and ignores lines it
 * does not know. One template decodes base64 into either a plain vector or WipedBytes.
 */
#include "store/store_entry.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string_view>

#include "infra/encodings.h"

namespace {

constexpr char kHeaderPlain[] = "KOVIXPC-CERT 1";
constexpr char kHeaderSealed[] = "KOVIXPC-CERT 2";

void Resize(std::vector<unsigned char>& bytes, std::size_t size) { bytes.resize(size); }
void Resize(WipedBytes& bytes, std::size_t size) { bytes.Resize(size); }
unsigned char* Data(std::vector<unsigned char>& bytes) { return bytes.data(); }
unsigned char* Data(WipedBytes& bytes) { return bytes.Data(); }

// Strict base64, padding included. Bytes is a std::vector or WipedBytes.
template <typename Bytes>
bool FromBase64(std::string_view text, Bytes& bytes) {
    // Starts at three bytes per four characters, the most strict base64 can yield, then shrinks to
    // what was decoded: 44 characters with one '=' give room for 33 and end at 32. On failure the
    // buffer is emptied.
    Resize(bytes, text.size() / 4 * 3);
    const long written = Base64DecodeStrict(text, Data(bytes));
    Resize(bytes, written < 0 ? 0 : static_cast<std::size_t>(written));
    return written >= 0;
}

}  // namespace

const char* KeyStateText(KeyState state) {
    switch (state) {
        case KeyState::Exportable: return "exportable";
        case KeyState::NotExportable: return "non-exportable";
        case KeyState::None: break;
    }
    // None and any value outside the enum both read as "none".
    return "none";
}

std::string EncodeStoreEntry(const StoreEntry& entry) {
    std::string text = std::string(kHeaderSealed) + "\nkey: " + KeyStateText(entry.key) + "\ncert: " +
                       Base64Encode(entry.certDer) + "\n";
    // A None entry gets no sealed-key line even when sealedKey holds bytes.
    if (entry.key != KeyState::None) {
        if (entry.sealedKey.empty()) return {};
        text += "sealed-key: " + Base64Encode(entry.sealedKey) + "\n";
    }
    text += "end\n";
    return text;
}

std::optional<StoreEntry> DecodeStoreEntry(const std::string& text) {
    // Lines are looked at in place: a copy of the text would hold the key's
    // base64 where nothing wipes it.
    const std::string_view all(text);
    std::size_t from = 0;
    // A last line without a newline runs to the end of the text; from then passes the end, and the
    // next call returns false.
    auto nextLine = [&all, &from](std::string_view& line) {
        if (from >= all.size()) return false;
        const std::size_t end = std::min(all.find('\n', from), all.size());
        line = all.substr(from, end - from);
        from = end + 1;
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || (line != kHeaderPlain && line != kHeaderSealed)) return std::nullopt;
    const bool sealed = line == kHeaderSealed;
    StoreEntry entry;
    bool sawKeyState = false, sawCert = false, sawEnd = false;
    std::string_view keyText;
    while (nextLine(line)) {
        // substr clips at the line's end, so a short line compares unequal instead of throwing. A
        // repeated field overwrites the earlier one.
        if (line.substr(0, 5) == "key: ") {
            const std::string_view state = line.substr(5);
            if (state == "exportable") entry.key = KeyState::Exportable;
            else if (state == "non-exportable") entry.key = KeyState::NotExportable;
            else if (state == "none") entry.key = KeyState::None;
            else return std::nullopt;
            sawKeyState = true;
        } else if (line.substr(0, 6) == "cert: ") {
            sawCert = FromBase64(line.substr(6), entry.certDer);
            if (!sawCert) return std::nullopt;
        } else if (!sealed && line.substr(0, 7) == "pkcs8: ") {
            keyText = line.substr(7);
        } else if (sealed && line.substr(0, 12) == "sealed-key: ") {
            keyText = line.substr(12);
        } else if (line == "end") {
            sawEnd = true;
            break;
        }
    }
    // A file cut short has no "end" line and is not an entry.
    bool ok = sawKeyState && sawCert && sawEnd;
    if (ok && entry.key != KeyState::None) {
        // The key is decoded only after the end line, and only when the state says there is one,
        // so a None entry with a stray key line still loads without a key.
        ok = sealed ? FromBase64(keyText, entry.sealedKey) : FromBase64(keyText, entry.plainKey);
    }
    if (!ok) return std::nullopt;
    return entry;
}

WipedBytes PrivateKeyDer(EVP_PKEY* key) {
    P8InfoPtr info(EVP_PKEY2PKCS8(key));
    if (!info) return {};
    // Two passes: a null output first asks for the length, then the second call writes into the
    // wiped buffer and must produce the same count.
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    if (length <= 0) return {};
    WipedBytes der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.Data();
    if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor) != length) return {};
    return der;
}

EvpPkeyPtr PrivateKeyFromDer(const WipedBytes& der) {
    // The d2i call takes its length as a long, hence the LONG_MAX bound.
    if (der.Empty() || der.Size() > LONG_MAX) return nullptr;
    const unsigned char* cursor = der.Data();
    P8InfoPtr info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.Size())));
    EvpPkeyPtr key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    // Clears what a failed parse left on OpenSSL's error queue, so later error reports do not pick
    // it up.
    ERR_clear_error();
    return key;
}
