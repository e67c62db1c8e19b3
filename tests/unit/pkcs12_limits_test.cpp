// PFX files asking for more key-derivation work than any real one are refused
// before a key is derived: the MAC's count, and the counts of shrouded keys
// and encrypted contents, seen with or without the password. The fixtures
// are real PFX files made by OpenSSL with one count changed and the MAC made
// again, so that only the count tells them from a good file.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <functional>

#include "cert_fixtures.h"
#include "certificates/pfx_files.h"
#include "certificates/store_access.h"
#include "core/operation_result.h"
#include "fake_ui.h"
#include "infra/encodings.h"
#include "infra/openssl_support.h"
#include "infra/pkcs12_limits.h"

namespace {

using fixtures::MakePfx;
using fixtures::PfxStyle;
using fixtures::StandardCerts;

// The same password builds every fixture and remakes the MAC in WithAlgorithm and
// KeyInsideEncryptedContent.
const std::string kPassword = "pw";
// One past the limit. Paired with the fixtures set exactly at kMaxPkcs12Iterations, which must
// still pass, it pins the boundary from both sides.
const long kOver = kMaxPkcs12Iterations + 1;

struct AlgorFree {
    void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
};
using AlgorPtr = std::unique_ptr<X509_ALGOR, AlgorFree>;

// Two passes of i2d_PKCS12: the call with a null output only returns the length used to size the
// buffer. The second call writes into it through a cursor, leaving der untouched.
std::vector<unsigned char> Encode(PKCS12* p12) {
    std::vector<unsigned char> der(static_cast<std::size_t>(i2d_PKCS12(p12, nullptr)));
    unsigned char* cursor = der.data();
    i2d_PKCS12(p12, &cursor);
    return der;
}

Pkcs12Ptr Decode(const std::vector<unsigned char>& der) {
    const unsigned char* cursor = der.data();
    return Pkcs12Ptr(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
}

// The file with its MAC's iteration count set to `count` (the MAC value is left
// as it was: the count is not covered by it).
std::vector<unsigned char> WithMacCount(const std::vector<unsigned char>& pfx, const BIGNUM* count) {
    Pkcs12Ptr p12 = Decode(pfx);
    const ASN1_INTEGER* iterations = nullptr;
    // PKCS12_get0_mac gives a pointer into p12 itself. Writing the new count through it changes
    // the decoded structure in place, so Encode then emits the altered count.
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12.get());
    EXPECT_NE(iterations, nullptr);
    BN_to_ASN1_INTEGER(count, const_cast<ASN1_INTEGER*>(iterations));
    return Encode(p12.get());
}

// Converts the long to a BIGNUM so both overloads share one writer. The BIGNUM form also lets a
// count wider than 64 bits be written.
std::vector<unsigned char> WithMacCount(const std::vector<unsigned char>& pfx, long count) {
    BignumPtr number(BN_new());
    BN_set_word(number.get(), static_cast<BN_ULONG>(count));
    return WithMacCount(pfx, number.get());
}

// Selects which algorithm identifiers WithAlgorithm overwrites.
enum class Place { KeyBag, EncryptedContent };

// The file with the algorithm of every shrouded key (in plain contents) or
// of every encrypted content replaced, and the MAC made again.
std::vector<unsigned char> WithAlgorithm(const std::vector<unsigned char>& pfx, Place place,
                                         const X509_ALGOR* algorithm) {
    Pkcs12Ptr p12 = Decode(pfx);
    STACK_OF(PKCS7)* contents = PKCS12_unpack_authsafes(p12.get());
    for (int i = 0; i < sk_PKCS7_num(contents); ++i) {
        PKCS7* content = sk_PKCS7_value(contents, i);
        const int type = OBJ_obj2nid(content->type);
        if (place == Place::EncryptedContent && type == NID_pkcs7_encrypted) {
            // Only the identifier is replaced; the encrypted bytes are not re-encrypted, so the
            // count is what a decoder sees first.
            X509_ALGOR_copy(content->d.encrypted->enc_data->algorithm, algorithm);
        } else if (place == Place::KeyBag && type == NID_pkcs7_data) {
            STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(content);
            for (int b = 0; b < sk_PKCS12_SAFEBAG_num(bags); ++b) {
                PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, b);
                if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag) continue;
                X509_ALGOR* held = nullptr;
                X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(bag)), &held, nullptr);
                X509_ALGOR_copy(held, algorithm);
            }
            sk_PKCS7_set(contents, i, PKCS12_pack_p7data(bags));
            PKCS7_free(content);
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        }
    }
    // Changing the contents invalidates the old MAC, so it is remade with 2048 iterations. The new
    // MAC therefore matches, and only the replaced count separates the file from a good one.
    PKCS12_pack_authsafes(p12.get(), contents);
    sk_PKCS7_pop_free(contents, PKCS7_free);
    PKCS12_set_mac(p12.get(), kPassword.c_str(), -1, nullptr, 0, 2048, nullptr);
    return Encode(p12.get());
}

// A PBES2 identifier using AES-256-CBC with HMAC-SHA256 and the given iteration count.
AlgorPtr Pbkdf2(long count) {
    return AlgorPtr(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), static_cast<int>(count), nullptr, 0, nullptr,
                                      NID_hmacWithSHA256));
}
// A PKCS#12 password-based identifier for the given algorithm nid and count.
AlgorPtr Pkcs12Pbe(int nid, long count) { return AlgorPtr(PKCS5_pbe_set(nid, static_cast<int>(count), nullptr, 0)); }

// A PFX whose key sits, shrouded with `keyCount` iterations, inside an
// encrypted content, where only the password shows it.
std::vector<unsigned char> KeyInsideEncryptedContent(long keyCount) {
    // Built by hand rather than by MakePfx. The certificate and a key shrouded with keyCount go
    // into one content encrypted with 2048 iterations, and the MAC also uses 2048. Every count
    // visible without the password is therefore ordinary.
    const fixtures::TestCert& user = StandardCerts().user;
    STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
    PKCS12_add_cert(&bags, user.X());
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(user.Key());
    PKCS12_SAFEBAG* keyBag = PKCS12_SAFEBAG_create_pkcs8_encrypt(NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                                                 kPassword.c_str(), -1, nullptr, 0,
                                                                 static_cast<int>(keyCount), info);
    PKCS8_PRIV_KEY_INFO_free(info);
    sk_PKCS12_SAFEBAG_push(bags, keyBag);
    STACK_OF(PKCS7)* contents = sk_PKCS7_new_null();
    sk_PKCS7_push(contents, PKCS12_pack_p7encdata(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, kPassword.c_str(), -1,
                                                  nullptr, 0, 2048, bags));
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    // An empty container whose authsafes are then filled with the single encrypted content.
    Pkcs12Ptr p12(PKCS12_init(NID_pkcs7_data));
    PKCS12_pack_authsafes(p12.get(), contents);
    sk_PKCS7_pop_free(contents, PKCS7_free);
    PKCS12_set_mac(p12.get(), kPassword.c_str(), -1, nullptr, 0, 2048, nullptr);
    return Encode(p12.get());
}

// name labels failures. make builds the file bytes when called. refused says whether the limit
// check must reject them.
struct Fixture {
    const char* name;
    std::function<std::vector<unsigned char>()> make;
    bool refused;
};

const std::vector<Fixture>& Fixtures() {
    // Built once on first use through a function-local static, and shared by every test in the
    // file.
    static const std::vector<Fixture> fixtures = [] {
        const auto modern = [] { return MakePfx(StandardCerts().user, kPassword); };
        const auto legacy = [] { return MakePfx(StandardCerts().user, kPassword, {}, PfxStyle::Legacy); };
        BignumPtr huge(BN_new());
        // 2^70 cannot be held in 64 bits. The file is made once here and its bytes are captured by
        // copy, so that fixture returns the same bytes each time.
        BN_set_bit(huge.get(), 70);  // more than any count can be read as
        const std::vector<unsigned char> beyondReading = WithMacCount(modern(), huge.get());
        return std::vector<Fixture>{
            {"modern file", modern, false},
            {"legacy file", legacy, false},
            {"MAC count at the limit", [=] { return WithMacCount(modern(), kMaxPkcs12Iterations); }, false},
            {"MAC count over the limit", [=] { return WithMacCount(modern(), kOver); }, true},
            {"MAC count 2^31-1", [=] { return WithMacCount(legacy(), 2147483647L); }, true},
            {"MAC count beyond 64 bits", [=] { return beyondReading; }, true},
            {"PBKDF2 key bag", [=] { return WithAlgorithm(modern(), Place::KeyBag, Pbkdf2(kOver).get()); }, true},
            {"PBKDF2 key bag at the limit",
             [=] { return WithAlgorithm(modern(), Place::KeyBag, Pbkdf2(kMaxPkcs12Iterations).get()); }, false},
            {"3DES key bag",
             [=] {
                 // The legacy file gets a 3DES PKCS#12 identifier over the limit on its shrouded
                 // key.
                 return WithAlgorithm(legacy(), Place::KeyBag,
                                      Pkcs12Pbe(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, kOver).get());
             },
             true},
            {"PBKDF2 encrypted content",
             [=] { return WithAlgorithm(modern(), Place::EncryptedContent, Pbkdf2(kOver).get()); }, true},
            {"RC2 encrypted content",
             [=] {
                 // The legacy file's encrypted content gets an RC2 40-bit identifier over the
                 // limit.
                 return WithAlgorithm(legacy(), Place::EncryptedContent,
                                      Pkcs12Pbe(NID_pbe_WithSHA1And40BitRC2_CBC, kOver).get());
             },
             true},
        };
    }();
    return fixtures;
}

// A refused file must be reported as TooCostly and return null together; every other fixture must
// decode with Ok.
TEST(Pkcs12Limits, CountsAboveTheLimitAreRefusedWhenDecoding) {
    for (const Fixture& fixture : Fixtures()) {
        Pkcs12Decoding decoding = Pkcs12Decoding::Ok;
        const Pkcs12Ptr p12 = DecodePkcs12(fixture.make(), &decoding);
        EXPECT_EQ(decoding, fixture.refused ? Pkcs12Decoding::TooCostly : Pkcs12Decoding::Ok) << fixture.name;
        EXPECT_EQ(p12 == nullptr, fixture.refused) << fixture.name;
    }
}

// Every refused fixture is written to the same path in turn. Each service must answer with its own
// failure code, leave the file's bytes unchanged and import nothing into the store.
TEST(Pkcs12Limits, ServicesAnswerTheReadingFailedCodeAndChangeNothing) {
    TempHome home;
    const std::string path = home.Path("u.pfx");
    for (const Fixture& fixture : Fixtures()) {
        if (!fixture.refused) continue;
        const std::vector<unsigned char> pfx = fixture.make();
        fixtures::WriteBytes(path, pfx);
        const Result<std::string> text = ReadPfxFileBase64(path);
        EXPECT_EQ(text.value, "") << fixture.name;
        EXPECT_EQ(text.outcome.code, ResultCode::PfxReadFailed) << fixture.name;
        EXPECT_EQ(ReadPfxSummary(path, kPassword).outcome.code, ResultCode::PfxReadFailed) << fixture.name;
        OperationResult result = ImportPfxToStore(HomeStores(), pfx.data(), pfx.size(), Utf8ToWide(kPassword));
        EXPECT_EQ(result.code, ResultCode::PfxReadFailed) << fixture.name;
        // Changing the password reports ChangePasswordFailed rather than PfxReadFailed for the
        // same refused file.
        result = ChangePfxPassword(path, kPassword, "new", "");
        EXPECT_EQ(result.code, ResultCode::ChangePasswordFailed) << fixture.name;
        EXPECT_EQ(fixtures::ReadBytes(path), pfx) << fixture.name;
    }
    // Checked after the loop: none of the import attempts may have left a certificate in MY.
    EXPECT_TRUE(OpenCertStore("MY")->Enumerate().empty());
}

// The costly key is hidden inside encrypted content, so DecodePkcs12 accepts the file, and only
// ParsePkcs12, using the password, can refuse it. parsed is reused from the successful parse, so
// the last check also shows the failed parse leaves no key behind.
TEST(Pkcs12Limits, AKeyInsideAnEncryptedContentIsCheckedWithThePassword) {
    const std::vector<unsigned char> usual = KeyInsideEncryptedContent(2048);
    const std::vector<unsigned char> costly = KeyInsideEncryptedContent(kOver);
    ParsedPkcs12 parsed;
    EXPECT_TRUE(ParsePkcs12(DecodePkcs12(usual).get(), kPassword, parsed));
    EXPECT_TRUE(parsed.key);
    const Pkcs12Ptr p12 = DecodePkcs12(costly);
    ASSERT_TRUE(p12) << "the key cannot be seen without the password";
    EXPECT_FALSE(ParsePkcs12(p12.get(), kPassword, parsed));
    EXPECT_FALSE(parsed.key);
}

// Drives the whole dispatcher with a legacy-sized count of 2^31-1 on an otherwise good modern
// file. The reply must carry the PFX reading failure code and message.
TEST(Pkcs12Limits, ImportCertByModeRefusesTheMacBombAtOnce) {
    ScriptedBridge bridge;
    const std::vector<unsigned char> pfx = WithMacCount(MakePfx(StandardCerts().user, kPassword), 2147483647L);
    const nlohmann::json reply = bridge.Send({{"method", "ImportCertByMode"}, {"mima", kPassword},
                                              {"userPfx", Base64Encode(pfx)}, {"mode", "2"}});
    EXPECT_EQ(reply["errorCode"], "1212012");
    EXPECT_EQ(reply["errorMsg"], "讀取PFX檔案失敗");
}

}  // namespace
